#!/usr/bin/env bash
# CI: builds the Debian package in a built tree and checks it.
#
# Usage: .ci/package_check.sh [BUILD_DIR]   (default: build)
#
# Runs `cpack -G DEB` in BUILD_DIR (the README's packaging command), lists the
# package with `dpkg-deb -c`, and fails unless it holds ./usr/bin/natjoin and
# the manual page (gzip -9n, the same page as docs/natjoin.1) and names its
# dependencies. Then it unpacks the package with `dpkg -x` into a temporary root
# and runs the staff example with the unpacked binary: the output must equal
# examples/staff.expected byte for byte.

set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
build=${1:-build}
[ -f "$build/CPackConfig.cmake" ] || { echo "no configured build tree in $build" >&2; exit 1; }

# dpkg-shlibdeps, which finds the dependencies, comes with dpkg-dev.
if ! command -v dpkg-shlibdeps >/dev/null && command -v apt-get >/dev/null &&
  [ "$(id -u)" = 0 ]; then
  apt-get update && apt-get install -y --no-install-recommends dpkg-dev
fi
for tool in dpkg-deb dpkg-shlibdeps cpack; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

rm -f "$build"/natjoin_*.deb
echo "+ (cd $build && cpack -G DEB)"
(cd "$build" && cpack -G DEB)
debs=("$build"/natjoin_*.deb)
if [ ${#debs[@]} != 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "cpack made no single natjoin_*.deb in $build: ${debs[*]}" >&2
  exit 1
fi
deb=${debs[0]}

echo "+ dpkg-deb -I $deb"
dpkg-deb -I "$deb"
echo "+ dpkg-deb -c $deb"
dpkg-deb -c "$deb" | tee "$tmp/contents"
awk '{print $NF}' "$tmp/contents" >"$tmp/paths"
man_page=./usr/share/man/man1/natjoin.1.gz
for path in ./usr/bin/natjoin "$man_page"; do
  grep -qxF "$path" "$tmp/paths" || fail "the package lacks $path"
done
[ -n "$(dpkg-deb -f "$deb" Depends)" ] || fail "the package names no dependencies"

echo "+ dpkg -x $deb $tmp/root"
dpkg -x "$deb" "$tmp/root"
if [ -f "$tmp/root/$man_page" ]; then
  gzip -t "$tmp/root/$man_page" || fail "$man_page is not gzip data"
  gzip -dc "$tmp/root/$man_page" | cmp -s - docs/natjoin.1 ||
    fail "$man_page is not docs/natjoin.1"
fi
natjoin=$tmp/root/usr/bin/natjoin
if [ -x "$natjoin" ]; then
  mkdir "$tmp/w"
  cp examples/staff.txt "$tmp/w/staff.txt"
  status=0
  (cd "$tmp/w" && "$natjoin" staff.txt staff.out >"$tmp/stdout" 2>&1) || status=$?
  if [ "$status" != 0 ] || [ -s "$tmp/stdout" ]; then
    fail "unpacked natjoin on the staff example: status $status, said: $(cat "$tmp/stdout")"
  elif ! cmp -s "$tmp/w/staff.out" "$root_dir/examples/staff.expected"; then
    fail "unpacked natjoin: staff output differs from examples/staff.expected"
    diff "$root_dir/examples/staff.expected" "$tmp/w/staff.out" | head -20 || true
  else
    echo "ok: the unpacked natjoin writes examples/staff.expected"
  fi
else
  fail "no executable usr/bin/natjoin in the unpacked package"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed"
  exit 1
fi
echo "all package checks passed: $deb"
