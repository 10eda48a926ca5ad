#!/usr/bin/env bash
# Binary filter at scale: builds a filter from N random NT digests (default 100 million) and
# reports, for one thread, eight threads and every core, the build's speed and peak memory,
# then the same build within --memory 512M, 128M and 16M (checked to give the same bytes and
# to peak within the table, the memory and the process); the lookup's system calls, lookups
# per second warm and cold (check_filter and the held file), and the false-positive rate on
# passwords that are not in the filter; and the audit of an export of a million accounts. Every file it makes
# is deleted at the end.
#   bench/filter_scale.sh [ENTRIES] [FALSE_POSITIVE_PROBES] [ACCOUNTS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
entries=${1:-100000000}
probes=${2:-1000000}
accounts=${3:-1000000}
build_preset bench >/dev/null
tool=$repo/build/bench/tools/tolvanic
bench=$repo/build/bench/bench/filter_bench
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvanic-filter-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

echo "== generating $entries random digests"
python3 "$repo/bench/random_digests.py" "$entries" "$work/digests.txt"

# build NAME ARGS...: one build, its report, time and peak memory.
build() {
  local name=$1
  shift
  /usr/bin/time -v "$tool" filter build --input nt "$@" "$work/$name.tvk" < "$work/digests.txt" \
    > "$work/$name.out" 2> "$work/$name.time"
  local seconds rss_kb
  seconds=$(awk -F': ' '/Elapsed/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/$name.time")
  rss_kb=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/$name.time")
  echo "$seconds" > "$work/$name.seconds"
  awk -v n="$entries" -v s="$seconds" -v r="$rss_kb" -v name="$name ($*)" 'BEGIN {
    printf "%-34s %7.2f s  %6.2f million entries/s  peak memory %7.1f MB\n", name, s, n / s / 1e6, r * 1024 / 1e6
  }'
}

echo "== builds ($cores cores here)"
build one-thread --threads 1
build eight-threads --threads 8
build all-threads --threads "$cores"
build bounded --threads "$cores" --memory 512M
build bounded-128M --threads "$cores" --memory 128M
build bounded-16M --threads "$cores" --memory 16M
cat "$work/all-threads.out"
size=$(stat -c %s "$work/all-threads.tvk")
# The promise: the table (the file's size) and --memory, and the process itself (measured
# here as the peak of a build of one entry).
printf '0123456789abcdef0123456789abcdef\n' | /usr/bin/time -f %M "$tool" filter build --input nt \
  --threads 1 --memory 16M "$work/one.tvk" > /dev/null 2> "$work/one.time"
base_kb=$(tail -1 "$work/one.time")
for bounded in bounded:512 bounded-128M:128 bounded-16M:16; do
  name=${bounded%%:*} mib=${bounded##*:}
  awk -v f="$size" -v m="$mib" -v b="$base_kb" -v r="$(awk -F': ' '/Maximum resident/ {print $2}' "$work/$name.time")" -v n="$name" 'BEGIN {
    bound = f + m * 1048576 + b * 1024
    printf "%s: peak %.1f MB against the table %.1f MB + --memory %d MiB + the process %.1f MB = %.1f MB (%s)\n",
           n, r * 1024 / 1e6, f / 1e6, m, b * 1024 / 1e6, bound / 1e6, r * 1024 <= bound ? "within" : "OVER"
  }'
done
for name in one-thread eight-threads bounded bounded-128M bounded-16M; do
  cmp -s "$work/all-threads.tvk" "$work/$name.tvk" && same=same || same=DIFFERENT
  echo "$name: $same bytes as all-threads"
done
awk -v one="$(cat "$work/one-thread.seconds")" -v eight="$(cat "$work/eight-threads.seconds")" \
    -v all="$(cat "$work/all-threads.seconds")" -v bounded="$(cat "$work/bounded.seconds")" \
    -v cores="$cores" -v f="$size" 'BEGIN {
  printf "speed-up: %.2fx on 8 threads, %.2fx on %d threads (over one thread)\n", one / eight, one / all, cores
  printf "--memory 512M: %.2fx the time of the in-memory build on the same threads\n", bounded / all
  printf "the file: %.1f MB (the table the build holds beside its --memory)\n", f / 1e6
}'
rm -f "$work/digests.txt" "$work/one-thread.tvk" "$work/eight-threads.tvk" "$work/bounded"*.tvk
mv "$work/all-threads.tvk" "$work/f.tvk"

echo "== system calls of one lookup"
printf 'not a member\n' > "$work/one.txt"
strace -e trace=openat,read,lseek,pread64,fstat,newfstatat,close "$tool" filter lookup \
  "$work/f.tvk" < "$work/one.txt" 2>&1 | sed -n '/f.tvk", O_RDONLY/,/close(3)/p'

echo "== lookups per second"
TOLVANIC_FILTER=$work/f.tvk "$bench" --benchmark_filter='check_filter|held'

echo "== false positives on $probes passwords not in the filter"
python3 -c "
import sys
for i in range($probes): sys.stdout.write('probe password %d\n' % i)" > "$work/probes.txt"
"$tool" filter lookup "$work/f.tvk" < "$work/probes.txt" > "$work/answers.txt" || true
found=$(grep -c '^found$' "$work/answers.txt" || true)
failed=$(grep -c '^check failed$' "$work/answers.txt" || true)
rate=$(awk -F': ' '/expected false-positive rate/ {print $2}' "$work/all-threads.out")
echo "found $found of $probes (check failed: $failed); predicted rate $rate per lookup," \
     "$(awk -v r="$rate" -v p="$probes" 'BEGIN {printf "%.4f", r * p}') expected"

echo "== audit of $accounts accounts"
# Random accounts; one in a hundred shares its password with another, one in a thousand has
# the empty password or still stores an LM hash.
python3 - "$accounts" "$work/export.txt" <<'PY'
import os, sys
count, path = int(sys.argv[1]), sys.argv[2]
no_lm, empty = 'aad3b435b51404eeaad3b435b51404ee', '31d6cfe0d16ae931b73c59d7e0c089c0'
with open(path, 'w') as out:
    shared = os.urandom(16).hex()
    for i in range(count):
        nt = shared if i % 100 == 0 else empty if i % 1000 == 1 else os.urandom(16).hex()
        lm = os.urandom(16).hex() if i % 1000 == 2 else no_lm
        out.write('CORP\\user%d:%d:%s:%s:::\n' % (i, 1000 + i, lm, nt))
PY
audit() {
  local label=$1
  shift
  /usr/bin/time -f "%e s, peak memory %M KB" "$tool" audit "$@" "$work/export.txt" \
    > "$work/audit.out" 2> "$work/audit.time" || true
  echo "audit $label: $(tail -1 "$work/audit.time")"
}
audit "without a filter"
audit "looking every account up in the filter" --filter "$work/f.tvk"
tail -6 "$work/audit.out"
