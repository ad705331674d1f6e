#!/usr/bin/env python3
"""Times corvane against `cat` of the same two files on large image pairs.

Usage: bench/run.py [PROGRAM[,PROGRAM...]] [RUNS] [PAIR]
(default build/corvane, 9 runs, every pair; PAIR runs only the pairs whose
names hold that text)

Needs python3, GNU time (/usr/bin/time) and valgrind. Makes each pair in a
temporary folder, warms the page cache, then runs `cat A B > /dev/null` and
each PROGRAM in turn, RUNS times, and prints for each program the median
wall time, its ratio to cat's, its throughput and its peak resident memory.
Several programs (a build before a change and one after it, say) are timed
in the same rounds, so that the machine's drift between runs touches them
alike. Every pair but the first is of 400 to 600 MB, so that starting a
process (about 4 ms on these machines) is under 5% of what cat takes; the
first, a pair of one pixel, is start-up alone. The raw 8-bit grey pair is also run with its first
file through a pipe, `cat A | corvane - B` against `cat A | cat - B`.

The table's last column is each program's instructions a byte on the small
pair of the same name that bench/budgets.py counts, under cachegrind, which
runs the AVX2 version on every x86-64 processor: a figure that no processor's
speed or start-up can flatter.
"""
import os
import statistics
import sys
import tempfile

from common import (counts_a_byte, large_plain, large_plain_pbm,
                    large_plain_text, noisy_copy, picture, raw, repeated,
                    repeated_lines, timed, words)


def odd_texts():
    """(name, maxval, width, height, values a line, make) of each legal text
    of about 600 MB whose layout or maxval is not the plain pairs': make
    writes the text of width, height, a period of values and values a
    line."""
    def text(maxval, **layout):
        return lambda w, h, period, per_line: large_plain_text(
            2, w, h, maxval, period, per_line, **layout)

    def leading_zeros(maxval, one_in):
        """Every one_in-th value given one leading zero."""
        def make(w, h, period, per_line):
            padded = [b"0%d" % v if i % one_in == 0 else b"%d" % v
                      for i, v in enumerate(period)]
            lines = [b" ".join(padded[start:start + per_line])
                     for start in range(0, len(padded), per_line)]
            return (b"P2\n%d %d\n%d\n" % (w, h, maxval) +
                    repeated_lines(lines, h))
        return make

    yield ("plain 8-bit grey, every value in 4 digits", 255, 8192, 14400,
           8192, text(255, digits=4))
    yield ("plain 8-bit grey, 1 value in 50 with a leading zero", 255, 8192,
           20480, 8192, leading_zeros(255, 50))
    yield ("plain 8-bit grey, 70 blanks between values", 255, 1024, 8192,
           1024, text(255, blank=b" " * 70))
    yield ("plain 8-bit grey, one value a line, CR LF", 255, 8192, 16000, 1,
           text(255, blank=b"", line_end=b"\r\n"))
    # (255 and 65535 are the maxvals of the plain grey pairs.)
    for maxval, h in ((1, 36864), (9, 36864), (10, 34816), (99, 24576),
                      (100, 25600), (256, 20480), (9999, 15360),
                      (10000, 15360)):
        yield ("plain grey, maxval %d" % maxval, maxval, 8192, h, 8192,
               text(maxval))


def pairs():
    """(name, width, height, first file, second file) of each pair; a name
    that ends in "through a pipe" runs with its first file through one. Each
    image repeats 64 KiB of noise, the second of a pair with about one byte
    in 64 of it changed."""
    def made(seed, make):
        """The pair that make makes of a block of noise and its noisy copy."""
        block = picture(1 << 16, seed)
        return make(block), make(noisy_copy(block, seed + 1))

    yield ("start-up: a pair of 1 pixel", 1, 1, raw(5, 1, 1, 255, b"\x10"),
           raw(5, 1, 1, 255, b"\x11"))
    w, h = 16384, 18432
    grey = made(1, lambda d: raw(5, w, h, 255, repeated(d, w * h)))
    yield ("raw 8-bit grey", w, h) + grey
    yield ("raw 8-bit grey, first file through a pipe", w, h) + grey
    del grey
    w, h = 16384, 9216
    yield ("raw 16-bit grey", w, h) + made(
        3, lambda d: raw(5, w, h, 65535, repeated(d, w * h * 2)))
    w, h = 8192, 12288
    yield ("raw 8-bit colour", w, h) + made(
        5, lambda d: raw(6, w, h, 255, repeated(d, w * h * 3)))
    w, h = 8192, 6144
    yield ("raw 16-bit colour", w, h) + made(
        7, lambda d: raw(6, w, h, 65535, repeated(d, w * h * 6)))
    w, h = 65536, 36864
    yield ("raw PBM", w, h) + made(
        9, lambda d: raw(4, w, h, 1, repeated(d, w * h // 8)))
    w, h = 8192, 10240
    yield ("plain 8-bit grey", w, h) + made(
        11, lambda d: large_plain(2, w, h, 255, list(d), w))
    w, h = 8192, 6400
    yield ("plain 16-bit grey", w, h) + made(
        13, lambda d: large_plain(2, w, h, 65535, words(d), w))
    w, h = 4096, 6912
    yield ("plain 8-bit colour", w, h) + made(
        15, lambda d: large_plain(3, w, h, 255, list(d), 12))
    # Legal texts that a reader may take slower than the common ones: every
    # value zero-padded to 4 digits, or 1 in 50 given one leading zero; runs
    # of blanks longer than a block; one value a line; CR LF line ends; and
    # maxvals either side of where values take 2, 3, 4 and 5 digits.
    for name, maxval, w, h, per_line, make in odd_texts():
        yield (name, w, h) + made(29, lambda d: make(
            w, h, [v % (maxval + 1) for v in (words(d) if maxval > 255 else d)],
            per_line))
    w, h = 16384, 9216
    yield ("plain PBM", w, h) + made(17, lambda d: large_plain_pbm(w, h, d))
    w, h = 16384, 18432
    yield ("plain PBM without blanks", w, h) + made(
        19, lambda d: large_plain_pbm(w, h, d, False))


def main():
    programs = [os.path.abspath(p) for p in
                (sys.argv[1] if len(sys.argv) > 1 else "build/corvane")
                .split(",")]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    only = sys.argv[3] if len(sys.argv) > 3 else ""
    with tempfile.TemporaryDirectory(prefix="corvane-bench-") as folder:
        counted = {}
        for program in programs:
            for name, _, _, _, _, _, a_byte in counts_a_byte(program, folder):
                counted[program, name] = a_byte
        print("| pair | program | input MB | corvane ms | cat ms "
              "| corvane / cat | corvane MB/s | Mpixel/s | peak memory MiB "
              "| instructions a byte |")
        print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
        for name, width, height, first, second in pairs():
            if only not in name:
                continue
            a = os.path.join(folder, "a.pnm")
            b = os.path.join(folder, "b.pnm")
            for path, data in ((a, first), (b, second)):
                with open(path, "wb") as out:
                    out.write(data)
            cat = ["cat", a, b]
            commands = [[program, a, b] for program in programs]
            if name.endswith("through a pipe"):
                cat = ["sh", "-c", 'cat "$0" | cat - "$1"', a, b]
                commands = [["sh", "-c", 'cat "$1" | "$0" - "$2"', program,
                             a, b] for program in programs]
            for command in [cat] + commands:
                timed(command)
            theirs = []
            ours = [[] for _ in programs]
            memory = [0 for _ in programs]
            for _ in range(runs):
                theirs.append(timed(cat)[0])
                for k, command in enumerate(commands):
                    seconds, peak = timed(command)
                    ours[k].append(seconds)
                    memory[k] = max(memory[k], peak)
            megabytes = (len(first) + len(second)) / 1e6
            theirs_s = statistics.median(theirs)
            for k, program in enumerate(programs):
                ours_s = statistics.median(ours[k])
                a_byte = counted.get((program, name))
                print("| %s | %s | %.0f | %.1f | %.1f | %.2f | %.0f | %.0f "
                      "| %.1f | %s |" % (
                          name, os.path.relpath(program), megabytes,
                          ours_s * 1e3, theirs_s * 1e3, ours_s / theirs_s,
                          megabytes / ours_s, width * height / 1e6 / ours_s,
                          memory[k] / 1024,
                          "" if a_byte is None else "%.3f" % a_byte))
            sys.stdout.flush()


main()
