#!/usr/bin/env bash
# scripts/sign with a throwaway self-signed code-signing certificate, made here: copies of the
# built files are signed, their signatures verified against that certificate, and the failures
# (a wrong password, a password on the command line, none at all) change nothing.
#   sign_test.sh REPO FILE...
set -euo pipefail
repo=$1
shift
sign=$repo/scripts/sign
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolvanic-sign-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

password='throwaway pass phrase'
printf '%s' "$password" > "$scratch/password"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Tolvanic test signing" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$scratch/key.pem" -in "$scratch/cert.pem" -out "$scratch/cert.p12" \
  -passout "file:$scratch/password"

copies=()
for file in "$@"; do
  cp "$file" "$scratch/"
  copies+=("$scratch/$(basename "$file")")
done

verified() { osslsigncode verify -CAfile "$scratch/cert.pem" -in "$1" 2>&1 | grep -q "Signature verification: ok"; }
same() { cmp -s "$1" "$2"; }

# Unsigned before; signed with the password from the environment, each verifies.
for copy in "${copies[@]}"; do
  check "$(basename "$copy") starts unsigned" bash -c "! osslsigncode verify -in '$copy' >/dev/null 2>&1"
done
check "signing with the password in the environment" \
  env TOLVANIC_SIGN_PASSWORD="$password" "$sign" --pkcs12 "$scratch/cert.p12" --files "${copies[@]}"
for copy in "${copies[@]}"; do
  check "$(basename "$copy") verifies" verified "$copy"
done

# The password from a file; the package signs too.
for file in "$@"; do
  cp "$file" "$scratch/again-$(basename "$file")"
done
first_again="$scratch/again-$(basename "$1")"
check "signing with a password file" \
  env -u TOLVANIC_SIGN_PASSWORD "$sign" --pkcs12 "$scratch/cert.p12" --password-file "$scratch/password" \
  --files "$first_again"
check "a file signed with the password file verifies" verified "$first_again"

# Failures leave the file as it was and say so.
for file in "$@"; do
  cp "$file" "$scratch/untouched"
  break
done
cp "$scratch/untouched" "$scratch/reference"
check "a wrong password fails" bash -c \
  "! TOLVANIC_SIGN_PASSWORD=wrong '$sign' --pkcs12 '$scratch/cert.p12' --files '$scratch/untouched' 2>'$scratch/errors'"
check "a wrong password says why" grep -q "could not sign" "$scratch/errors"
check "a wrong password leaves the file" same "$scratch/untouched" "$scratch/reference"
check "a password on the command line is refused" bash -c \
  "'$sign' --pkcs12 '$scratch/cert.p12' --password '$password' --files '$scratch/untouched' 2>/dev/null; [ \$? -eq 2 ]"
check "no password at all fails" bash -c \
  "! env -u TOLVANIC_SIGN_PASSWORD '$sign' --pkcs12 '$scratch/cert.p12' --files '$scratch/untouched' 2>/dev/null"
check "no certificate fails" bash -c \
  "! TOLVANIC_SIGN_PASSWORD=x '$sign' --pkcs12 '$scratch/missing.p12' --files '$scratch/untouched' 2>/dev/null"
check "the failures left the file" same "$scratch/untouched" "$scratch/reference"
check "no temporary file is left" bash -c "! ls '$scratch'/*.signing.* >/dev/null 2>&1"

# A signed program still runs: enlister, under Wine, refuses an unknown word with its code.
for copy in "${copies[@]}"; do
  if [ "$(basename "$copy")" = enlister.exe ]; then
    check "the signed enlister runs" bash -c \
      "'$repo/scripts/wine-exec' '$copy' /Unknown; [ \$? -eq 1 ]"
  fi
done

echo "$failures failed"
[ "$failures" -eq 0 ]
