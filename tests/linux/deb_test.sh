#!/usr/bin/env bash
# The Debian package, as CPack makes it from the build: clean under lintian, installed with dpkg
# into a root of its own (its own database, nothing of the system's touched), where the tool
# runs from the files that landed and finds its shipped list; then removed without a trace.
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/tolvanic_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no tolvanic_<version>_amd64.deb: ${debs[*]}"
deb=${debs[0]}
echo "ok:     built $(basename "$deb")"

# Errors and warnings fail (an information tag does not).
lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian reports errors or warnings"
echo "ok:     lintian reports no error or warning"

root=$work/root
admin=$work/admin
mkdir -p "$root" "$admin/info" "$admin/updates"
touch "$admin/status"
# The libraries it depends on are the system's, not in this root's database.
dpkg --instdir="$root" --admindir="$admin" --force-depends --no-triggers -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i"; }
for file in usr/bin/tolvanic usr/share/tolvanic/tolvanic-common.txt usr/share/man/man1/tolvanic.1.gz \
            usr/share/man/man5/tolvanic.conf.5.gz usr/share/bash-completion/completions/tolvanic \
            usr/share/doc/tolvanic/examples/tolvanic.conf usr/share/doc/tolvanic/copyright \
            usr/share/doc/tolvanic/changelog.gz; do
  [ -f "$root/$file" ] || fail "$file did not land"
done
echo "ok:     the files landed"
tool=$root/usr/bin/tolvanic
[ -x "$tool" ] || fail "the tool is not executable"

# It runs from there and finds the list it was shipped with beside it.
policy=$("$tool" policy --recommended) || fail "tolvanic policy --recommended"
grep -qxF "wordlist=$root/usr/share/tolvanic/tolvanic-common.txt" <<<"$policy" ||
  fail "the recommended policy does not name the installed list: $policy"
status=0
answer=$(printf 'Welcome@123\n' | "$tool" check --recommended) || status=$?
[ "$status" -eq 1 ] && [ "$answer" = "based on a word list entry" ] ||
  fail "check --recommended of a common password: exit $status, \"$answer\""
status=0
answer=$(printf 'correct-horse-battery-staple-9\n' | "$tool" check --recommended) || status=$?
[ "$status" -eq 0 ] && [ "$answer" = "OK" ] || fail "check of a long passphrase: exit $status, \"$answer\""
echo "ok:     the installed tool judges by its installed list"
# The example loads (its word list is where the package puts it, not in this root: 3 at most).
status=0
"$tool" policy --policy "$root/usr/share/doc/tolvanic/examples/tolvanic.conf" >/dev/null 2>"$work/example.err" || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 3 ] || { cat "$work/example.err"; fail "the example policy does not load"; }
for page in man1/tolvanic.1.gz man5/tolvanic.conf.5.gz; do
  out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$root/usr/share/man/$page" 2>&1 >/dev/null) || fail "man $page"
  [ -z "$out" ] || fail "man $page: $out"
done
echo "ok:     the example loads, the pages render"

dpkg --instdir="$root" --admindir="$admin" --force-depends --no-triggers -r tolvanic >>"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -r"; }
left=$(find "$root" -type f)
[ -z "$left" ] || fail "files left after removal: $left"
echo "ok:     removed, nothing left"
