#!/usr/bin/env bash
# The audit at scale: an export of ACCOUNTS accounts (default 10 million; one in ten with a
# breached password, one in a hundred sharing one) audited against a filter of BREACHED
# breached NT hashes (default 100 million), timed with its peak memory, without the filter,
# with --json, and against the plain way of finding breached hashes with standard tools
# (`cut -d: -f4 | sort -u | comm -12 - sorted-breach-list`, the list sorted beforehand, out of
# the timing). Every file it makes is deleted at the end.
#   bench/audit_scale.sh [ACCOUNTS] [BREACHED]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
accounts=${1:-10000000}
breached=${2:-100000000}
build_preset bench >/dev/null
tool=$repo/build/bench/tools/tolvanic
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvanic-audit-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== an export of $accounts accounts, $breached breached hashes"
python3 - "$accounts" "$breached" "$work/export.txt" "$work/breached.txt" <<'PY'
import os, sys
accounts, breached, export, listed = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
no_lm = 'aad3b435b51404eeaad3b435b51404ee'
shared = os.urandom(16).hex()
taken = []
with open(export, 'w') as out:
    lines = []
    for i in range(accounts):
        nt = shared if i % 100 == 0 else os.urandom(16).hex()
        if i % 10 == 1:
            taken.append(nt)
        lines.append('CORP\\user%d:%d:%s:%s:::\n' % (i, 1000 + i, no_lm, nt))
        if len(lines) == 100000:
            out.write(''.join(lines))
            lines = []
    out.write(''.join(lines))
with open(listed, 'wb') as out:
    out.write(('\n'.join(taken) + '\n').encode())
    count = breached - len(taken)
    while count > 0:
        n = min(count, 1000000)
        out.write(os.urandom(16 * n).hex('\n', 16).encode() + b'\n')
        count -= n
PY
"$tool" filter build --input nt "$work/f.tvk" < "$work/breached.txt" > /dev/null
LC_ALL=C sort -u -S 2G "$work/breached.txt" -o "$work/sorted.txt"
rm -f "$work/breached.txt"

# timed LABEL COMMAND...: wall time and peak memory of one run.
timed() {
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/out" 2> /dev/null || true
  # The last line: time puts a line about a non-zero exit (the audit's 1: found) before it.
  read -r seconds kb < <(tail -1 "$work/time")
  awk -v l="$label" -v s="$seconds" -v kb="$kb" -v n="$accounts" 'BEGIN {
    printf "%-44s %7.2f s  peak memory %7.1f MB (%.0f bytes an account)\n", l, s, kb / 1024, kb * 1024 / n
  }'
  echo "$seconds" > "$work/$label.seconds"
}
echo "== timings"
timed naive bash -c "LC_ALL=C cut -d: -f4 '$work/export.txt' | LC_ALL=C sort -u -S 2G | LC_ALL=C comm -12 - '$work/sorted.txt' | wc -l"
echo "   breached hashes found the plain way: $(cat "$work/out")"
# The build writes its file past the page cache: the first audit reads the filter from the disk.
timed audit-cold "$tool" audit --filter "$work/f.tvk" "$work/export.txt"
timed audit "$tool" audit --filter "$work/f.tvk" "$work/export.txt"
grep '^in the filter' "$work/out" | sed 's/^/   /'
timed audit-no-filter "$tool" audit "$work/export.txt"
timed audit-json "$tool" audit --json --filter "$work/f.tvk" "$work/export.txt"
awk -v a="$(cat "$work/audit.seconds")" -v c="$(cat "$work/naive.seconds")" \
    -v cold="$(cat "$work/audit-cold.seconds")" 'BEGIN {
  printf "audit --filter: %.2fx faster than cut | sort -u | comm (both from the page cache); %.2fx with the filter read from the disk\n", c / a, c / cold
}'
