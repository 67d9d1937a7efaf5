#!/usr/bin/env bash
# Runs the built natjoin on every example and compares its output with the
# expected file beside it, so an example can never go stale.
#
# Usage: NATJOIN=/path/to/natjoin examples.sh EXAMPLES_DIR [README]
#
# Every EXAMPLES_DIR/NAME.txt is one example: `natjoin NAME.txt out` must exit
# with status 0, write nothing to stdout or stderr, and leave in out exactly
# the bytes of NAME.expected. An example whose name mentions crlf must have
# CR LF line ends (so that a checkout that converted them is noticed). When
# README is given, it must name every example, as examples/NAME.txt.

set -u

examples=${1:?usage: NATJOIN=natjoin examples.sh EXAMPLES_DIR [README]}
readme=${2:-}
examples=$(cd "$examples" && pwd) || exit 2

# shellcheck source=tests/script_common.sh
. "$(dirname "$0")/script_common.sh"

count=0
for input in "$examples"/*.txt; do
  [ -f "$input" ] || continue
  count=$((count + 1))
  name=$(basename "$input" .txt)
  expected=$examples/$name.expected
  if [ ! -f "$expected" ]; then
    fail "$name: no $name.expected beside $name.txt"
    continue
  fi
  case $name in
    *crlf*)
      if grep -qv $'\r$' "$input"; then
        fail "$name: $name.txt does not have CR LF line ends throughout"
      fi
      ;;
  esac
  if [ -n "$readme" ] && ! grep -qF "examples/$name.txt" "$readme"; then
    fail "$name: $(basename "$readme") does not list examples/$name.txt"
  fi

  rm -rf "$tmp/w" && mkdir "$tmp/w"
  cp "$input" "$tmp/w/in"
  (cd "$tmp/w" && "$natjoin" in out >"$tmp/stdout" 2>"$tmp/stderr")
  status=$?
  [ "$status" = 0 ] || fail "$name: exit status $status"
  [ -s "$tmp/stdout" ] && fail "$name: stdout not empty: $(cat "$tmp/stdout")"
  [ -s "$tmp/stderr" ] && fail "$name: stderr not empty: $(cat "$tmp/stderr")"
  if [ ! -f "$tmp/w/out" ]; then
    fail "$name: no output file"
  elif ! cmp -s "$tmp/w/out" "$expected"; then
    fail "$name: output differs from $name.expected"
    diff <(cat -A "$expected") <(cat -A "$tmp/w/out") | head -20
  else
    echo "ok: $name (output as expected)"
  fi
done
[ "$count" -gt 0 ] || fail "no examples in $examples"

finish example
