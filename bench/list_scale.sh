#!/usr/bin/env bash
# Word lists at scale: a list of N lines (default 100 million, about 1 GB) is too big for the
# index's memory limit, so the tool reads it line by line at every check in constant memory;
# a list of a million lines is indexed. Reports, for each, the time and peak memory of
# `tolvanic check` judging a few passwords. Every file it makes is deleted at the end.
#   bench/list_scale.sh [LINES]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
lines=${1:-100000000}
build_preset bench >/dev/null
tool=$repo/build/bench/tools/tolvanic
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvanic-list-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT

write_list() {
  python3 - "$1" "$2" <<'PY'
import sys
count, path = int(sys.argv[1]), sys.argv[2]
with open(path, 'w') as out:
    k = 0
    while k < count:
        n = min(count - k, 1000000)
        out.write(''.join('w%08x\n' % ((i * 2654435761) % 4294967291) for i in range(k, k + n)))
        k += n
PY
}

# Three passwords, each judged against the whole list: none is in it.
printf 'Xk#9vTq2Lm\nQz8$mV4!pL\nR7#kw2XqbN\n' > "$work/passwords.txt"

run() {
  local label=$1 list=$2
  printf 'wordlist=%s\n' "$list" > "$work/policy.conf"
  # A file changed within the last two seconds is indexed again at every check.
  sleep 2.5
  /usr/bin/time -v "$tool" check --policy "$work/policy.conf" < "$work/passwords.txt" \
    > "$work/answers.txt" 2> "$work/time.txt" || true
  local seconds rss
  seconds=$(awk -F': ' '/Elapsed/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time.txt")
  rss=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time.txt")
  echo "$label: 3 checks in $seconds s, peak memory $((rss / 1024)) MB; answers: $(sort "$work/answers.txt" | uniq -c | tr '\n' ' ')"
}

echo "== a list of $lines lines"
write_list "$lines" "$work/big.txt"
ls -l "$work/big.txt" | awk '{printf "%.0f MB\n", $5 / 1e6}'
run "$lines lines (too big to index: read line by line)" "$work/big.txt"
rm -f "$work/big.txt"

echo "== a list of 1000000 lines"
write_list 1000000 "$work/small.txt"
run "1000000 lines (indexed at the first check)" "$work/small.txt"
