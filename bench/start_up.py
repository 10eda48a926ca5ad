#!/usr/bin/env python3
"""What one process costs to judge one password, as a domain controller's check script or a
script calling the tool pays it: `tolvanic check` started anew for each password.

    bench/start_up.py [--runs N] [--lines N] [--tool PATH]

Times, one run of each in turn so that a drift of the machine's speed touches all alike:
  defaults           the built-in defaults, one password
  pwscore            Debian's pwscore (libpwquality-tools) on the same password, when installed
  recommended        the recommended policy (the shipped list of common passwords)
  lists_short        a policy with a word list and a deny list of LINES lines each, and a
                     password refused for its length before any list is needed
  lists_whole        the same lists, and a password that every step judges, the lists
                     indexed in each process (no cache folder)
  lists_kept         the same, the indexes kept between processes in a cache folder
                     (TOLVANIC_CACHE_DIR; the warm-up run writes them)
Each figure: the median of the runs' wall time with its spread, of their CPU time (user +
system, from the system's accounting of the finished child), and the peak resident memory of
one more run (GNU time). Writes only inside its own temporary folder.
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_once(command, stdin_path, env):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(stdin_path, "rb") as stdin:
        start = time.perf_counter()
        subprocess.run(command, stdin=stdin, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False, env=env)
        wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, after.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--lines", type=int, default=1000000)
    parser.add_argument("--tool", default=os.path.join(HERE, "build", "bench", "tools", "tolvanic"))
    args = parser.parse_args()
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("needs GNU time (Debian's time package) for the peak memory")
    if not os.access(args.tool, os.X_OK):
        sys.exit("build the bench preset first (scripts/build bench): " + args.tool)

    work = tempfile.mkdtemp()
    try:
        password = os.path.join(work, "password")
        short = os.path.join(work, "short")
        with open(password, "w") as f:
            f.write("Tr0ub4dor&3x\n")
        with open(short, "w") as f:
            f.write("abc\n")
        words, deny, policy = (os.path.join(work, n) for n in ("words", "deny", "lists.conf"))
        # Distinct lines that the password above is not based on.
        with open(words, "w") as f:
            for i in range(args.lines):
                f.write("w%07dq%c\n" % (i, 97 + i * 7 % 26))
        with open(deny, "w") as f:
            for i in range(args.lines):
                f.write("Deny-%08d!\n" % i)
        with open(policy, "w") as f:
            f.write("wordlist=%s\ndenylist=%s\n" % (words, deny))
        # A list changed less than two seconds before it is read is not kept.
        time.sleep(2.5)
        no_cache = dict(os.environ, TOLVANIC_CACHE_DIR=os.path.join(work, "words", "none"))
        cache = dict(os.environ, TOLVANIC_CACHE_DIR=os.path.join(work, "cache"))

        check = [args.tool, "check"]
        cases = [("defaults", check + ["--defaults"], password, args.runs, no_cache)]
        if shutil.which("pwscore"):
            cases.append(("pwscore", ["pwscore"], password, args.runs, no_cache))
        cases.append(("recommended", check + ["--recommended"], password, args.runs, no_cache))
        cases.append(("recommended_kept", check + ["--recommended"], password, args.runs, cache))
        list_runs = max(5, args.runs // 10)
        with_lists = check + ["--policy", policy]
        cases.append(("lists_short", with_lists, short, list_runs, no_cache))
        cases.append(("lists_whole", with_lists, password, list_runs, no_cache))
        cases.append(("lists_kept", with_lists, password, args.runs, cache))

        results = {case[0]: [] for case in cases}
        for round_ in range(args.runs + 1):
            for name, command, stdin, runs, env in cases:
                if round_ <= runs:
                    figures = run_once(command, stdin, env)
                    if round_ > 0:  # the first round warms the caches
                        results[name].append(figures)
        print("one password a process (%s; lists of %d lines):" % (args.tool, args.lines))
        for name, *_ in cases:
            walls = sorted(r[0] * 1000 for r in results[name])
            cpu = statistics.median(r[1] * 1000 for r in results[name])
            print("%-16s wall %8.2f ms (%.2f to %.2f)  cpu %8.2f ms  [%d runs]" %
                  (name, statistics.median(walls), walls[0], walls[-1], cpu, len(walls)))
        for name, command, stdin, _, env in cases:
            peak = max_rss(command, stdin, env)
            print("%-16s peak %6.1f MiB" % (name, peak / 1024))
    finally:
        shutil.rmtree(work)


def max_rss(command, stdin_path, env):
    """The peak resident memory of one run, in KiB, by GNU time."""
    with open(stdin_path, "rb") as stdin:
        out = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdin=stdin,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             env=env)
    return int(out.stderr.strip().splitlines()[-1])


if __name__ == "__main__":
    main()
