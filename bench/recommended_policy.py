#!/usr/bin/env python3
"""Measures the built-in defaults against the recommended policy, on data the shipped list of
common passwords was not built from. Run on request; never part of the test command.

    bench/recommended_policy.py [--jobs N] [--sweep] [--markdown]

It builds the optimised tool (the bench preset), makes the data sets below from fixed seeds, and
runs `tolvanic check` on each under each policy, split over N processes side by side. It prints
the share of each set that each policy accepts (for the leaked and dressed-up sets, lower is
better) or refuses (for the strong sets, lower is better).

The data, and why the list was not built from it:
  - leaked, other source: the list of passwords most seen on Unix systems that Debian's
    john-data package ships (/usr/share/john/password.lst), compiled apart from the source of
    the shipped list.
  - leaked, held out: the entries of the shipped list's ranked source from rank POOL + 1 on;
    scripts/make-common-list never takes an entry from there.
  - dressed-up: a base word, capitalised, with a common suffix (digits, a year, a symbol, or
    these together: "Password1!", "Summer2024!", "Welcome@123"), one a base word. Three sets of
    base words: the letters-only entries of john-data's list ("john words"); the letters-only
    entries of the held-out part whose folded form is no base word of the pool, so not a line
    of any list made from it ("held-out words"); and common English words and names of 4 to 10
    letters from Debian's scowl lists ("English words"), which no list here is made from.
  - strong: random passwords of 12 to 16 printable ASCII characters; four-word passphrases of
    common English words joined by blanks; passphrases of `tolvanic generate --defaults`.

--sweep also measures lists of other sizes and forms and other match lengths: the
measurements that chose the shipped list (resources/common-passwords/README.md).
"""

import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile
from importlib.machinery import SourceFileLoader

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
TOOL = os.path.join(REPO, "build", "bench", "tools", "tolvanic")
JOHN = "/usr/share/john/password.lst"
SCOWL = "/usr/share/dict/scowl"
NPM_DIR = os.path.join(REPO, "build", "npm", "common-passwords")

builder = SourceFileLoader("make_common_list",
                           os.path.join(REPO, "scripts", "make-common-list")).load_module()

SAMPLE = 3000  # passwords per made-up set


def build_tool():
    subprocess.run(["cmake", "--preset", "bench", "-S", REPO], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench", "--target", "tolvanic"], check=True,
                   stdout=subprocess.DEVNULL)


def john_list():
    out, seen = [], set()
    with open(JOHN, "rb") as f:
        for raw in f:
            line = raw.rstrip(b"\r\n").decode("latin-1")
            if line.startswith("#!comment") or not line or line in seen:
                continue
            seen.add(line)
            out.append(line)
    return out


def scowl_words():
    words = []
    for name in ("english-words.10", "english-words.20", "english-upper.35",
                 "english-upper.40", "english-upper.50"):
        with open(os.path.join(SCOWL, name), "rb") as f:
            for raw in f:
                w = raw.strip().decode("latin-1")
                if w.isascii() and w.isalpha() and 4 <= len(w) <= 10:
                    words.append(w.lower())
    return sorted(set(words))


SYMBOLS = "!@#$*?."


def suffix(rng):
    kind = rng.random()
    digits = rng.choice(["1", "12", "123", "1234", "12345", "01", "007", "69", "99", "11", "22",
                         str(rng.randrange(10)), "%02d" % rng.randrange(100)])
    year = str(rng.randrange(1960, 2027))
    symbol = rng.choice(SYMBOLS)
    if kind < 0.30:
        return digits + symbol  # Password1!
    if kind < 0.50:
        return year + rng.choice(["", symbol])  # Summer2024!
    if kind < 0.65:
        return symbol + rng.choice([digits, year])  # Welcome@123
    if kind < 0.80:
        return digits  # Liverpool1
    if kind < 0.90:
        return symbol + rng.choice(["", symbol])  # Monkey!
    return rng.choice([digits, year]) + symbol + symbol  # Admin123!!


def dressed(words, seed):
    rng = random.Random(seed)
    words = sorted(set(words))
    if len(words) > SAMPLE:
        words = rng.sample(words, SAMPLE)
    return [w.capitalize() + suffix(rng) for w in words]


def random_passwords(seed, shortest, longest):
    rng = random.Random(seed)
    alphabet = [chr(c) for c in range(33, 127)]
    return ["".join(rng.choice(alphabet) for _ in range(rng.randint(shortest, longest)))
            for _ in range(SAMPLE)]


def passphrases(words, seed):
    rng = random.Random(seed)
    common = [w for w in words if 3 <= len(w) <= 8]
    return [" ".join(rng.choice(common) for _ in range(4)) for _ in range(SAMPLE)]


def generated():
    result = subprocess.run([TOOL, "generate", "--defaults", "-n", str(SAMPLE)], check=True,
                            stdout=subprocess.PIPE, text=True)
    return result.stdout.split("\n")[:SAMPLE]


def letters_only(entries):
    return [e.lower() for e in entries if e.isascii() and e.isalpha() and len(e) >= 4]


def data_sets(entries):
    pool_bases = {builder.fold(b) for b in (builder.base_word(e) for e in entries[:builder.POOL])
                  if b is not None}
    john = john_list()
    held_out = entries[builder.POOL:]
    unseen = [w for w in letters_only(held_out) if builder.fold(w) not in pool_bases]
    english = scowl_words()
    return [
        ("leaked, other source (john-data, %d)" % len(john), "accepted", john),
        ("leaked, held out (ranks %d+, %d)" % (builder.POOL + 1, len(held_out)), "accepted",
         held_out),
        ("dressed-up john words", "accepted", dressed(letters_only(john), 1)),
        ("dressed-up held-out words", "accepted", dressed(unseen, 2)),
        ("dressed-up English words", "accepted", dressed(english, 3)),
        ("random 12-16 characters", "refused", random_passwords(4, 12, 16)),
        ("four-word passphrases", "refused", passphrases(english, 5)),
        ("generated passphrases", "refused", generated()),
        # Not strong enough to be controls, but what a stricter policy costs shows here first.
        ("random 8 characters", "refused", random_passwords(6, 8, 8)),
        ("random 10 characters", "refused", random_passwords(7, 10, 10)),
    ]


def run_check(policy_args, passwords):
    """The number of passwords the tool accepts."""
    with tempfile.NamedTemporaryFile("w", encoding="latin-1", newline="\n", delete=False) as f:
        f.write("".join(p + "\n" for p in passwords))
        path = f.name
    try:
        with open(path, "rb") as data:
            result = subprocess.run([TOOL, "check"] + policy_args, stdin=data,
                                    stdout=subprocess.PIPE, check=False)
    finally:
        os.unlink(path)
    if result.returncode not in (0, 1):
        sys.exit("recommended_policy: tolvanic check failed with %d" % result.returncode)
    answers = result.stdout.decode("ascii").split("\n")[:-1]
    if len(answers) != len(passwords):
        sys.exit("recommended_policy: %d answers for %d passwords" % (len(answers),
                                                                      len(passwords)))
    if any(a == "check failed" for a in answers):
        sys.exit("recommended_policy: the check failed (is the list file there?)")
    return sum(a == "OK" for a in answers)


class Policy:
    def __init__(self, name, folder, match=None, list_lines=None):
        self.name = name
        self.args = ["--defaults"]
        if match is not None or list_lines is not None:
            path = os.path.join(folder, "policy-%d.conf" % id(self))
            with open(path, "w", encoding="ascii") as f:
                if match is not None:
                    f.write("match=%d\n" % match)
                if list_lines is not None:
                    list_path = os.path.join(folder, "list-%d.txt" % id(self))
                    with open(list_path, "w", encoding="ascii", newline="\n") as g:
                        g.write("".join(line + "\n" for line in list_lines))
                    f.write("wordlist=%s\n" % list_path)
            self.args = ["--policy", path]


def measure(policies, sets, jobs):
    chunks = []
    for p, policy in enumerate(policies):
        for s, (_, _, passwords) in enumerate(sets):
            step = max(1, -(-len(passwords) // jobs))
            for start in range(0, len(passwords), step):
                chunks.append((p, s, passwords[start:start + step]))
    accepted = [[0] * len(sets) for _ in policies]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = {pool.submit(run_check, policies[p].args, chunk): (p, s)
                   for p, s, chunk in chunks}
        for future in concurrent.futures.as_completed(futures):
            p, s = futures[future]
            accepted[p][s] += future.result()
    return accepted


def table(policies, sets, accepted):
    head = "| set | share | " + " | ".join(p.name for p in policies) + " |"
    lines = [head, "|---|---|" + "---:|" * len(policies)]
    for s, (name, kind, passwords) in enumerate(sets):
        cells = []
        for p in range(len(policies)):
            count = accepted[p][s] if kind == "accepted" else len(passwords) - accepted[p][s]
            cells.append("%.2f %%" % (100.0 * count / len(passwords)))
        lines.append("| %s | %s | %s |" % (name, kind, " | ".join(cells)))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--sweep", action="store_true",
                        help="also other list sizes, forms and match lengths")
    args = parser.parse_args()
    for path in (JOHN, SCOWL):
        if not os.path.exists(path):
            sys.exit("recommended_policy: %s is missing; scripts/setup installs it" % path)
    build_tool()
    entries = builder.source_entries(NPM_DIR)
    sets = data_sets(entries)
    shipped = os.path.join(builder.SOURCE_DIR, "tolvanic-common.txt")
    with open(shipped, encoding="ascii") as f:
        shipped_lines = f.read().split("\n")[:-1]
    with tempfile.TemporaryDirectory(prefix="tolvanic-recommended.") as folder:
        policies = [Policy("defaults", folder),
                    Policy("recommended", folder, 3, shipped_lines)]
        if args.sweep:
            policies.append(Policy("defaults, match=3", folder, 3))
            for form in ("base", "raw"):
                for size in (1000, 2000, 5000, 10000, 15000, 20000, 21553):
                    lines = builder.make_list(entries, form, size)
                    if len(lines) < size:
                        continue
                    for match in (3, 4):
                        policies.append(Policy("%s %d, match=%d" % (form, size, match), folder,
                                               match, lines))
        accepted = measure(policies, sets, args.jobs)
    if args.sweep:
        # One row per policy reads better when there are many.
        print("| policy | " + " | ".join(name for name, _, _ in sets) + " |")
        print("|---|" + "---:|" * len(sets))
        for p, policy in enumerate(policies):
            cells = []
            for s, (_, kind, passwords) in enumerate(sets):
                count = accepted[p][s] if kind == "accepted" else len(passwords) - accepted[p][s]
                cells.append("%.2f" % (100.0 * count / len(passwords)))
            print("| %s | %s |" % (policy.name, " | ".join(cells)))
    else:
        print(table(policies, sets, accepted))


if __name__ == "__main__":
    main()
