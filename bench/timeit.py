#!/usr/bin/env python3
"""Times whole commands side by side: each round runs every command once, in turn, so that
what the machine is doing weighs on all of them alike. Prints, per command, the median wall
time with its spread (10th and 90th percentile), the median processor time (user and system,
the command and every process it waited for), the peak memory (max RSS) and the ratio of its
medians to the first command's, which is the baseline: wall time first, then processor time.
On a loaded machine the wall time carries the waits for a processor; the processor time
mostly does not, so its ratio shows the work each command adds even there.

    timeit.py RUNS 'NAME=COMMAND' ['NAME=COMMAND' ...]

COMMAND is split like a shell would split it (no expansions) and started directly; its output
is discarded. A command that fails is reported and ends the measurement with status 1.
COMMAND "@FILE" stands for the commands of FILE, one a line, run one after the other and timed
as one (a recorded sequence of native-tool calls, for instance); its peak memory is the largest.
"""
import resource
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_once(argvs):
    """Wall seconds, processor seconds, status, and the command that failed (if one did)."""
    start, cpu = time.perf_counter(), cpu_seconds()
    for argv in argvs:
        status = subprocess.call(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        if status != 0:
            return time.perf_counter() - start, cpu_seconds() - cpu, status, argv
    return time.perf_counter() - start, cpu_seconds() - cpu, 0, None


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
    cpu = {name: [] for name, _ in commands}
    # Also the warm-up round.
    rss = {name: max((peak_memory(argv) for argv in argvs), default=0) for name, argvs in commands}
    for _ in range(runs):
        for name, argvs in commands:
            seconds, cpu_used, status, failed = run_once(argvs)
            if status != 0:
                print(f"{name}: status {status}: {shlex.join(failed)}", file=sys.stderr)
                return 1
            times[name].append(seconds * 1000)
            cpu[name].append(cpu_used * 1000)
    base = statistics.median(times[commands[0][0]])
    cpu_base = statistics.median(cpu[commands[0][0]]) or 1e-9
    print(f"{'':34}{'median ms':>10}{'p10':>8}{'p90':>8}{'cpu ms':>8}{'max RSS KiB':>13}{'ratio':>8}"
          f"{'cpu ratio':>10}")
    for name, _ in commands:
        values = sorted(times[name])
        median = statistics.median(values)
        p10 = values[max(0, int(len(values) * 0.1) - 1)]
        p90 = values[max(0, int(len(values) * 0.9) - 1)]
        cpu_median = statistics.median(cpu[name])
        print(f"{name:34}{median:10.2f}{p10:8.2f}{p90:8.2f}{cpu_median:8.2f}{rss[name]:13d}{median / base:8.2f}"
              f"{cpu_median / cpu_base:10.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
