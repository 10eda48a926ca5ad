#!/usr/bin/env bash
# Binary filter at scale: builds a filter from N random NT digests (default 100 million) and
# reports build throughput and peak memory against the budget, the lookup's system calls,
# lookups per second warm and cold, and the false-positive rate on a million passwords that
# are not in the filter. Every file it makes is deleted at the end.
#   bench/filter_scale.sh [ENTRIES] [FALSE_POSITIVE_PROBES]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
entries=${1:-100000000}
probes=${2:-1000000}
build_preset bench >/dev/null
tool=$repo/build/bench/tools/tolvanic
bench=$repo/build/bench/bench/filter_bench
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvanic-filter-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== generating $entries random digests"
python3 - "$entries" "$work/digests.txt" <<'PY'
import os, sys
count, path = int(sys.argv[1]), sys.argv[2]
with open(path, 'wb') as out:
    while count > 0:
        n = min(count, 1000000)
        out.write(os.urandom(16 * n).hex('\n', 16).encode() + b'\n')
        count -= n
PY

echo "== build (one thread)"
/usr/bin/time -v "$tool" filter build --input nt "$work/f.tvk" < "$work/digests.txt" \
  > "$work/build.out" 2> "$work/build.time"
rm -f "$work/digests.txt"
cat "$work/build.out"
seconds=$(awk -F': ' '/Elapsed/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/build.time")
rss_kb=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/build.time")
size=$(stat -c %s "$work/f.tvk")
awk -v n="$entries" -v s="$seconds" -v r="$rss_kb" -v f="$size" 'BEGIN {
  budget = f + 12 * n
  printf "time %.2f s: %.2f million entries/s\n", s, n / s / 1e6
  printf "peak memory %.1f MB; budget (file + 12 B/entry) %.1f MB; over by %.1f MB\n",
         r * 1024 / 1e6, budget / 1e6, (r * 1024 - budget) / 1e6
  printf "memory at one billion entries: 12 B x 1e9 + 16 B x 1e9 / (4 x 0.951) = %.1f GB\n",
         (12e9 + 16e9 / (4 * 0.951)) / 1e9
}'

echo "== system calls of one lookup"
printf 'not a member\n' > "$work/one.txt"
strace -e trace=openat,read,lseek,pread64,fstat,newfstatat,close "$tool" filter lookup \
  "$work/f.tvk" < "$work/one.txt" 2>&1 | sed -n '/f.tvk", O_RDONLY/,/close(3)/p'

echo "== lookups per second"
TOLVANIC_FILTER=$work/f.tvk "$bench" --benchmark_filter='check_filter'

echo "== false positives on $probes passwords not in the filter"
python3 -c "
import sys
for i in range($probes): sys.stdout.write('probe password %d\n' % i)" > "$work/probes.txt"
"$tool" filter lookup "$work/f.tvk" < "$work/probes.txt" > "$work/answers.txt" || true
found=$(grep -c '^found$' "$work/answers.txt" || true)
failed=$(grep -c '^check failed$' "$work/answers.txt" || true)
rate=$(awk -F': ' '/expected false-positive rate/ {print $2}' "$work/build.out")
echo "found $found of $probes (check failed: $failed); predicted rate $rate per lookup," \
     "$(awk -v r="$rate" -v p="$probes" 'BEGIN {printf "%.4f", r * p}') expected"
