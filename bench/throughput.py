#!/usr/bin/env python3
"""Scripted-session cost of heap-explorer's release build, side by side with C stdio.

Builds the program as it is built by default (static) and bench/yardstick.c (the same
session written with C stdio, linked as a user's own C program is: dynamically),
checks that both write the same bytes for one fixed, seeded input of parent/child
query pairs, and pipes that input through each into /dev/null. It prints:

- wall time of one long session: the two run in turn (A B A B ...), and the ratio
  program/yardstick of each pair of runs is summed up by its median and spread;
- wall time of many short sessions: each run of the pair is SESSIONS sessions of a
  few query pairs, started one after another, so that start-up is most of the cost;
- where valgrind is on the machine, user-space instructions per pair of each and
  their ratio (callgrind counts the same on every run, unlike wall time here), and
  the instructions of a session on empty input, which are start-up and end alone;
- where strace is, write calls per pair of each; then the program's peak memory.

Run it by hand from anywhere:

    bench/throughput.py [PAIRS [SESSIONS]]

With --check, it times nothing: it counts, as above, the program's instructions per pair
and at start-up against the yardstick's, and its write calls per pair, and where a
WebAssembly build's folder is named, the gzipped sizes of its two modules, and fails,
with every figure, where any is past its limit below. CI runs it so; run it alone as

    bench/throughput.py --check [build-wasm]

It skips, with status 77, where valgrind or strace is missing.
"""

import gzip
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from pairs import write_input

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-release")
PROGRAM = os.path.join(BUILD, "heap-explorer")
YARDSTICK = os.path.join(BUILD, "yardstick")
SEED = 20261220
GNU_TIME = "/usr/bin/time"
# Pairs of wall-time runs, program then yardstick, after one warm-up run of each.
ROUNDS = 31
# Query pairs in each short session.
SHORT_PAIRS = 3
# Writes that are not part of any pair: banner, heap display, last prompt, final newline.
FIXED_WRITES = 4
# Query pairs in a counted session: the instructions per pair settle well before this.
COUNTED_PAIRS = 20_000
# Query pairs in the session whose write calls --check counts: each is a whole number, so a
# session of these shows any count per pair other than WRITES_PER_PAIR, and strace, which
# stops the program at each, costs ten times what callgrind does on COUNTED_PAIRS.
WRITTEN_PAIRS = 2_000
# What --check holds the program to, beside the yardstick under callgrind: the most
# instructions per pair and at start-up and end, as ratios; and the write calls of one
# pair, its two prompts and three report lines, each written as it is complete.
MOST_PER_PAIR = 1.00
MOST_START_UP = 1.10
WRITES_PER_PAIR = 5
# The most that the WebAssembly modules may come to, gzipped, in bytes: the plain one, which
# a release ships and WASI runtimes run, and the page's, which can wait in its reads. Each
# is a little over its size today; a change that makes one larger raises its limit here.
MODULE_LIMITS = {"heap-explorer.wasm": 59_319, "heap-explorer-pausable.wasm": 82_853}


def build():
    """Builds the program's release build and the yardstick quietly."""
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "heap-explorer"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.environ.get("CC", "cc"), "-O3", "-o", YARDSTICK,
                    os.path.join(ROOT, "bench", "yardstick.c")], check=True)


def run(command, path, **kwargs):
    """Runs command on the input file, output to /dev/null unless kwargs say otherwise."""
    kwargs.setdefault("stdout", subprocess.DEVNULL)
    with open(path, "rb") as stdin:
        proc = subprocess.run(command, stdin=stdin, check=False, **kwargs)
    if proc.returncode != 0:
        sys.exit(f"bench/throughput.py: {command[0]} exited with status {proc.returncode}")
    return proc


def check_same_output(path):
    """Stops unless the program and the yardstick write the same bytes for the input."""
    ours = run([PROGRAM], path, stdout=subprocess.PIPE).stdout
    theirs = run([YARDSTICK], path, stdout=subprocess.PIPE).stdout
    if ours != theirs:
        sys.exit("bench/throughput.py: the program and the yardstick write different output")


def seconds(program, path, sessions):
    """Wall time of sessions runs of program, one after another, each on the input file.

    posix_spawn starts it with less of this script's own work inside the timing than
    subprocess does.
    """
    stdout = os.open(os.devnull, os.O_WRONLY)
    elapsed = 0.0
    try:
        for _ in range(sessions):
            stdin = os.open(path, os.O_RDONLY)
            try:
                start = time.perf_counter()
                pid = os.posix_spawn(program, [program], os.environ, file_actions=[
                    (os.POSIX_SPAWN_DUP2, stdin, 0), (os.POSIX_SPAWN_DUP2, stdout, 1)])
                _, status = os.waitpid(pid, 0)
                elapsed += time.perf_counter() - start
            finally:
                os.close(stdin)
            if status != 0:
                sys.exit(f"bench/throughput.py: {program} ended with wait status {status}")
    finally:
        os.close(stdout)
    return elapsed


def wall_times(path, sessions=1):
    """Times the program and the yardstick in turn; returns both lists of seconds."""
    seconds(PROGRAM, path, sessions)
    seconds(YARDSTICK, path, sessions)
    ours, theirs = [], []
    for _ in range(ROUNDS):
        ours.append(seconds(PROGRAM, path, sessions))
        theirs.append(seconds(YARDSTICK, path, sessions))
    return ours, theirs


def print_wall(label, ours, theirs, unit):
    """Prints the medians of both and the spread of their ratios, pair by pair."""
    ratios = [a / b for a, b in zip(ours, theirs)]
    low, _, high = statistics.quantiles(ratios, n=4)
    print(f"{label + ':':<20}{statistics.median(ours):.3f} s, yardstick "
          f"{statistics.median(theirs):.3f} s (medians of {ROUNDS} {unit} each, in turn)")
    print(f"{label + ' ratio:':<20}{statistics.median(ratios):.3f} median of {ROUNDS} pairs "
          f"(middle half {low:.3f} to {high:.3f}, all {min(ratios):.3f} to {max(ratios):.3f})")


def instructions(command, path, scratch):
    """User-space instructions that command executes on the input file, by callgrind."""
    out = os.path.join(scratch, "callgrind.out")
    proc = run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *command],
               path, stderr=subprocess.PIPE)
    match = re.search(rb"Collected : (\d+)", proc.stderr)
    if not match:
        sys.exit("bench/throughput.py: no instruction count in callgrind's report")
    return int(match.group(1))


def writes(command, path):
    """Counts the write calls of command on the input file with strace."""
    with tempfile.NamedTemporaryFile("r") as summary:
        run(["strace", "-c", "-e", "trace=write", "-o", summary.name, *command], path)
        match = re.search(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?write$",
                          summary.read(), re.MULTILINE)
    if not match:
        sys.exit("bench/throughput.py: no write count in the strace summary")
    return int(match.group(1))


def counts(scratch, pairs, written=(PROGRAM, YARDSTICK), written_pairs=None):
    """The program's and the yardstick's user-space instructions per pair and on empty
    input (start-up and end alone), by callgrind, on pairs seeded query pairs, and the write
    calls per pair of those written, by strace, on written_pairs (by default, pairs):
    {figure: (program's, yardstick's)}, the writes of those written alone, without the
    instructions where valgrind is missing and the writes where strace is."""
    written_pairs = written_pairs or pairs
    empty, counted = os.path.join(scratch, "empty"), os.path.join(scratch, "counted")
    write_input(empty, 0, SEED)
    write_input(counted, pairs, SEED)
    figures = {}
    if shutil.which("valgrind"):
        # A run on empty input is start-up and end alone; per pair, the rest is counted.
        start_up = tuple(instructions([command], empty, scratch)
                         for command in (PROGRAM, YARDSTICK))
        figures["instructions/pair"] = tuple(
            (instructions([command], counted, scratch) - alone) / pairs
            for command, alone in zip((PROGRAM, YARDSTICK), start_up))
        figures["start-up"] = start_up
    if shutil.which("strace"):
        if written_pairs != pairs:
            counted = os.path.join(scratch, "written")
            write_input(counted, written_pairs, SEED)
        figures["write calls/pair"] = tuple(
            (writes([command], counted) - FIXED_WRITES) / written_pairs for command in written)
    return figures


def module_sizes(folder):
    """The gzipped sizes of the WebAssembly build's modules in folder, by name."""
    sizes = {}
    for name in MODULE_LIMITS:
        with open(os.path.join(folder, name), "rb") as module:
            sizes[name] = len(gzip.compress(module.read(), compresslevel=9))
    return sizes


def check(wasm_folder):
    """Fails, saying every figure, where the program costs more than its limits allow."""
    missing = [tool for tool in ("valgrind", "strace") if not shutil.which(tool)]
    if missing:
        print(f"skipped: needs {' and '.join(missing)} (Debian packages of those names)")
        sys.exit(77)
    build()
    with tempfile.TemporaryDirectory() as scratch:
        check_same_output_of(scratch)
        figures = counts(scratch, COUNTED_PAIRS, written=(PROGRAM,), written_pairs=WRITTEN_PAIRS)
    (ours, theirs), (ours_up, theirs_up), (writes_ours,) = (
        figures[name] for name in ("instructions/pair", "start-up", "write calls/pair"))
    verdicts = [
        (ours <= MOST_PER_PAIR * theirs, f"instructions/pair: {ours:,.0f}, yardstick "
         f"{theirs:,.0f}, ratio {ours / theirs:.3f} (at most {MOST_PER_PAIR:.2f})"),
        (ours_up <= MOST_START_UP * theirs_up, f"start-up: {ours_up:,} instructions, yardstick "
         f"{theirs_up:,}, ratio {ours_up / theirs_up:.3f} (at most {MOST_START_UP:.2f})"),
        (writes_ours == WRITES_PER_PAIR,
         f"write calls/pair: {writes_ours:.3f} (exactly {WRITES_PER_PAIR})"),
    ]
    if wasm_folder:
        for name, size in module_sizes(wasm_folder).items():
            verdicts.append((size <= MODULE_LIMITS[name], f"{name}: {size:,} bytes gzipped "
                             f"(at most {MODULE_LIMITS[name]:,})"))
    for good, figure in verdicts:
        print(("ok      " if good else "TOO MUCH ") + figure)
    if not all(good for good, _ in verdicts):
        sys.exit(f"bench/throughput.py: the program costs more than its limits in {__file__} "
                 "allow; make it cheaper, or raise the limit with the reason")


def check_same_output_of(scratch):
    """Stops unless the program and the yardstick write the same bytes for a short input."""
    path = os.path.join(scratch, "short")
    write_input(path, SHORT_PAIRS, SEED)
    check_same_output(path)


def peak_memory(path):
    """The program's peak RSS in KiB on the input file.

    GNU time reports the peak of the program alone: a child of this script would also
    count the interpreter's memory from before its exec.
    """
    proc = run([GNU_TIME, "-f", "%M", PROGRAM], path, stderr=subprocess.PIPE)
    return int(proc.stderr.split()[-1])


def main():
    if sys.argv[1:2] == ["--check"]:
        check(sys.argv[2] if len(sys.argv) > 2 else None)
        return
    pairs = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    sessions = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit(f"bench/throughput.py: needs GNU time at {GNU_TIME} (Debian package time)")
    small_pairs = pairs // 10
    build()
    with tempfile.TemporaryDirectory() as scratch:
        short, small, full = (os.path.join(scratch, name) for name in ("short", "small", "full"))
        write_input(short, SHORT_PAIRS, SEED)
        write_input(small, small_pairs, SEED)
        write_input(full, pairs, SEED)
        check_same_output(full)
        check_same_output(short)
        print(f"query pairs:        {pairs}, the same bytes out of both")

        print_wall("wall", *wall_times(full), "runs")
        print(f"short sessions:     {sessions} of {SHORT_PAIRS} query pairs each, in a row")
        print_wall("short wall", *wall_times(short, sessions), f"rows of {sessions}")

        figures = counts(scratch, small_pairs)
        if "instructions/pair" in figures:
            (ours, theirs), (ours_up, theirs_up) = (figures["instructions/pair"],
                                                    figures["start-up"])
            print(f"instructions/pair:  {ours:,.0f}, yardstick {theirs:,.0f}, "
                  f"ratio {ours / theirs:.3f} (callgrind, {small_pairs} pairs)")
            print(f"start-up:           {ours_up:,} instructions, yardstick {theirs_up:,}, "
                  f"ratio {ours_up / theirs_up:.3f} (callgrind, empty input)")
        else:
            print("instructions:       not counted (no valgrind on this machine)")
        if "write calls/pair" in figures:
            ours, theirs = figures["write calls/pair"]
            print(f"write calls/pair:   {ours:.3f}, yardstick {theirs:.3f} "
                  f"({FIXED_WRITES} more outside the pairs, {small_pairs} pairs)")
        else:
            print("write calls/pair:   not counted (no strace on this machine)")

        print(f"peak memory:        {peak_memory(full)} KiB "
              f"({peak_memory(small)} KiB for {small_pairs} pairs)")


if __name__ == "__main__":
    main()
