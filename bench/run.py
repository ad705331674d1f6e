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
alike. Every pair but the first is of 100 MB or more, so that starting a
process is a few percent of what is measured; the first, a pair of one
pixel, is start-up alone. The raw 8-bit grey pair is also run with its first
file through a pipe, `cat A | corvane - B` against `cat A | cat - B`.

The table's last column is each program's instructions a byte on the small
pair of the same name that bench/budgets.py counts, under cachegrind, which
runs the AVX2 clones on every x86-64 processor: a figure that no processor's
speed or start-up can flatter.
"""
import os
import statistics
import sys
import tempfile

from common import (counts_a_byte, noisy_copy, picture, plain, plain_pbm, raw,
                    timed, words)


def pairs():
    """(name, width, height, first file, second file) of each pair; a name
    that ends in "through a pipe" runs with its first file through one."""
    yield ("start-up: a pair of 1 pixel", 1, 1, raw(5, 1, 1, 255, b"\x10"),
           raw(5, 1, 1, 255, b"\x11"))
    w, h = 8192, 8192
    d = picture(w * h, 1)
    grey = raw(5, w, h, 255, d), raw(5, w, h, 255, noisy_copy(d, 2))
    yield ("raw 8-bit grey", w, h) + grey
    yield ("raw 8-bit grey, first file through a pipe", w, h) + grey
    w, h = 8192, 4096
    d = picture(w * h * 2, 3)
    yield "raw 16-bit grey", w, h, raw(5, w, h, 65535, d), raw(
        5, w, h, 65535, noisy_copy(d, 4))
    w, h = 4096, 4096
    d = picture(w * h * 3, 5)
    yield "raw 8-bit colour", w, h, raw(6, w, h, 255, d), raw(
        6, w, h, 255, noisy_copy(d, 6))
    w, h = 2048, 4096
    d = picture(w * h * 6, 11)
    yield "raw 16-bit colour", w, h, raw(6, w, h, 65535, d), raw(
        6, w, h, 65535, noisy_copy(d, 12))
    w, h = 16384, 32768
    d = picture(w * h // 8, 9)
    yield "raw PBM", w, h, raw(4, w, h, 1, d), raw(
        4, w, h, 1, noisy_copy(d, 10))
    w, h = 4096, 3500
    d = picture(w * h, 7)
    yield "plain 8-bit grey", w, h, plain(2, w, h, 255, d, w), plain(
        2, w, h, 255, noisy_copy(d, 8), w)
    w, h = 4096, 2200
    d = picture(w * h * 2, 13)
    yield "plain 16-bit grey", w, h, plain(2, w, h, 65535, words(d), w), plain(
        2, w, h, 65535, words(noisy_copy(d, 14)), w)
    w, h = 2048, 2300
    d = picture(w * h * 3, 15)
    yield "plain 8-bit colour", w, h, plain(3, w, h, 255, d, 12), plain(
        3, w, h, 255, noisy_copy(d, 16), 12)
    w, h = 8192, 3072
    d = picture(w * h // 8, 17)
    yield "plain PBM", w, h, plain_pbm(w, h, d), plain_pbm(
        w, h, noisy_copy(d, 18))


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
