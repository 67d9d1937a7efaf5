#!/usr/bin/env bash
# Installs, from Debian's packages, every tool that .ci/run uses, so that CI
# passes on a new machine that has none of them; or, with `build`, only what
# building natjoin and running its tests (ctest) need, for the README's two
# commands.
#
# Usage: .ci/install.sh [build]
#
# Quick when everything is there: apt-get is run (update, then install) only
# when dpkg lists one of the packages asked for as not installed, and then
# only for those. It installs as root, or through sudo where sudo asks for no
# password. Exits 1, naming the missing packages, where it cannot install them
# (.ci/run then fails under CI, and elsewhere skips the checks that need them).

set -euo pipefail

# Package, and what uses it: first what the build and ctest need, then the
# rest of CI.
build_packages=(
  g++ gcc make cmake   # the builds
  libxxhash-dev        # xxHash, which natjoin links (the reread guard's hash)
  pkg-config           # finds xxHash, for the build and for a consumer of tabla
  libgtest-dev         # the unit tests
  python3              # tests/hostile_gen.py, which writes tests/hostile.sh's inputs
)
ci_packages=(
  clang                # the sanitizer build, with the fuzz targets under libFuzzer
  libclang-rt-dev      # clang's sanitizer and libFuzzer runtime (-fsanitize=fuzzer)
  libbenchmark-dev     # natjoin_bench (bench/compare.sh --smoke)
  dpkg-dev file gzip   # cpack -G DEB: dpkg-shlibdeps, file; gzip -9n of natjoin(1)
  man-db               # man --warnings on docs/natjoin.1
  lintian              # .ci/package_check.sh: lintian on the Debian package
  valgrind             # tests/valgrind.sh
  time                 # bench/compare.sh: peak memory by /usr/bin/time
  bsdutils             # script(1): the progress line on a terminal (.ci/progress_check.sh)
)

case ${1:-} in
  "")
    packages=("${build_packages[@]}" "${ci_packages[@]}")
    asked="every package CI uses"
    ;;
  build)
    packages=("${build_packages[@]}")
    asked="every package the build and its tests use"
    ;;
  *)
    echo "usage: .ci/install.sh [build]" >&2
    exit 2
    ;;
esac

installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

missing=()
if command -v dpkg-query >/dev/null; then
  for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
  done
else
  missing=("${packages[@]}")
fi
if [ ${#missing[@]} = 0 ]; then
  echo "install: $asked is installed"
  exit 0
fi

cannot() {
  echo "install: cannot install ${missing[*]}: $1" >&2
  exit 1
}
command -v apt-get >/dev/null || cannot "no apt-get"
sudo=()
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo=(sudo -n)
  else
    cannot "not root, and no sudo without a password"
  fi
fi

# apt-get ARGS..., tried up to three times, for a mirror that fails for a
# moment; it waits for another apt or dpkg that holds the lock.
apt() {
  local try
  for try in 1 2 3; do
    if "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get -q -o DPkg::Lock::Timeout=120 "$@" </dev/null; then
      return 0
    fi
    echo "install: apt-get $1 failed (try $try of 3)" >&2
    sleep $((try * 5))
  done
  return 1
}

echo "install: apt-get install ${missing[*]}"
apt update || cannot "apt-get update failed"
apt install -y --no-install-recommends "${missing[@]}" || cannot "apt-get install failed"
for p in "${missing[@]}"; do
  installed "$p" || { echo "install: $p is still not installed" >&2; exit 1; }
done
echo "install: installed ${missing[*]}"
