#!/usr/bin/python3
"""Paired timing of whole processes.

Two or more commands run in turns (A B A B ...) after warm-up rounds, so that
a change in the machine's speed during the call (other builds starting or
ending) falls on every command alike; a ratio taken from such a run holds where
the medians of separate runs do not. Per command it prints the fastest and the
median wall time, the ratios of the medians and of the fastest runs to the
reference command, and optionally the peak resident set, as rows of a Markdown
table that bench/README.md takes as they are.

usage: paired.py [-n RUNS] [-w WARMUP] [--memory] [--mem-base KIB] [--ref K]
                 [--unit NAME] [--no-header] [--no-footer] [--] COMMAND COMMAND ...
  COMMAND: [--name TEXT] [--before SHELL] [--goal TEXT] [--per N] SHELL

Each command is one shell command line (sh -c), so that a loop over files or a
redirection can be timed as one run. --before runs untimed before every run of
its command (removing an output that would otherwise be appended to). --per N
divides that command's times by N (N pages, say), so that its row and its
ratios are per unit (--unit names it: "page"). The reference is the last command unless --ref K (1 is
the first). Peak memory is the largest resident set of the process tree of a
run (wait4), the median over the runs. A command that fails ends the call with
its error output: a failed run is no figure.

Standard library only, so that it runs on Debian's /usr/bin/python3 as it is.
"""

import datetime
import os
import statistics
import subprocess
import sys
import tempfile
import time


class Command:
    """One command of the set, with its untimed preparation and its runs."""

    def __init__(self):
        self.name = None
        self.before = None
        self.goal = ""
        self.per = 1
        self.line = None
        self.seconds = []
        self.peaks_kib = []


def usage(message):
    sys.stderr.write("paired.py: %s\n" % message)
    sys.stderr.write(__doc__.split("\n\n")[2] + "\n")
    sys.exit(2)


def parse(argv):
    options = {"runs": 5, "warmup": 1, "memory": False, "mem_base": 0, "ref": 0,
               "header": True, "footer": True, "unit": "unit"}
    i = 0

    def value():
        nonlocal i
        if i + 1 >= len(argv):
            usage("%s wants a value" % argv[i])
        i += 1
        return argv[i]

    def number(text, least):
        try:
            n = int(text)
        except ValueError:
            usage("%r is no whole number" % text)
        if n < least:
            usage("%d is below %d" % (n, least))
        return n

    while i < len(argv):
        arg = argv[i]
        if arg in ("-n", "--runs"):
            options["runs"] = number(value(), 5)
        elif arg in ("-w", "--warmup"):
            options["warmup"] = number(value(), 0)
        elif arg == "--memory":
            options["memory"] = True
        elif arg == "--mem-base":
            options["mem_base"] = number(value(), 1)
            options["memory"] = True
        elif arg == "--ref":
            options["ref"] = number(value(), 1)
        elif arg == "--unit":
            options["unit"] = value()
        elif arg == "--no-header":
            options["header"] = False
        elif arg == "--no-footer":
            options["footer"] = False
        elif arg in ("-h", "--help"):
            sys.stdout.write(__doc__)
            sys.exit(0)
        elif arg == "--":
            i += 1
            break
        else:
            break
        i += 1

    commands = []
    current = Command()
    while i < len(argv):
        arg = argv[i]
        if arg == "--name":
            current.name = value()
        elif arg == "--before":
            current.before = value()
        elif arg == "--goal":
            current.goal = value()
        elif arg == "--per":
            current.per = number(value(), 1)
        else:
            current.line = arg
            if current.name is None:
                current.name = "`%s`" % arg
            commands.append(current)
            current = Command()
        i += 1
    if current.line is None and (current.name or current.before or current.goal):
        usage("options after the last command")
    if len(commands) < 2:
        usage("two or more commands are needed")
    if options["ref"] > len(commands):
        usage("--ref %d: there are %d commands" % (options["ref"], len(commands)))
    options["ref"] = (options["ref"] or len(commands)) - 1
    return options, commands


def run_once(command, errors):
    """Runs the command once; returns (wall seconds, peak KiB of its tree)."""
    if command.before is not None:
        prepared = subprocess.run(["/bin/sh", "-c", command.before],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        if prepared.returncode != 0:
            sys.stderr.write("paired.py: %s (before %s) ended with %d\n" % (
                command.before, command.line, prepared.returncode))
            sys.exit(1)
    errors.seek(0)
    errors.truncate()
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
        (os.POSIX_SPAWN_DUP2, errors.fileno(), 2),
    ]
    start = time.perf_counter()
    pid = os.posix_spawn("/bin/sh", ["sh", "-c", command.line], os.environ,
                         file_actions=actions)
    _, status, usage_of_child = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        errors.seek(0)
        tail = errors.read()[-4000:].decode(errors="replace")
        sys.stderr.write("paired.py: %s ended with %d\n%s" % (command.line, code, tail))
        sys.exit(1)
    return seconds, usage_of_child.ru_maxrss


def row(cells):
    return "| " + " | ".join(cells) + " |"


def main():
    options, commands = parse(sys.argv[1:])
    load_before = os.getloadavg()[0]
    started = datetime.datetime.now(datetime.timezone.utc)
    with tempfile.TemporaryFile() as errors:
        for _ in range(options["warmup"]):
            for command in commands:
                run_once(command, errors)
        for _ in range(options["runs"]):
            for command in commands:
                seconds, peak = run_once(command, errors)
                command.seconds.append(seconds / command.per)
                command.peaks_kib.append(peak)
    load_after = os.getloadavg()[0]

    medians = [statistics.median(c.seconds) for c in commands]
    fastest = [min(c.seconds) for c in commands]
    in_ms = max(medians) < 1.0
    scale, unit = (1000.0, "ms") if in_ms else (1.0, "s")
    figure = (lambda s: "%.1f" % (s * scale)) if in_ms else (lambda s: "%.3f" % s)
    ref = options["ref"]

    head = ["command", "fastest " + unit, "median " + unit, "ratio of medians",
            "ratio of fastest"]
    if options["memory"]:
        head.append("peak MiB")
        if options["mem_base"]:
            head.append("peak / base")
    goals = any(c.goal for c in commands)
    if goals:
        head.append("goal")
    if options["header"]:
        print(row(head))
        print(row(["---"] + ["---:"] * (len(head) - 1 - goals) + ["---"] * goals))
    for k, command in enumerate(commands):
        name = command.name if command.per == 1 else "%s, per %s" % (
            command.name, options["unit"])
        cells = [name, figure(fastest[k]), figure(medians[k]),
                 "%.2f" % (medians[k] / medians[ref]), "%.2f" % (fastest[k] / fastest[ref])]
        if options["memory"]:
            peak = statistics.median(command.peaks_kib)
            cells.append("%.1f" % (peak / 1024.0))
            if options["mem_base"]:
                cells.append("%.2f" % (peak / options["mem_base"]))
        if goals:
            cells.append(command.goal)
        print(row(cells))
    if options["footer"]:
        print("\n%d runs each in turns after %d warm-up round%s; ratios to %s; %s UTC, "
              "%d cores, load average %.1f before, %.1f after." % (
                  options["runs"], options["warmup"], "" if options["warmup"] == 1 else "s",
                  commands[ref].name, started.strftime("%Y-%m-%d %H:%M"), os.cpu_count(),
                  load_before, load_after))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
