#!/usr/bin/env python3
"""COUNT random NT digests, one a line in lower-case hex, written to PATH (a million at a time,
so that a billion take no more memory than a million)."""
import os
import sys

count, path = int(sys.argv[1]), sys.argv[2]
with open(path, 'wb') as out:
    while count > 0:
        n = min(count, 1000000)
        out.write(os.urandom(16 * n).hex('\n', 16).encode() + b'\n')
        count -= n
