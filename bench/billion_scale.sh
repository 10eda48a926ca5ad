#!/usr/bin/env bash
# A breach list at the scale users have it: ENTRIES lines "HASH:COUNT" (default a billion)
# made on the fly by breach_lines and read from a pipe, built within --memory MEMORY (default
# 4G: with the table, about 9 GB in all, which a 24 GB machine holds with room to spare), then
# the same stream with --min-count MIN (default 10). For each: time, peak memory, file size,
# and the false-positive rate on PROBES passwords that are not in the list. The filters are
# deleted at the end; the spilled runs (12 bytes an entry) lie beside them meanwhile, so
# TMPDIR needs about 17 bytes an entry free.
#   bench/billion_scale.sh [ENTRIES] [MEMORY] [MIN] [PROBES]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
entries=${1:-1000000000}
memory=${2:-4G}
min=${3:-10}
probes=${4:-1000000}
build_preset bench >/dev/null
tool=$repo/build/bench/tools/tolvanic
lines=$repo/build/bench/bench/breach_lines
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvanic-billion.XXXXXX")
trap 'rm -rf "$work"' EXIT
df -h "$work" | tail -1 | awk '{print "free space where the build works: " $4}'

python3 -c "
import sys
for i in range($probes): sys.stdout.write('probe password %d\n' % i)" > "$work/probes.txt"

# build NAME ARGS...: one build from the pipe, its report, time, peak memory, false positives.
build() {
  local name=$1
  shift
  "$lines" "$entries" | /usr/bin/time -v "$tool" filter build --input nt --memory "$memory" "$@" \
    "$work/$name.tvk" > "$work/$name.out" 2> "$work/$name.time"
  local seconds rss_kb found
  seconds=$(awk -F': ' '/Elapsed/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/$name.time")
  rss_kb=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/$name.time")
  "$tool" filter lookup "$work/$name.tvk" < "$work/probes.txt" > "$work/answers.txt" || true
  found=$(grep -c '^found$' "$work/answers.txt" || true)
  echo "== $name: $entries lines, --memory $memory $*"
  sed 's/^/   /' "$work/$name.out"
  awk -v s="$seconds" -v r="$rss_kb" -v n="$entries" -v f="$found" -v p="$probes" 'BEGIN {
    printf "   %.1f s (%.1f million lines/s), peak memory %.2f GB; false positives %d of %d (%.2g)\n",
           s, n / s / 1e6, r * 1024 / 1e9, f, p, f / p
  }'
  rm -f "$work/$name.tvk"
}
build everything
build common --min-count "$min"
