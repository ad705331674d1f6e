#!/usr/bin/env python3
"""Checks corvane's instruction counts and peak memory against the budgets in
bench/budgets.tsv, so that a change that makes it slower fails as surely as
one that makes it wrong.

Usage: bench/budgets.py [--write] PROGRAM [CLONES]

CLONES is the CORVANE_CLONES value that PROGRAM was built with (by default
the default one in CMakeLists.txt); each value has budgets of its own. Makes
a fixed set of small pairs, one for each path through the program, runs
PROGRAM on each under valgrind's cachegrind, which counts the instructions it
executes ("I refs": the same on every run of the same build on the same
input), and runs it again outside valgrind under GNU time for its peak
resident memory. Exits 1 when a count or a peak is more than 2% above its
budget; prints a line, and passes, when one is more than 5% below, which the
change that made it faster lowers in the same commit.

--write sets the budgets of CLONES to the counts and peaks of this run: for a
change that is meant to cost more, or a new compiler, whose commit message
says why. Needs python3, valgrind and GNU time (/usr/bin/time).
"""
import os
import re
import subprocess
import sys
import tempfile

from common import noisy_copy, pam, picture, plain, plain_pbm, raw, timed, words

HERE = os.path.dirname(os.path.abspath(__file__))
BUDGETS = os.path.join(HERE, "budgets.tsv")
# A count or peak this far above its budget fails; this far below, it asks
# for the budget to be lowered.
ABOVE, BELOW = 0.02, 0.05


def default_clones():
    """The default of CORVANE_CLONES, as CMakeLists.txt sets it."""
    with open(os.path.join(HERE, "..", "CMakeLists.txt")) as cmake:
        return re.search(r'set\(CORVANE_CLONES "([^"]*)"', cmake.read()).group(1)


def pairs():
    """(name, first file, second file, exit status) of each pair: one for
    each path, each large enough that its loop takes over a million
    instructions beyond start-up. A name that ends in "through a pipe" runs
    with its first file through one."""
    w, h = 2048, 2048
    d = picture(w * h, 1)
    grey = raw(5, w, h, 255, d), raw(5, w, h, 255, noisy_copy(d, 2))
    yield ("raw 8-bit grey",) + grey + (0,)
    yield ("raw 8-bit grey, first file through a pipe",) + grey + (0,)
    w, h = 1024, 1024
    d = picture(w * h * 2, 3)
    yield ("raw 16-bit grey", raw(5, w, h, 65535, d),
           raw(5, w, h, 65535, noisy_copy(d, 4)), 0)
    d = picture(w * h * 3, 5)
    yield ("raw 8-bit colour", raw(6, w, h, 255, d),
           raw(6, w, h, 255, noisy_copy(d, 6)), 0)
    w, h = 1024, 512
    d = picture(w * h * 6, 7)
    yield ("raw 16-bit colour", raw(6, w, h, 65535, d),
           raw(6, w, h, 65535, noisy_copy(d, 8)), 0)
    w, h = 8192, 2048
    d = picture(w * h // 8, 9)
    yield "raw PBM", raw(4, w, h, 1, d), raw(4, w, h, 1, noisy_copy(d, 10)), 0
    w, h = 512, 512
    d = picture(w * h // 8, 11)
    yield ("plain PBM", plain_pbm(w, h, d),
           plain_pbm(w, h, noisy_copy(d, 12)), 0)
    w, h = 512, 256
    d = picture(w * h, 13)
    yield ("plain 8-bit grey", plain(2, w, h, 255, d, w),
           plain(2, w, h, 255, noisy_copy(d, 14), w), 0)
    w, h = 256, 256
    d = picture(w * h * 2, 15)
    yield ("plain 16-bit grey", plain(2, w, h, 65535, words(d), w),
           plain(2, w, h, 65535, words(noisy_copy(d, 16)), w), 0)
    w, h = 256, 128
    d = picture(w * h * 3, 17)
    yield ("plain 8-bit colour", plain(3, w, h, 255, d, 12),
           plain(3, w, h, 255, noisy_copy(d, 18), 12), 0)
    # A PBM bit of 1, black, is the sample 0 of a BLACKANDWHITE tuple.
    w, h = 1024, 512
    d = picture(w * h // 8, 19)
    samples = bytes(1 - (byte >> (7 - bit) & 1)
                    for byte in noisy_copy(d, 20) for bit in range(8))
    yield ("PBM against a BLACKANDWHITE PAM", raw(4, w, h, 1, d),
           pam(w, h, 1, 1, b"BLACKANDWHITE", samples), 0)
    w, h = 512, 256
    d = picture(w * h * 3, 21)
    rgba = bytearray(w * h * 4)
    for plane in range(3):
        rgba[plane::4] = d[plane::3]
    yield ("RGB PAM of depth 4 against a PPM",
           pam(w, h, 4, 255, b"RGB", bytes(rgba)),
           raw(6, w, h, 255, noisy_copy(d, 22)), 0)
    yield ("refused: widths differ", raw(5, 64, 32, 255, d[:64 * 32]),
           raw(5, 32, 32, 255, d[:32 * 32]), 1)


def instructions(program, first, second, through_pipe, status):
    """The instructions that program executes on the pair, as cachegrind
    counts them."""
    command = ["valgrind", "--tool=cachegrind", "--cache-sim=no",
               "--cachegrind-out-file=/dev/null", program,
               "-" if through_pipe else first, second]
    feed = None
    if through_pipe:
        feed = subprocess.Popen(["cat", first], stdout=subprocess.PIPE)
    done = subprocess.run(command, stdin=feed.stdout if feed else None,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if feed:
        feed.stdout.close()
        feed.wait()
    text = done.stderr.decode()
    found = re.search(r"I\s+refs:\s+([\d,]+)", text)
    if done.returncode != status or not found:
        sys.exit("%s exited with %d, not %d:\n%s" % (
            " ".join(command), done.returncode, status, text))
    return int(found.group(1).replace(",", ""))


def peak_memory(program, first, second, through_pipe, status):
    """The peak resident KiB of program on the pair, the largest of three
    runs. Where its libraries and buffers are mapped moves it by up to a
    tenth, so it runs with the addresses fixed (setarch -R), which gives the
    same peak every run of a file; through a pipe, how full each read leaves
    the buffer still moves it."""
    command = ["setarch", "-R", program, first, second]
    if through_pipe:
        command = ["setarch", "-R", "sh", "-c", 'cat "$1" | exec "$0" - "$2"',
                   program, first, second]
    return max(timed(command, status)[1] for _ in range(3))


def read_budgets():
    """{(clones, pair): (instructions, peak KiB)} from the budgets file."""
    budgets = {}
    with open(BUDGETS) as tsv:
        for line in tsv:
            if line.startswith("#") or not line.strip():
                continue
            clones, pair, count, peak = line.rstrip("\n").split("\t")
            budgets[clones, pair] = int(count), int(peak)
    return budgets


def write_budgets(budgets):
    with open(BUDGETS, "w") as tsv:
        tsv.write("# The budgets that bench/budgets.py checks: for each "
                  "CORVANE_CLONES value and pair,\n# the instructions that "
                  "cachegrind counts and the peak resident KiB.\n"
                  "# clones\tpair\tinstructions\tpeak KiB\n")
        for (clones, pair), (count, peak) in budgets.items():
            tsv.write("%s\t%s\t%d\t%d\n" % (clones, pair, count, peak))


def change(value, budget):
    return "%+.1f%%" % (100.0 * (value - budget) / budget)


def judged(name, unit, value, budget):
    """The failure of a figure more than ABOVE over its budget, as a list of
    one line, or none; prints a line for one more than BELOW under it."""
    line = "%s: %d %s, %s on its budget of %d" % (
        name, value, unit, change(value, budget), budget)
    if value > budget * (1 + ABOVE):
        return [line]
    if value < budget * (1 - BELOW):
        print(line + ": lower it with --write in the change that made it "
              "smaller")
    return []


def main():
    arguments = sys.argv[1:]
    write = arguments[:1] == ["--write"]
    if write:
        arguments = arguments[1:]
    if not 1 <= len(arguments) <= 2:
        sys.exit(__doc__.split("\n\n")[1])
    program = os.path.abspath(arguments[0])
    clones = arguments[1] if len(arguments) > 1 else default_clones()
    budgets = read_budgets() if os.path.exists(BUDGETS) else {}
    failures = []
    print("clones: %s" % clones)
    print("| pair | instructions | budget | change | peak KiB | budget "
          "| change |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    with tempfile.TemporaryDirectory(prefix="corvane-budgets-") as folder:
        for name, first_data, second_data, status in pairs():
            first = os.path.join(folder, "a.pnm")
            second = os.path.join(folder, "b.pnm")
            for path, data in ((first, first_data), (second, second_data)):
                with open(path, "wb") as out:
                    out.write(data)
            pipe = name.endswith("through a pipe")
            count = instructions(program, first, second, pipe, status)
            peak = peak_memory(program, first, second, pipe, status)
            if write:
                budgets[clones, name] = count, peak
                print("| %s | %d | | | %d | | |" % (name, count, peak))
                continue
            if (clones, name) not in budgets:
                failures.append("%s: no budget for CORVANE_CLONES=%s" % (
                    name, clones))
                continue
            count_budget, peak_budget = budgets[clones, name]
            print("| %s | %d | %d | %s | %d | %d | %s |" % (
                name, count, count_budget, change(count, count_budget), peak,
                peak_budget, change(peak, peak_budget)))
            failures += judged(name, "instructions", count, count_budget)
            failures += judged(name, "KiB at its peak", peak, peak_budget)
            sys.stdout.flush()
    if write:
        write_budgets(budgets)
        print("wrote the budgets of CORVANE_CLONES=%s to %s" % (clones,
                                                                BUDGETS))
        return
    for failure in failures:
        print("over budget: " + failure, file=sys.stderr)
    if failures:
        sys.exit(1)


main()
