#!/usr/bin/env bash
# The bash completion of tolvanic, as bash-completion loads it: what it offers after each of a
# table of command lines. Works in a temporary folder of its own.
#   completion_test.sh COMPLETION
set -uo pipefail
source /usr/share/bash-completion/bash_completion
source "$1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch policy.conf known.tvk

# offers "LINE" WORD...: completing LINE (its last word, possibly empty, is completed) offers
# every WORD.
failures=0
offers() {
  local line=$1
  shift
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _tolvanic tolvanic "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local offered=" ${COMPREPLY[*]} " word
  for word in "$@"; do
    if [[ $offered != *" $word "* ]]; then
      echo "FAILED: \"$line\" offers no $word (offers:$offered)"
      failures=$((failures + 1))
      return
    fi
  done
  echo "ok:     \"$line\" offers $*"
}
# nothing "LINE": completing LINE offers nothing.
nothing() {
  offers "$1"
  if [ ${#COMPREPLY[@]} -ne 0 ]; then
    echo "FAILED: \"$1\" offers ${COMPREPLY[*]}"
    failures=$((failures + 1))
  fi
}

offers "tolvanic " policy check generate filter audit samba-check
offers "tolvanic fi" filter
offers "tolvanic filter " build lookup info
offers "tolvanic check --" --policy --defaults --recommended --user --personal --with-old --help
offers "tolvanic policy --" --sources --fingerprint --recommended
offers "tolvanic generate -" -n --count --bits
offers "tolvanic generate --defaults --bi" --bits
offers "tolvanic filter build --input " plain nt md4
offers "tolvanic filter build --hash-type " 1 2
offers "tolvanic filter build --" --memory --threads --progress --bucket-capacity --threshold
offers "tolvanic filter info --" --scan
offers "tolvanic policy --policy po" policy.conf
offers "tolvanic audit --filter kn" known.tvk
offers "tolvanic filter lookup kn" known.tvk
offers "tolvanic samba-check --" --policy --defaults --recommended
# A file after --from; the command is still known after the option and its value.
offers "tolvanic check --from po" policy.conf
offers "tolvanic check --from policy.conf --w" --with-old
offers "tolvanic filter build --from policy.conf --min-count 2 --thr" --threads --threshold
# A password or a name is never completed from anything.
nothing "tolvanic check --user "
nothing "tolvanic check --personal "
exit $((failures > 0))
