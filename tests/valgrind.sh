#!/usr/bin/env bash
# valgrind memcheck of a built natjoin on every fixture input and example.
#
# Usage: tests/valgrind.sh NATJOIN REPO_ROOT
#
# Runs `natjoin in out` under memcheck on each REPO_ROOT/tests/fixtures/*.in
# and REPO_ROOT/examples/*.txt, in a scratch directory. A run fails when
# memcheck reports an error or a leaked block of any kind (exit status 99),
# when it does not end with the program's status 0 or 1, or when memcheck's
# clean summary is missing from its log.

set -u

NATJOIN=${1:?usage: tests/valgrind.sh NATJOIN REPO_ROOT}
root=${2:?usage: tests/valgrind.sh NATJOIN REPO_ROOT}
command -v valgrind >/dev/null || { echo "valgrind is not installed"; exit 2; }

# shellcheck source=tests/script_common.sh
. "$(dirname "$0")/script_common.sh"

inputs=()
for input in "$root"/tests/fixtures/*.in "$root"/examples/*.txt; do
  [ -f "$input" ] && inputs+=("$input")
done
[ ${#inputs[@]} -gt 0 ] || { echo "no inputs under $root"; exit 2; }

for input in "${inputs[@]}"; do
  name=${input#"$root"/}
  rm -rf "$tmp/w" && mkdir "$tmp/w" && cp "$input" "$tmp/w/in"
  (cd "$tmp/w" && exec valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all \
    --errors-for-leak-kinds=all --error-exitcode=99 --log-file="$tmp/log" \
    "$natjoin" in out >/dev/null 2>&1)
  status=$?
  if [ "$status" != 0 ] && [ "$status" != 1 ]; then
    fail "$name: status $status"
    cat "$tmp/log"
  elif ! grep -q 'ERROR SUMMARY: 0 errors' "$tmp/log"; then
    fail "$name: memcheck summary missing or not clean"
    cat "$tmp/log"
  else
    echo "clean: $name (status $status)"
  fi
done

finish memcheck
