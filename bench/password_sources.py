"""What the password benchmarks (recommended_policy.py, dressed_up.py) both draw on: the list
maker's own code, the tool built for benchmarks, a leaked-password list of another source,
random passwords and the generator's passphrases. Each set is made from its seed alone."""

import importlib.machinery
import importlib.util
import os
import random
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
TOOL = os.path.join(REPO, "build", "bench", "tools", "tolvanic")
JOHN = "/usr/share/john/password.lst"
NPM_DIR = os.path.join(REPO, "build", "npm", "common-passwords")


def load_builder():
    """scripts/make-common-list as a module: its choice of lines and its folding."""
    path = os.path.join(REPO, "scripts", "make-common-list")
    loader = importlib.machinery.SourceFileLoader("make_common_list", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def john_list():
    """john-data's list, each line once, in its order, without its comments."""
    out, seen = [], set()
    with open(JOHN, "rb") as f:
        for raw in f:
            line = raw.rstrip(b"\r\n").decode("latin-1")
            if line.startswith("#!comment") or not line or line in seen:
                continue
            seen.add(line)
            out.append(line)
    return out


def random_passwords(seed, shortest, longest, count):
    rng = random.Random(seed)
    alphabet = [chr(c) for c in range(33, 127)]
    return ["".join(rng.choice(alphabet) for _ in range(rng.randint(shortest, longest)))
            for _ in range(count)]


def generated(count):
    result = subprocess.run([TOOL, "generate", "--defaults", "-n", str(count)], check=True,
                            stdout=subprocess.PIPE, text=True)
    return result.stdout.split("\n")[:count]
