#!/usr/bin/env python3
"""Measures the built-in defaults against the recommended policy, on data the shipped list of
common passwords was not built from. Run on request; never part of the test command.

    bench/recommended_policy.py [--jobs N] [--sweep]

It builds the optimised tool (the bench preset), makes the data sets below from fixed seeds, and
runs `tolvanic check --defaults` and `tolvanic check --recommended` (with the shipped list from
the build tree) on each, split over N processes side by side. It prints, as a Markdown table,
the share of each set that each policy accepts (the leaked and dressed-up sets) or refuses (the
strong sets and the shorter random passwords); lower is better throughout. Then the cost of a
check under each, in one process.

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
  - strong: random passwords of 12 to 16 printable ASCII characters, judged without and with
    the texts of an account; four-word passphrases of common English words joined by blanks;
    passphrases of `tolvanic generate --defaults`.
  - shorter random passwords, of 10 and of 8 characters: not strong controls, but where a
    stricter policy's cost shows first.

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
import time

from password_sources import JOHN, NPM_DIR, REPO, TOOL, generated, john_list, load_builder
import password_sources

SCOWL = "/usr/share/dict/scowl"


builder = load_builder()

SAMPLE = 3000  # passwords per made-up set


def build_tool():
    subprocess.run(["cmake", "--preset", "bench", "-S", REPO], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench", "--target", "tolvanic"], check=True,
                   stdout=subprocess.DEVNULL)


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
    return password_sources.random_passwords(seed, shortest, longest, SAMPLE)


def passphrases(words, seed):
    rng = random.Random(seed)
    common = [w for w in words if 3 <= len(w) <= 8]
    return [" ".join(rng.choice(common) for _ in range(4)) for _ in range(SAMPLE)]


def letters_only(entries):
    return [e.lower() for e in entries if e.isascii() and e.isalpha() and len(e) >= 4]


class DataSet:
    def __init__(self, name, label, share, passwords, extra=()):
        self.name = name            # the table's row
        self.label = label          # the sweep's column
        self.share = share          # "accepted" or "refused": the share that the table shows
        self.passwords = passwords
        self.extra = list(extra)    # further arguments of tolvanic check


ACCOUNT = ["--user", "CORP\\jsmith", "--personal", "John Smith", "--personal", "Accounting"]


def data_sets(entries):
    pool_bases = {builder.fold(b) for b in (builder.base_word(e) for e in entries[:builder.POOL])
                  if b is not None}
    john = john_list()
    held_out = entries[builder.POOL:]
    unseen = [w for w in letters_only(held_out) if builder.fold(w) not in pool_bases]
    english = scowl_words()
    strong = random_passwords(4, 12, 16)
    return [
        DataSet("leaked, another source (john-data, %d)" % len(john), "leaked john", "accepted",
                john),
        DataSet("leaked, held out (ranks %d+, %d)" % (builder.POOL + 1, len(held_out)),
                "leaked held-out", "accepted", held_out),
        DataSet("dressed-up john-data words", "dressed john", "accepted",
                dressed(letters_only(john), 1)),
        DataSet("dressed-up held-out words", "dressed held-out", "accepted", dressed(unseen, 2)),
        DataSet("dressed-up English words and names", "dressed English", "accepted",
                dressed(english, 3)),
        DataSet("random 12-16 characters", "random 12-16", "refused", strong),
        DataSet("random 12-16 characters, with account texts", "random 12-16, account",
                "refused", strong, ACCOUNT),
        DataSet("four-word passphrases", "4-word passphrases", "refused",
                passphrases(english, 5)),
        DataSet("generated passphrases", "generated", "refused", generated(SAMPLE)),
        # Shorter than the strong controls: what a stricter policy costs shows here first.
        DataSet("random 10 characters", "random 10", "refused", random_passwords(7, 10, 10)),
        DataSet("random 8 characters", "random 8", "refused", random_passwords(6, 8, 8)),
    ]


def answers(args, passwords):
    """The tool's answer to each password."""
    with tempfile.NamedTemporaryFile("w", encoding="latin-1", newline="\n", delete=False) as f:
        f.write("".join(p + "\n" for p in passwords))
        path = f.name
    try:
        with open(path, "rb") as data:
            result = subprocess.run([TOOL, "check"] + args, stdin=data, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, check=False)
    finally:
        os.unlink(path)
    if result.returncode not in (0, 1):
        sys.exit("recommended_policy: tolvanic check %s failed: %s" %
                 (" ".join(args), result.stderr.decode(errors="replace")))
    lines = result.stdout.decode("ascii").split("\n")[:-1]
    if len(lines) != len(passwords):
        sys.exit("recommended_policy: %d answers for %d passwords" % (len(lines), len(passwords)))
    if "check failed" in lines:
        sys.exit("recommended_policy: the check failed (is the list file there?)")
    return lines


def accepted_count(args, passwords):
    return sum(a == "OK" for a in answers(args, passwords))


class Policy:
    def __init__(self, name, args):
        self.name = name
        self.args = args

    @staticmethod
    def made(name, folder, match=None, list_lines=None):
        """A policy file in `folder`: the defaults with this match length and word list."""
        index = len(os.listdir(folder))
        path = os.path.join(folder, "policy-%d.conf" % index)
        with open(path, "w", encoding="ascii") as f:
            if match is not None:
                f.write("match=%d\n" % match)
            if list_lines is not None:
                list_path = os.path.join(folder, "list-%d.txt" % index)
                with open(list_path, "w", encoding="ascii", newline="\n") as g:
                    g.write("".join(line + "\n" for line in list_lines))
                f.write("wordlist=%s\n" % list_path)
        return Policy(name, ["--policy", path])


def measure(policies, sets, jobs):
    """accepted[policy][set]: how many passwords of the set the policy accepts."""
    work = []
    for p, policy in enumerate(policies):
        for s, data in enumerate(sets):
            step = max(1, -(-len(data.passwords) // jobs))
            for start in range(0, len(data.passwords), step):
                work.append((p, s, policy.args + data.extra, data.passwords[start:start + step]))
    accepted = [[0] * len(sets) for _ in policies]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = {pool.submit(accepted_count, args, chunk): (p, s) for p, s, args, chunk in work}
        for future in concurrent.futures.as_completed(futures):
            p, s = futures[future]
            accepted[p][s] += future.result()
    return accepted


def share(data, accepted):
    count = accepted if data.share == "accepted" else len(data.passwords) - accepted
    return 100.0 * count / len(data.passwords)


def cost_per_check(policy, sets):
    """Microseconds per password of one tool process, on a mixed sample of every set."""
    sample = [p for data in sets for p in data.passwords[:300]]
    start = time.perf_counter()
    answers(policy.args, sample)
    return (time.perf_counter() - start) * 1e6 / len(sample)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2),
                        help="tool processes side by side")
    parser.add_argument("--sweep", action="store_true",
                        help="also other list sizes, forms and match lengths")
    args = parser.parse_args()
    for path in (JOHN, SCOWL):
        if not os.path.exists(path):
            sys.exit("recommended_policy: %s is missing; scripts/setup installs it" % path)
    build_tool()
    entries = builder.source_entries(NPM_DIR)
    sets = data_sets(entries)
    main_policies = [Policy("defaults", ["--defaults"]), Policy("recommended", ["--recommended"])]

    print("| set | share | defaults | recommended |")
    print("|---|---|---:|---:|")
    accepted = measure(main_policies, sets, args.jobs)
    for s, data in enumerate(sets):
        print("| %s | %s | %.2f %% | %.2f %% |" % (data.name, data.share,
                                                  share(data, accepted[0][s]),
                                                  share(data, accepted[1][s])))
    print()
    for policy in main_policies:
        print("%s: %.0f us per password (one process, %d passwords)" %
              (policy.name, cost_per_check(policy, sets), 300 * len(sets)))
    if not args.sweep:
        return

    with tempfile.TemporaryDirectory(prefix="tolvanic-recommended.") as folder:
        pool = entries[:builder.POOL]
        kept = [e for e, a in zip(pool, answers(["--defaults"], pool)) if a == "OK"]
        policies = [Policy("defaults", ["--defaults"]),
                    Policy.made("defaults, match=3", folder, 3),
                    Policy.made("defaults, match=2", folder, 2),
                    Policy.made("entries the defaults accept (%d), match=3" % len(kept), folder,
                                3, [e.lower() for e in kept])]
        for form in ("base", "raw"):
            for size in (1000, 2000, 5000, 10000, 15000, 20000, 21553):
                lines = builder.make_list(entries, form, size)
                if len(lines) < size:
                    continue
                matches = (2, 3, 4) if form == "base" and size in (10000, 21553) else (3, 4)
                for match in matches:
                    policies.append(Policy.made("%s %d, match=%d" % (form, size, match), folder,
                                                match, lines))
        accepted = measure(policies, sets, args.jobs)
    print()
    print("| list, match | " + " | ".join(data.label for data in sets) + " |")
    print("|---|" + "---:|" * len(sets))
    for p, policy in enumerate(policies):
        print("| %s | %s |" % (policy.name, " | ".join("%.2f" % share(data, accepted[p][s])
                                                     for s, data in enumerate(sets))))


if __name__ == "__main__":
    main()
