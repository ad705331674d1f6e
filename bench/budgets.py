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
input), and prints it with the instructions a byte beyond start-up (the
refused pair's count) of the two files, then runs it again outside valgrind
under GNU time for its peak resident memory. Exits 1 when a count or a peak is more than 2% above its
budget; prints a line, and passes, when one is more than 5% below, which the
change that made it faster lowers in the same commit.

--write sets the budgets of CLONES to the counts and peaks of this run: for a
change that is meant to cost more, or a new compiler, whose commit message
says why. Needs python3, valgrind and GNU time (/usr/bin/time).
"""
import os
import re
import sys
import tempfile

from common import counts_a_byte, timed

HERE = os.path.dirname(os.path.abspath(__file__))
BUDGETS = os.path.join(HERE, "budgets.tsv")
# A count or peak this far above its budget fails; this far below, it asks
# for the budget to be lowered.
ABOVE, BELOW = 0.02, 0.05


def default_clones():
    """The default of CORVANE_CLONES, as CMakeLists.txt sets it."""
    with open(os.path.join(HERE, "..", "CMakeLists.txt")) as cmake:
        return re.search(r'set\(CORVANE_CLONES "([^"]*)"', cmake.read()).group(1)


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
    print("| pair | instructions | budget | change | instructions a byte "
          "| peak KiB | budget | change |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    with tempfile.TemporaryDirectory(prefix="corvane-budgets-") as folder:
        for name, first, second, pipe, status, count, a_byte in \
                counts_a_byte(program, folder):
            peak = peak_memory(program, first, second, pipe, status)
            shown = "start-up" if a_byte is None else "%.3f" % a_byte
            if write:
                budgets[clones, name] = count, peak
                print("| %s | %d | | | %s | %d | | |" % (name, count, shown,
                                                         peak))
                continue
            if (clones, name) not in budgets:
                failures.append("%s: no budget for CORVANE_CLONES=%s" % (
                    name, clones))
                continue
            count_budget, peak_budget = budgets[clones, name]
            print("| %s | %d | %d | %s | %s | %d | %d | %s |" % (
                name, count, count_budget, change(count, count_budget), shown,
                peak, peak_budget, change(peak, peak_budget)))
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
