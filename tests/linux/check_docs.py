#!/usr/bin/env python3
"""The manual pages and the bash completion against what the tool and the policy parser know.

Fails when a command or option that `tolvanic ... --help` lists is missing from tolvanic(1) or
from the completion, when an option word that the parser reads (engine/params.cpp) is missing
from tolvanic.conf(5), and when a page does not render cleanly with man.

    check_docs.py TOOL PARAMS_CPP MAN1 MAN5 COMPLETION
"""

import os
import re
import subprocess
import sys


def help_text(tool, words):
    result = subprocess.run([tool, *words, "--help"], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise SystemExit("FAILED: %s --help exits %d" % (" ".join([tool, *words]), result.returncode))
    return result.stdout


def commands(tool, words=()):
    """Every command path, with the options its help lists."""
    text = help_text(tool, list(words))
    found = {tuple(words): set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*|-[a-z])\b", section(text, "Options:")))}
    for name in re.findall(r"^  ([a-z][a-z-]*) ", section(text, "Subcommands:"), re.M):
        found.update(commands(tool, (*words, name)))
    return found


def section(text, title):
    """The lines of a help section, up to the next blank line."""
    at = text.find("\n" + title + "\n")
    if at < 0:
        return ""
    body = text[at + len(title) + 2:]
    end = body.find("\n\n")
    return body if end < 0 else body[:end]


def policy_words(params_cpp):
    with open(params_cpp, encoding="utf-8") as f:
        source = f.read()
    words = set(re.findall(r'after_prefix\(option, "([a-z_-]+=?)"\)', source))
    words |= set(re.findall(r'std::strcmp\(option, "([a-z_-]+)"\)', source))
    words |= set(re.findall(r'PathKeyword\{"([a-z_-]+=)"', source))
    return words


def main():
    tool, params_cpp, man1, man5, completion = sys.argv[1:6]
    failures = []

    def expect(condition, finding):
        print(("ok:     " if condition else "FAILED: ") + finding)
        if not condition:
            failures.append(finding)

    with open(man1 + ".md", encoding="utf-8") as f:
        page1 = f.read().replace("\\-", "-")
    with open(man5 + ".md", encoding="utf-8") as f:
        page5 = f.read().replace("\\-", "-")
    with open(completion, encoding="utf-8") as f:
        completer = f.read()

    for path, options in sorted(commands(tool).items()):
        if path:
            name = " ".join(path)
            expect(re.search(r"\*\*tolvanic %s\*\*|^## %s\b" % (re.escape(name), re.escape(name)), page1, re.M)
                   is not None, "tolvanic(1) has the command %s" % name)
            expect(re.search(r"(^|[\s\"(|])%s([\s\")|*]|$)" % re.escape(path[-1]), completer) is not None,
                   "the completion offers %s" % name)
        for option in sorted(options):
            where = " ".join(("tolvanic",) + path)
            expect("**%s**" % option in page1, "tolvanic(1) has %s of %s" % (option, where))
            if option != "-h":
                expect(re.search(r"(^|[\s\"(|])%s([\s\")|]|$)" % re.escape(option), completer) is not None,
                       "the completion offers %s of %s" % (option, where))

    words = policy_words(params_cpp)
    expect(len(words) >= 15, "the parser's option words are found (%d)" % len(words))
    for word in sorted(words):
        expect("**%s" % word in page5, "tolvanic.conf(5) has the option word %s" % word)

    for page in (man1, man5):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        rendered = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True, env=env,
                                  check=False)
        expect(rendered.returncode == 0 and not rendered.stderr.strip(),
               "%s renders without warnings%s" % (os.path.basename(page),
                                                  ": " + rendered.stderr.strip() if rendered.stderr.strip() else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
