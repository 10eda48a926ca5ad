# Shared by the scripts: the repository root and the Debian packages the project needs.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Packages for building and testing everything. Each line: what it is for.
packages=(
  cmake ninja-build g++ pkg-config        # the native build
  libgtest-dev libgmock-dev googletest    # tests (googletest: its sources, for the Windows build)
  libbenchmark-dev                        # bench/
  time strace                             # bench/filter_scale.sh: peak memory, a lookup's system calls
  libcli11-dev                            # the tolvanic tool's command line
  python3 scowl                           # scripts/make-word-table and its test
  nodejs                                  # scripts/make-common-list: npm fetches its source (npm: below)
  john-data                               # bench/recommended_policy.py: a leaked-password list of another source
  wordnet-base libdata-faker-perl wngerman wspanish  # bench/dressed_up.py: held-out words and names
  wfrench witalian                        # bench/dressed_up.py: tuning words of other languages
  libzxcvbn-dev libpwquality-tools cracklib-runtime  # bench/dressed_up.py --peers: other checkers, run as black boxes
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64  # the Windows build: headers, C runtime, libstdc++, windres
  clang-19 lld-19                         # the Windows build: compiler (structured exception handling) and linker
  wine wine64 xvfb                        # running the Windows build
  fp-utils                                # chmcmd: the compiled help file
  wixl msitools                           # the installer: building it, reading its tables
  osslsigncode openssl                    # scripts/sign, and its test's throwaway certificate
  clang libclang-rt-14-dev                # fuzz/ (libFuzzer)
  valgrind                                # the native suite under memcheck
  pandoc                                  # linux/: the manual pages from their Markdown sources
  bash-completion lintian dpkg-dev        # tests/linux: the completion as loaded, the Debian package checked
  samba samba-ad-dc samba-ad-provision samba-dsdb-modules winbind  # a real domain controller for
  krb5-user ldb-tools smbclient                                    # the tests of tolvanic samba-check
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs whatever of `packages` is missing.
ensure_packages() {
  local missing=()
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  # Some builds of nodejs bring npm along (and conflict with the package); Debian's do not.
  command -v npm >/dev/null || missing+=(npm)
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  # Another installation under way (a machine's own updates at boot) is waited for.
  local wait_lock=(-o DPkg::Lock::Timeout=600)
  as_root apt-get "${wait_lock[@]}" update -q
  # Services the packages bring (the file server, its name service, winbind) are not started:
  # the tests start their own controller, in a namespace of its own, and need none of them.
  local deny_starts=
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    deny_starts=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\n# Written by the Tolvanic set-up while it installs packages.\nexit 101\n' |
      as_root tee "$deny_starts" >/dev/null
    as_root chmod 755 "$deny_starts"
  fi
  local installed=0
  as_root env DEBIAN_FRONTEND=noninteractive apt-get "${wait_lock[@]}" install -y -q --no-install-recommends "${missing[@]}" ||
    installed=$?
  [ -z "$deny_starts" ] || as_root rm -f "$deny_starts"
  return $installed
}

# Configures and builds one CMake preset.
build_preset() {
  cmake --preset "$1" -S "$repo" >/dev/null
  cmake --build --preset "$1"
}
