#!/usr/bin/env python3
"""Checks corvane's instruction counts and peak memory against the budgets in
bench/budgets.tsv, so that a change that makes it slower fails as surely as
one that makes it wrong.

Usage: bench/budgets.py [--write] [--qemu ARCH[:CPU]] PROGRAM [BUILD]

BUILD names the build that PROGRAM is, each with budgets of its own (by
default "default", the README's build): CI counts "default", "sse41" and
"portable" (g++ with CORVANE_VECTOR_CODE set to each version alone),
"clang", "i686" (cmake/linux-i686.cmake; "i686-portable" is the same
program on a processor model without SSE4.1), "aarch64"
(cmake/linux-aarch64.cmake) and "aarch64-portable" (the same with
CORVANE_VECTOR_CODE=portable: a build without SSE2). Makes a fixed set of small
pairs, one for each path through the program, runs PROGRAM on each under
valgrind's cachegrind, which counts the instructions it executes ("I refs":
the same on every run of the same build on the same input), and prints it
with the instructions a byte beyond start-up (the refused pair's count) of
the two files, then runs it again outside valgrind under GNU time for its
peak resident memory. With --qemu, qemu-ARCH counts the instructions
instead, exactly, with the processor model CPU (QEMU_CPU: "max" has AVX2;
qemu's default without one), and no peak is taken: for a 32-bit build,
which valgrind runs without its vector code, or a program for another
processor, whose C library is looked for under /usr/ARCH-linux-gnu. Exits 1 when a count or a
peak is more than 2% above its budget; prints a line, and passes, when one
is more than 5% below, which the change that made it faster lowers in the
same commit.

--write sets the budgets of BUILD to the counts and peaks of this run: for a
change that is meant to cost more, or a new compiler, whose commit message
says why. Needs python3, valgrind and GNU time (/usr/bin/time), or
qemu-user.
"""
import os
import sys
import tempfile

from common import counts_a_byte, timed

HERE = os.path.dirname(os.path.abspath(__file__))
BUDGETS = os.path.join(HERE, "budgets.tsv")
# A count or peak this far above its budget fails; this far below, it asks
# for the budget to be lowered.
ABOVE, BELOW = 0.02, 0.05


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
    """{(build, pair): (instructions, peak KiB)} from the budgets file; a
    peak of 0 is not taken."""
    budgets = {}
    with open(BUDGETS) as tsv:
        for line in tsv:
            if line.startswith("#") or not line.strip():
                continue
            build, pair, count, peak = line.rstrip("\n").split("\t")
            budgets[build, pair] = int(count), int(peak)
    return budgets


def write_budgets(budgets):
    with open(BUDGETS, "w") as tsv:
        tsv.write("# The budgets that bench/budgets.py checks: for each "
                  "build and pair, the\n# instructions that cachegrind, or "
                  "qemu, counts and the peak resident KiB\n# (0: not taken)."
                  "\n# build\tpair\tinstructions\tpeak KiB\n")
        for (build, pair), (count, peak) in budgets.items():
            tsv.write("%s\t%s\t%d\t%d\n" % (build, pair, count, peak))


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
    qemu = None
    if arguments[:1] == ["--qemu"] and len(arguments) > 1:
        qemu = tuple(arguments[1].split(":", 1) + [""])[:2]
        arguments = arguments[2:]
    if not 1 <= len(arguments) <= 2:
        sys.exit(__doc__.split("\n\n")[1])
    program = os.path.abspath(arguments[0])
    build = arguments[1] if len(arguments) > 1 else "default"
    budgets = read_budgets() if os.path.exists(BUDGETS) else {}
    failures = []
    print("build: %s%s" % (build, "" if qemu is None else
                           ", counted by qemu-%s for %s" % (
                               qemu[0], qemu[1] or "its default processor")))
    print("| pair | instructions | budget | change | instructions a byte "
          "| peak KiB | budget | change |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    with tempfile.TemporaryDirectory(prefix="corvane-budgets-") as folder:
        for name, first, second, pipe, status, count, a_byte in \
                counts_a_byte(program, folder, qemu):
            peak = 0 if qemu else peak_memory(program, first, second, pipe,
                                              status)
            shown = "start-up" if a_byte is None else "%.3f" % a_byte
            if write:
                budgets[build, name] = count, peak
                print("| %s | %d | | | %s | %d | | |" % (name, count, shown,
                                                         peak))
                continue
            if (build, name) not in budgets:
                print("| %s | %d | | | %s | %d | | |" % (name, count, shown,
                                                         peak))
                failures.append("%s: no budget for the build %s" % (name,
                                                                   build))
                continue
            count_budget, peak_budget = budgets[build, name]
            print("| %s | %d | %d | %s | %s | %d | %d | %s |" % (
                name, count, count_budget, change(count, count_budget), shown,
                peak, peak_budget,
                change(peak, peak_budget) if peak_budget else ""))
            failures += judged(name, "instructions", count, count_budget)
            if peak_budget:
                failures += judged(name, "KiB at its peak", peak, peak_budget)
            sys.stdout.flush()
    if write:
        write_budgets(budgets)
        print("wrote the budgets of the build %s to %s" % (build, BUDGETS))
        return
    for failure in failures:
        print("over budget: " + failure, file=sys.stderr)
    if failures:
        sys.exit(1)


main()
