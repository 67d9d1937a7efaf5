#!/usr/bin/env bash
# CI: installs a built tree into a temporary prefix and builds the example
# consumer of natjoin's library against it.
#
# Usage: .ci/consumer_check.sh [BUILD_DIR]   (default: build)
#
# Runs `cmake --install BUILD_DIR --prefix TMP`, then checks that:
# - every header installed under TMP/include/natjoin/ compiles alone with the
#   installed include directories only (so no header includes one that is
#   not installed), warning-free;
# - every installed header compiles together in a program that has its own
#   status, result and relation at global scope;
# - no installed file names the source tree or BUILD_DIR;
# - examples/consumer, configured with CMAKE_PREFIX_PATH=TMP, finds natjoin
#   there, builds, and prints exactly examples/consumer/consumer.expected.

set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
build=${1:-build}
[ -f "$build/CMakeCache.txt" ] || { echo "no configured build tree in $build" >&2; exit 1; }
build_dir=$(cd "$build" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

echo "+ cmake --install $build --prefix $prefix"
cmake --install "$build" --prefix "$prefix"

# The compiler the library was built with.
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$cxx" ] || cxx=c++

headers=$(cd "$prefix/include/natjoin" && find . -type f -name '*.h' | sed 's|^\./||' | sort)
[ -n "$headers" ] || fail "no headers installed under include/natjoin/"
grep -qxF tabla.h <<<"$headers" || fail "include/natjoin/tabla.h is not installed"
mkdir "$tmp/alone"
for header in $headers; do
  echo "#include <natjoin/$header>" >"$tmp/alone/probe.cpp"
  if (cd "$tmp/alone" && "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only \
    -I"$prefix/include" -I"$prefix/include/natjoin" probe.cpp 2>"$tmp/alone/log"); then
    echo "ok: <natjoin/$header> compiles alone against the installed headers"
  else
    fail "<natjoin/$header> does not compile alone against the installed headers"
    head -20 "$tmp/alone/log"
  fi
done

# Every installed header at once, in a program that has its own status,
# result and relation at global scope, as a program may: the library's names
# are in namespace natjoin, and only tabla and attr_head are at global scope.
mkdir "$tmp/together"
{
  echo 'struct status { int code; };'
  echo 'template <typename T> struct result { T value; };'
  echo 'struct relation { int id; };'
  echo 'struct pod_array {};'
  echo 'using value_separator = int;'
  for header in $headers; do echo "#include <natjoin/$header>"; done
  echo 'int main() {'
  echo '  status s{0}; result<int> r{1}; relation rel{2};'
  echo '  tabla t("t"); t.addattr("a", 0); attr_head column{"a", 0};'
  echo '  return s.code + r.value - 1 + rel.id - 2 + t.getattr_num() - 1 + column.width;'
  echo '}'
} >"$tmp/together/probe.cpp"
if (cd "$tmp/together" && "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only \
  -I"$prefix/include" -I"$prefix/include/natjoin" probe.cpp 2>"$tmp/together/log"); then
  echo "ok: every installed header compiles together beside a program's own status, result and relation"
else
  fail "the installed headers do not compile beside a program's own status, result and relation"
  head -20 "$tmp/together/log"
fi

if grep -rlIF -e "$root_dir" -e "$build_dir" "$prefix" >"$tmp/naming"; then
  fail "installed files name the source or build tree: $(tr '\n' ' ' <"$tmp/naming")"
fi

echo "+ cmake -S examples/consumer -B $tmp/consumer -DCMAKE_PREFIX_PATH=$prefix"
cmake -S examples/consumer -B "$tmp/consumer" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix"
found=$(sed -n 's/^natjoin_DIR:[A-Z]*=//p' "$tmp/consumer/CMakeCache.txt")
case $found in
  "$prefix"/*) echo "ok: find_package(natjoin) found $found" ;;
  *) fail "find_package(natjoin) found natjoin in '$found', not in $prefix" ;;
esac
echo "+ cmake --build $tmp/consumer"
cmake --build "$tmp/consumer"
status=0
"$tmp/consumer/consumer" >"$tmp/out" 2>"$tmp/err" || status=$?
if [ "$status" != 0 ] || [ -s "$tmp/err" ]; then
  fail "the consumer: status $status, said: $(cat "$tmp/err")"
elif ! cmp -s "$tmp/out" examples/consumer/consumer.expected; then
  fail "the consumer's output differs from examples/consumer/consumer.expected"
  diff examples/consumer/consumer.expected "$tmp/out" | head -20 || true
else
  echo "ok: the consumer prints examples/consumer/consumer.expected"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures consumer check(s) failed"
  exit 1
fi
echo "all consumer checks passed"
