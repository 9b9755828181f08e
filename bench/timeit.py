#!/usr/bin/env python3
"""Times whole commands side by side: each round runs every command once, in turn, so that
what the machine is doing weighs on all of them alike. Prints, per command, the median wall
time with its spread (10th and 90th percentile), the peak memory (max RSS) and the ratio of its
median to the first command's, which is the baseline.

    timeit.py RUNS 'NAME=COMMAND' ['NAME=COMMAND' ...]

COMMAND is split like a shell would split it (no expansions) and started directly; its output
is discarded. A command that fails is reported and ends the measurement with status 1.
COMMAND "@FILE" stands for the commands of FILE, one a line, run one after the other and timed
as one (a recorded sequence of native-tool calls, for instance); its peak memory is the largest.
"""
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(argvs):
    start = time.perf_counter()
    for argv in argvs:
        status = subprocess.call(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        if status != 0:
            return time.perf_counter() - start, status, argv
    return time.perf_counter() - start, 0, None


def peak_memory(argv):
    """Max RSS in KiB, measured by GNU time: a child forked from this interpreter would count
    the interpreter's own memory as its peak."""
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.call(["/usr/bin/time", "-f", "%M", "-o", out.name] + argv, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = out.read().strip().splitlines()
    return int(text[-1]) if text and text[-1].isdigit() else 0


def main():
    if len(sys.argv) < 3 or not sys.argv[1].isdigit() or int(sys.argv[1]) < 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    runs = int(sys.argv[1])
    commands = []
    for spec in sys.argv[2:]:
        name, _, command = spec.partition("=")
        if command.startswith("@"):
            with open(command[1:]) as lines:
                argvs = [shlex.split(line) for line in lines if line.strip()]
        else:
            argvs = [shlex.split(command)]
        commands.append((name, argvs))
    times = {name: [] for name, _ in commands}
    # Also the warm-up round.
    rss = {name: max((peak_memory(argv) for argv in argvs), default=0) for name, argvs in commands}
    for _ in range(runs):
        for name, argvs in commands:
            seconds, status, failed = run_once(argvs)
            if status != 0:
                print(f"{name}: status {status}: {shlex.join(failed)}", file=sys.stderr)
                return 1
            times[name].append(seconds * 1000)
    base = statistics.median(times[commands[0][0]])
    print(f"{'':34}{'median ms':>10}{'p10':>8}{'p90':>8}{'max RSS KiB':>13}{'ratio':>8}")
    for name, _ in commands:
        values = sorted(times[name])
        median = statistics.median(values)
        p10 = values[max(0, int(len(values) * 0.1) - 1)]
        p90 = values[max(0, int(len(values) * 0.9) - 1)]
        print(f"{name:34}{median:10.2f}{p10:8.2f}{p90:8.2f}{rss[name]:13d}{median / base:8.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
