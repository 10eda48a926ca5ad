#!/usr/bin/env python3
"""Measures how many dressed-up passwords a policy accepts when their base words are in no list
we ship, and how many strong passwords it refuses. Run on request; never part of the tests.

    bench/dressed_up.py [--set held-out|tuning|both] [--jobs N] [--peers] [--policy NAME=ARGS]...

A dressed-up password is a word that its user knows, dressed the way a complexity rule makes
people dress it: a capital, a year, digits, a symbol at either end, look-alikes (`L1v3rpool`),
two words joined (`MondayChiefs`), a word said twice, a keyboard walk; 12 to 16 characters
long, one password a word. The base words come in families, and every family exists twice,
from different sources and seeds:

  - held-out: what the figures in README are taken from, never looked at while the rule and
    its numbers were chosen. Leaked passwords (letters-only entries of the ranked source of our
    common list, from rank POOL + 1 on and at odd places there), English words from WordNet
    (Debian `wordnet-base`), first and last names from Debian `libdata-faker-perl`, German and
    Spanish words (`wngerman`, `wspanish`) and a hand-picked list of topical words (teams,
    months, brands, places, work words).
  - tuning: the same families from other sources: the ranked source's entries from rank POOL + 1
    at even places, English words of scowl's lists, scowl's proper names, French and Italian
    words (`wfrench`, `witalian`) and another hand-picked topical list.

Every base word whose folded form is a line of the shipped common list or a word of the
built-in word table is dropped: the families measure words that no list has seen.

Controls, the same in both sets: random passwords of 12 to 16 printable characters and of 10,
four-word passphrases of a diceware-sized list (7,776 words of 3 to 8 letters from scowl)
joined by blanks, `tolvanic generate --defaults` passphrases, and leaked passwords themselves
(john-data's list and the ranked source's held-out entries).

Policies: the built-in defaults and the recommended policy of the bench build's tool, plus any
`--policy NAME=ARGS` (tool arguments, e.g. `--policy "p40=--policy /tmp/p.conf"`). With
--peers also zxcvbn and zxcvbn-ts (npm, installed into a temporary folder, scores 3 and 4),
libzxcvbn (Debian `libzxcvbn-dev`, its entropy against 10^10 guesses, as zxcvbn's score 4),
libpwquality (`pwscore`, its defaults) and cracklib (`cracklib-check`), all run as black boxes.
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

from password_sources import JOHN, NPM_DIR, REPO, TOOL, generated, john_list, load_builder
import password_sources

COMMON_LIST = os.path.join(REPO, "resources", "common-passwords", "tolvanic-common.txt")
WORD_TABLE = os.path.join(REPO, "engine", "word_table.cpp")
SCOWL = "/usr/share/dict/scowl"
WORDNET = "/usr/share/wordnet"
FAKER_NAMES = "/usr/share/perl5/Data/Faker/Name.pm"
GERMAN = "/usr/share/dict/ngerman"
SPANISH = "/usr/share/dict/spanish"
FRENCH = "/usr/share/dict/french"
ITALIAN = "/usr/share/dict/italian"

SAMPLE = 2000  # passwords per family and per control


builder = load_builder()

# Hand-picked topical words. The two lists share no word; the held-out one was written before
# any rule was tuned and is not looked at while tuning.
TOPICAL_TUNING = """
arsenal chelsea everton fulham celtic rangers ajax porto benfica napoli lazio juventus
lakers celtics knicks bulls packers steelers raiders broncos cowboys patriots yankees
redsox mets cubs dodgers astros penguins bruins flyers
january february march april august october november december
spring summer autumn winter monday tuesday friday saturday sunday
toyota honda nissan subaru porsche ferrari audi volvo tesla jaguar
google amazon apple samsung nokia adidas nike puma gucci prada
london paris berlin madrid rome vienna dublin boston chicago denver
manager finance payroll support service network server office company welcome
christmas easter halloween birthday holiday vacation weekend
""".split()

TOPICAL_HELD_OUT = """
liverpool tottenham newcastle villa leeds wolves brighton barcelona bayern dortmund
schalke milan inter roma marseille lyon galatasaray feyenoord
chiefs eagles giants jets bears lions vikings saints falcons panthers seahawks rams chargers
bengals browns ravens titans texans colts jaguars dolphins bills warriors rockets spurs heat
nets suns clippers mavericks yankee orioles mariners rays twins royals phillies braves
june july september wednesday thursday sundays mondays fridays
ford chevy dodge mazda lexus kia hyundai renault peugeot fiat bmw mercedes
microsoft oracle cisco intel dell lenovo siemens philips sony canon
tokyo sydney toronto miami dallas houston seattle atlanta phoenix oslo
employee welcome summer spring reception accounts billing sales marketing helpdesk
password admin letmein thanksgiving newyear valentine
""".split()


# --- sources --------------------------------------------------------------------------------

def letters(word, shortest=4, longest=10):
    return word.isascii() and word.isalpha() and shortest <= len(word) <= longest


def read_lines(path, encoding="latin-1"):
    with open(path, "rb") as f:
        return [raw.rstrip(b"\r\n").decode(encoding, "replace") for raw in f]


def scowl(names):
    words = []
    for name in names:
        words += [w.strip() for w in read_lines(os.path.join(SCOWL, name))]
    return words


def wordnet_words():
    words = []
    for part in ("noun", "adj", "verb", "adv"):
        for line in read_lines(os.path.join(WORDNET, "index." + part)):
            if line and not line.startswith(" "):
                words.append(line.split(" ", 1)[0])
    return words


def faker_names():
    text = open(FAKER_NAMES, encoding="latin-1").read()
    names = []
    for kind in ("first_name", "last_name"):
        m = re.search(kind + r"\s*=>\s*\[qw\((.*?)\)\]", text, re.S)
        if m is None:
            sys.exit("dressed_up: no %s list in %s" % (kind, FAKER_NAMES))
        names += m.group(1).split()
    return names


def shipped_folded():
    """Folded forms of every line of every list we ship: the common list and the word table."""
    folded = {builder.fold(l) for l in read_lines(COMMON_LIST) if l}
    for entry in re.findall(r"\{((?:'[^']',?|0,?)+)\}", open(WORD_TABLE).read()):
        folded.add(builder.fold("".join(re.findall(r"'([^'])'", entry))))
    return folded


def unseen(words, shipped):
    out = set()
    for w in words:
        if letters(w):
            w = w.lower()
            if builder.fold(w) not in shipped:
                out.add(w)
    return sorted(out)


# --- dressing -------------------------------------------------------------------------------

SYMBOLS = "!@#$%&*?."
LEET = {"a": "@4", "e": "3", "i": "1!", "o": "0", "s": "$5", "t": "7", "l": "1", "g": "9"}
WALKS = ["qwerty", "asdf", "zxcv", "qaz", "wsx", "1qaz", "asdfgh", "123qwe", "qwe", "zaq1"]


def digits(rng):
    return rng.choice(["1", "12", "123", "1234", "12345", "01", "007", "69", "99", "11", "21",
                       "22", "23", "24", str(rng.randrange(10)), "%02d" % rng.randrange(100),
                       "%03d" % rng.randrange(1000), "%04d" % rng.randrange(10000)])


def year(rng):
    return str(rng.randrange(1950, 2031))


def date(rng):
    d, m = rng.randrange(1, 29), rng.randrange(1, 13)
    return rng.choice(["%02d%02d" % (d, m), "%02d%02d" % (m, d), "%02d%02d%02d" % (d, m, rng.randrange(100))])


def symbol(rng):
    return rng.choice(SYMBOLS)


def symbols(rng):
    return symbol(rng) + rng.choice(["", "", symbol(rng), "!"])


def capital(word, rng):
    return rng.choice([word.capitalize()] * 6 + [word.upper(), word, word[:-1] + word[-1].upper()])


def leet(word, rng):
    chars = list(word)
    places = [k for k, c in enumerate(chars) if c in LEET]
    rng.shuffle(places)
    for k in places[:rng.choice([1, 2, 3, len(places)])]:
        chars[k] = rng.choice(LEET[chars[k]])
    out = "".join(chars)
    return out[0].upper() + out[1:] if rng.random() < 0.7 else out


SHAPES = [
    ("word+year+symbols", lambda w, o, r: capital(w, r) + year(r) + symbols(r)),
    ("word+digits+symbol", lambda w, o, r: capital(w, r) + digits(r) + symbol(r)),
    ("word+symbol+digits", lambda w, o, r: capital(w, r) + symbol(r) + r.choice([digits(r), year(r)])),
    ("leet+digits+symbol", lambda w, o, r: leet(w, r) + r.choice([digits(r), year(r)]) + symbol(r)),
    ("leet+symbol+year+symbol", lambda w, o, r: leet(w, r) + symbol(r) + year(r) + symbol(r)),
    ("symbol+word+digits+symbol", lambda w, o, r: symbol(r) + capital(w, r) + digits(r) + symbol(r)),
    ("symbol+word+year", lambda w, o, r: symbols(r) + capital(w, r) + year(r)),
    ("two words joined", lambda w, o, r: capital(w, r) + capital(o, r) + r.choice(["", symbol(r), digits(r), digits(r) + symbol(r)])),
    ("word+date", lambda w, o, r: capital(w, r) + date(r) + r.choice(["", symbol(r)])),
    ("word twice", lambda w, o, r: capital(w, r) + w + r.choice(["", "1", "!", digits(r) + symbol(r)])),
    ("word+walk", lambda w, o, r: r.choice([capital(w, r) + r.choice(WALKS), r.choice(WALKS) + capital(w, r)]) + r.choice(["", "!", "1", digits(r) + symbol(r)])),
]


def dress(words, seed):
    """One 12-16-character password a word, a shape drawn for each; None when none fits."""
    rng = random.Random(seed)
    if len(words) > SAMPLE:
        words = rng.sample(words, SAMPLE)
    out = []
    for w in words:
        for _ in range(20):
            shape, make = rng.choice(SHAPES)
            p = make(w, rng.choice(words), rng)
            if 12 <= len(p) <= 16:
                out.append((shape, p))
                break
    return out


def random_passwords(seed, shortest, longest):
    return password_sources.random_passwords(seed, shortest, longest, SAMPLE)


def diceware(seed):
    rng = random.Random(seed)
    common = sorted({w.lower() for w in scowl(["english-words.10", "english-words.20", "english-words.35"])
                     if letters(w, 3, 8)})
    words = sorted(random.Random(7776).sample(common, 7776))
    return [" ".join(rng.choice(words) for _ in range(4)) for _ in range(SAMPLE)]


class DataSet:
    def __init__(self, name, share, passwords, shapes=None):
        self.name = name
        self.share = share  # "accepted" (lower is better) or "refused" (lower is better)
        self.passwords = passwords
        self.shapes = shapes


def family(name, words, seed):
    pairs = dress(words, seed)
    return DataSet("%s (%d words)" % (name, len(words)), "accepted", [p for _, p in pairs],
                   [s for s, _ in pairs])


def families(which, entries, shipped):
    held = [e for e in entries[builder.POOL:]]
    if which == "held-out":
        leaked = unseen(held[1::2], shipped)
        return [family("leaked, held out", leaked, 101),
                family("WordNet words", unseen(wordnet_words(), shipped), 102),
                family("names", unseen(faker_names(), shipped), 103),
                family("German and Spanish words",
                       unseen(read_lines(GERMAN) + read_lines(SPANISH), shipped), 104),
                family("topical words", unseen(TOPICAL_HELD_OUT, shipped), 105)]
    leaked = unseen(held[0::2], shipped)
    return [family("leaked, tuning", leaked, 201),
            family("scowl words", unseen(scowl(["english-words.35", "english-words.40",
                                                "english-words.50"]), shipped), 202),
            family("scowl names", unseen(scowl(["english-proper-names.35",
                                                "english-proper-names.50"]), shipped), 203),
            family("French and Italian words",
                   unseen(read_lines(FRENCH) + read_lines(ITALIAN), shipped), 204),
            family("topical words, tuning", unseen(TOPICAL_TUNING, shipped), 205)]


def controls(entries):
    return [DataSet("random 12-16 characters", "refused", random_passwords(4, 12, 16)),
            DataSet("random 10 characters", "refused", random_passwords(7, 10, 10)),
            DataSet("diceware, four words", "refused", diceware(5)),
            DataSet("tolvanic generate", "refused", generated(SAMPLE)),
            DataSet("leaked: john-data", "accepted", john_list()),
            DataSet("leaked: ranked source", "accepted", entries[:builder.POOL])]


# --- judges ---------------------------------------------------------------------------------

def run_lines(command, passwords, cwd=None):
    data = "".join(p + "\n" for p in passwords).encode("latin-1")
    result = subprocess.run(command, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            cwd=cwd, check=False)
    return result


def tool_accepts(args, passwords):
    result = run_lines([TOOL, "check"] + args, passwords)
    if result.returncode not in (0, 1):
        sys.exit("dressed_up: tolvanic check %s failed: %s" % (" ".join(args), result.stderr.decode()))
    lines = result.stdout.decode("ascii").split("\n")[:-1]
    if len(lines) != len(passwords) or "check failed" in lines:
        sys.exit("dressed_up: tolvanic check %s: bad answers" % " ".join(args))
    return [a == "OK" for a in lines]


NODE_PEER = r"""
const lines = require('fs').readFileSync(0, 'latin1').split('\n'); lines.pop();
let judge;
if (process.argv[2] === 'ts') {
  const core = require('@zxcvbn-ts/core'), common = require('@zxcvbn-ts/language-common'),
        en = require('@zxcvbn-ts/language-en');
  core.zxcvbnOptions.setOptions({graphs: common.adjacencyGraphs,
      dictionary: {...common.dictionary, ...en.dictionary}});
  judge = p => core.zxcvbn(p).score;
} else {
  const z = require('zxcvbn'); judge = p => z(p).score;
}
process.stdout.write(lines.map(judge).join('\n') + '\n');
"""

C_PEER = r"""
#include <stdio.h>
#include <string.h>
#include <zxcvbn.h>
int main(void) {
    char line[512];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = 0;
        printf("%.3f\n", ZxcvbnMatch(line, NULL, NULL));
    }
    return 0;
}
"""


class Peers:
    """The other checkers, installed into a temporary folder and run as black boxes."""

    def __init__(self, folder):
        self.folder = folder
        self.judges = []
        if shutil.which("npm") and shutil.which("node"):
            subprocess.run(["npm", "init", "-y"], cwd=folder, stdout=subprocess.DEVNULL, check=True)
            r = subprocess.run(["npm", "install", "--ignore-scripts", "--no-audit", "--no-fund",
                                "zxcvbn@4.4.2", "@zxcvbn-ts/core@3", "@zxcvbn-ts/language-common@3",
                                "@zxcvbn-ts/language-en@3"], cwd=folder,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if r.returncode == 0:
                with open(os.path.join(folder, "peer.js"), "w") as f:
                    f.write(NODE_PEER)
                for score in (3, 4):
                    self.judges.append(("zxcvbn %d" % score, self.node("js", score)))
                    self.judges.append(("zxcvbn-ts %d" % score, self.node("ts", score)))
        if os.path.exists("/usr/include/zxcvbn.h"):
            source = os.path.join(folder, "peer.c")
            with open(source, "w") as f:
                f.write(C_PEER)
            binary = os.path.join(folder, "libzxcvbn-peer")
            if subprocess.run(["cc", "-O2", "-o", binary, source, "-lzxcvbn", "-lm"]).returncode == 0:
                # 10^10 guesses, zxcvbn's line for its score 4.
                self.judges.append(("libzxcvbn", lambda ps: [float(x) >= 33.22 for x in
                                                            run_lines([binary], ps).stdout.split()]))
        if shutil.which("pwscore"):
            self.judges.append(("libpwquality", self.each(["pwscore"])))
        if shutil.which("cracklib-check"):
            self.judges.append(("cracklib", lambda ps: [l.endswith(b": OK") for l in
                                                       run_lines(["cracklib-check"], ps).stdout.split(b"\n")[:len(ps)]]))

    def node(self, kind, score):
        def judge(passwords):
            out = run_lines(["node", "peer.js", kind], passwords, cwd=self.folder).stdout.split()
            return [int(s) >= score for s in out]
        return judge

    @staticmethod
    def each(command):
        def judge(passwords):
            # pwscore reads one password and exits 0 when it passes.
            return [subprocess.run(command, input=(p + "\n").encode("latin-1"),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
                    for p in passwords]
        return judge


# --- measuring ------------------------------------------------------------------------------

def chunks(items, jobs):
    step = max(1, -(-len(items) // jobs))
    return [items[k:k + step] for k in range(0, len(items), step)]


def judge_all(judge, passwords, pool, jobs):
    parts = list(pool.map(judge, chunks(passwords, jobs)))
    return [a for part in parts for a in part]


def share(data, accepted):
    count = sum(accepted) if data.share == "accepted" else len(accepted) - sum(accepted)
    return 100.0 * count / max(1, len(accepted))


def cost_per_check(args, passwords):
    start = time.perf_counter()
    tool_accepts(args, passwords)
    return (time.perf_counter() - start) * 1e6 / len(passwords)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--set", choices=("held-out", "tuning", "both"), default="held-out")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--peers", action="store_true", help="also zxcvbn, libzxcvbn, ...")
    parser.add_argument("--policy", action="append", default=[], metavar="NAME=ARGS")
    parser.add_argument("--shapes", action="store_true", help="also accepted share per shape")
    parser.add_argument("--show", type=int, default=0, metavar="N",
                        help="print N accepted passwords of each family (tuning sets only)")
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if not args.no_build:
        subprocess.run(["cmake", "--preset", "bench", "-S", REPO], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "bench", "--target", "tolvanic"], check=True,
                       stdout=subprocess.DEVNULL)
    for path in (JOHN, SCOWL, WORDNET, FAKER_NAMES, GERMAN, SPANISH, FRENCH, ITALIAN):
        if not os.path.exists(path):
            sys.exit("dressed_up: %s is missing; scripts/setup installs it" % path)
    entries = builder.source_entries(NPM_DIR)
    shipped = shipped_folded()
    which = ["held-out", "tuning"] if args.set == "both" else [args.set]
    sets = []
    for w in which:
        sets += families(w, entries, shipped)
    sets += controls(entries)

    policies = [("defaults", ["--defaults"]), ("recommended", ["--recommended"])]
    for given in args.policy:
        name, _, rest = given.partition("=")
        policies.append((name, rest.split()))
    judges = [(name, (lambda a: lambda ps: tool_accepts(a, ps))(a)) for name, a in policies]
    folder = tempfile.mkdtemp(prefix="tolvanic-dressed.")
    try:
        if args.peers:
            judges += Peers(folder).judges
        results = {}
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for name, judge in judges:
                for data in sets:
                    results[name, data.name] = judge_all(judge, data.passwords, pool, args.jobs)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    names = [n for n, _ in judges]
    print("| set | share | " + " | ".join(names) + " |")
    print("|---|---|" + "---:|" * len(names))
    for data in sets:
        print("| %s | %s | %s |" % (data.name, data.share, " | ".join(
            "%.2f %%" % share(data, results[n, data.name]) for n in names)))
    if args.shapes:
        print()
        print("| shape | " + " | ".join(names) + " |")
        print("|---|" + "---:|" * len(names))
        for shape, _ in SHAPES:
            cells = []
            for n in names:
                hits = [a for data in sets if data.shapes for s, a in
                        zip(data.shapes, results[n, data.name]) if s == shape]
                cells.append("%.1f %%" % (100.0 * sum(hits) / max(1, len(hits))))
            print("| %s | %s |" % (shape, " | ".join(cells)))
    if args.show and args.set == "tuning":
        for data in sets:
            for n, _ in policies[-1:]:
                shown = [p for p, a in zip(data.passwords, results[n, data.name])
                         if (a if data.share == "accepted" else not a)][:args.show]
                print("%s, %s: %s" % (data.name, n, " ".join(shown)))
    print()
    sample = [p for data in sets for p in data.passwords[:200]]
    for name, a in policies:
        print("%s: %.1f us per password (one process, %d passwords)" %
              (name, cost_per_check(a, sample), len(sample)))


if __name__ == "__main__":
    main()
