#!/usr/bin/env bash
# CI: builds the Debian package in a built tree and checks it.
#
# Usage: .ci/package_check.sh [BUILD_DIR]   (default: build)
#
# Runs `cpack -G DEB` in BUILD_DIR (the README's packaging command), lists the
# package with `dpkg-deb -c`, and fails unless it holds exactly
# ./usr/bin/natjoin, the manual page (gzip -9n, the same page as
# docs/natjoin.1), the copyright file and the changelog (gzip -9n, whose latest
# version is the package's), and names its dependencies, among them
# libxxhash0 (>= 0.8.1), which dpkg-shlibdeps alone would not ask for (see
# CMakeLists.txt). lintian must report
# no error and no warning on it. Then it unpacks the package with `dpkg -x`
# into a temporary root and runs the staff example with the unpacked binary:
# the output must equal examples/staff.expected byte for byte.
#
# Under CI (CI set, and not to false or 0), a missing lintian fails the check;
# elsewhere lintian's part is skipped.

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
changelog=./usr/share/doc/natjoin/changelog.gz
# The package's files (not its directories): the program and its docs, and
# nothing else (no library, no headers: those are for `cmake --install`).
grep -v '/$' "$tmp/paths" | sort >"$tmp/files"
printf '%s\n' ./usr/bin/natjoin "$man_page" ./usr/share/doc/natjoin/copyright "$changelog" |
  sort >"$tmp/files.expected"
if ! cmp -s "$tmp/files" "$tmp/files.expected"; then
  fail "the package's files are not the program, natjoin(1), the copyright and the changelog"
  diff "$tmp/files.expected" "$tmp/files" || true
fi
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "the package names no dependencies"
grep -qF 'libxxhash0 (>= 0.8.1)' <<<"$depends" ||
  fail "the package does not depend on libxxhash0 (>= 0.8.1): $depends"

in_ci() {
  case ${CI:-} in "" | false | 0) return 1 ;; *) return 0 ;; esac
}
if command -v lintian >/dev/null; then
  # Errors and warnings fail the check; informational tags are only shown.
  echo "+ lintian --display-info $deb"
  lintian_status=0
  lintian --display-info "$deb" >"$tmp/lintian" 2>&1 || lintian_status=$?
  cat "$tmp/lintian"
  if [ "$lintian_status" != 0 ] || grep -q '^[EW]: ' "$tmp/lintian"; then
    fail "lintian reports errors or warnings (exit status $lintian_status)"
  else
    echo "ok: lintian reports no error and no warning"
  fi
elif in_ci; then
  fail "lintian is not installed, and CI runs every check"
else
  echo "lintian is not installed: lintian on the package skipped"
fi

echo "+ dpkg -x $deb $tmp/root"
dpkg -x "$deb" "$tmp/root"
if [ -f "$tmp/root/$man_page" ]; then
  gzip -t "$tmp/root/$man_page" || fail "$man_page is not gzip data"
  gzip -dc "$tmp/root/$man_page" | cmp -s - docs/natjoin.1 ||
    fail "$man_page is not docs/natjoin.1"
fi
copyright=$tmp/root/usr/share/doc/natjoin/copyright
if [ -f "$copyright" ] && ! cmp -s "$copyright" packaging/copyright; then
  fail "usr/share/doc/natjoin/copyright is not packaging/copyright"
fi
if [ -f "$tmp/root/$changelog" ]; then
  if gzip -t "$tmp/root/$changelog"; then
    gzip -dc "$tmp/root/$changelog" >"$tmp/changelog"
    cmp -s "$tmp/changelog" packaging/changelog || fail "$changelog is not packaging/changelog"
    latest=$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)
    [ "$latest" = "$(dpkg-deb -f "$deb" Version)" ] ||
      fail "the changelog's latest version $latest is not the package's version"
  else
    fail "$changelog is not gzip data"
  fi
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
