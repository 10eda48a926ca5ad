#!/usr/bin/env bash
# The bounded filter build against the in-memory one: ENTRIES random NT digests (default 100
# million) built on one thread, eight and every core, in memory, within --memory 512M and
# within --memory 128M, the three in turn ROUNDS times (default 3), so that a machine whose
# speed drifts slows all three alike. Prints each build's median wall time and peak memory,
# the medians of the ratios round by round, and the runs spilled; checks that every build
# gave the same bytes. Every file it makes is deleted at the end.
#   bench/bounded_build.sh [ENTRIES] [ROUNDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
entries=${1:-100000000}
rounds=${2:-3}
build_preset bench >/dev/null
tool=$repo/build/bench/tools/tolvanic
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvanic-bounded-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

echo "== generating $entries random digests"
python3 "$repo/bench/random_digests.py" "$entries" "$work/digests.txt"

median() { sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "== load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for threads in 1 8 "$cores"; do
  : > "$work/times"
  for round in $(seq "$rounds"); do
    for memory in in-memory 512M 128M; do
      args=(--threads "$threads")
      [ "$memory" = in-memory ] || args+=(--memory "$memory")
      /usr/bin/time -f "%e %M" -o "$work/time" "$tool" filter build --input nt "${args[@]}" \
        "$work/$memory.tvk" < "$work/digests.txt" > "$work/$memory.out"
      read -r seconds kb < "$work/time"
      echo "$round $memory $seconds $kb" >> "$work/times"
    done
    cmp -s "$work/in-memory.tvk" "$work/512M.tvk" && cmp -s "$work/in-memory.tvk" "$work/128M.tvk" ||
      echo "   DIFFERENT bytes on $threads threads, round $round"
  done
  for memory in in-memory 512M 128M; do
    awk -v m="$memory" '$2 == m {print $3}' "$work/times" | median > "$work/m"
    awk -v m="$memory" '$2 == m {print $4}' "$work/times" | median > "$work/k"
    printf '%2s threads, %-9s median %6.2f s, peak memory %7.1f MB, runs spilled: %s\n' "$threads" "$memory" \
      "$(cat "$work/m")" "$(awk '{print $1 / 1024}' "$work/k")" \
      "$(sed -n 's/.*spilled to temporary files: //p' "$work/$memory.out")"
  done
  ratio() {  # the median over rounds of A's time over B's
    awk -v a="$1" -v b="$2" '$2 == a {x[$1] = $3} $2 == b {y[$1] = $3} END {for (r in x) print x[r] / y[r]}' \
      "$work/times" | median
  }
  printf '%2s threads: 512M / in memory %.2f, 512M / 128M %.2f (medians of the rounds'"'"' ratios)\n' \
    "$threads" "$(ratio 512M in-memory)" "$(ratio 512M 128M)"
done
echo "== load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
