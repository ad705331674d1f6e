#!/usr/bin/env python3
"""Times corvane against `cat` of the same two files on large image pairs.

Usage: bench/run.py [PROGRAM] [RUNS] [PAIR]
(default build/corvane, 7 runs, every pair; PAIR runs only the pairs whose
names hold that text)

Needs python3 and GNU time (/usr/bin/time). Makes each pair in a temporary
folder, warms the page cache, then runs corvane and `cat A B > /dev/null`
alternately and prints the median wall time of each, their ratio, corvane's
throughput and its peak resident memory. The raw 8-bit grey pair is also run
with its first file through a pipe, `cat A | corvane - B` against
`cat A | cat - B`.
"""
import os
import statistics
import subprocess
import sys
import tempfile

from common import noisy_copy, picture, plain, plain_pbm, raw, timed, words


def pairs():
    """(name, width, height, first file, second file) of each pair; a name
    that ends in "through a pipe" runs with its first file through one."""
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
    w, h = 2048, 1024
    d = picture(w * h, 7)
    yield "plain 8-bit grey", w, h, plain(2, w, h, 255, d, w), plain(
        2, w, h, 255, noisy_copy(d, 8), w)
    d = picture(w * h * 2, 13)
    yield "plain 16-bit grey", w, h, plain(2, w, h, 65535, words(d), w), plain(
        2, w, h, 65535, words(noisy_copy(d, 14)), w)
    w, h = 1024, 512
    d = picture(w * h * 3, 15)
    yield "plain 8-bit colour", w, h, plain(3, w, h, 255, d, 12), plain(
        3, w, h, 255, noisy_copy(d, 16), 12)
    w, h = 2048, 1024
    d = picture(w * h // 8, 17)
    yield "plain PBM", w, h, plain_pbm(w, h, d), plain_pbm(
        w, h, noisy_copy(d, 18))
    w, h = 16384, 16384
    d = picture(w * h // 8, 9)
    yield "raw PBM", w, h, raw(4, w, h, 1, d), raw(
        4, w, h, 1, noisy_copy(d, 10))


def main():
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                              "build/corvane")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    only = sys.argv[3] if len(sys.argv) > 3 else ""
    print("| pair | input MB | corvane ms | cat ms | corvane / cat "
          "| corvane MB/s | Mpixel/s | peak memory MiB |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    with tempfile.TemporaryDirectory(prefix="corvane-bench-") as folder:
        for name, width, height, first, second in pairs():
            if only not in name:
                continue
            a = os.path.join(folder, "a.pnm")
            b = os.path.join(folder, "b.pnm")
            for path, data in ((a, first), (b, second)):
                with open(path, "wb") as out:
                    out.write(data)
            corvane, cat = [program, a, b], ["cat", a, b]
            if name.endswith("through a pipe"):
                corvane = ["sh", "-c", 'cat "$1" | "$0" - "$2"', program, a, b]
                cat = ["sh", "-c", 'cat "$0" | cat - "$1"', a, b]
            timed(cat)
            timed(corvane)
            ours, theirs, memory = [], [], 0
            for _ in range(runs):
                seconds, peak = timed(corvane)
                ours.append(seconds)
                memory = max(memory, peak)
                theirs.append(timed(cat)[0])
            megabytes = (len(first) + len(second)) / 1e6
            ours_s = statistics.median(ours)
            theirs_s = statistics.median(theirs)
            print("| %s | %.0f | %.1f | %.1f | %.2f | %.0f | %.0f | %.1f |" % (
                name, megabytes, ours_s * 1e3, theirs_s * 1e3,
                ours_s / theirs_s, megabytes / ours_s,
                width * height / 1e6 / ours_s, memory / 1024))
            sys.stdout.flush()


main()
