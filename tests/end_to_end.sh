#!/usr/bin/env bash
# End-to-end checks of the built natjoin program.
#
# Usage: NATJOIN=/path/to/natjoin end_to_end.sh FIXTURES_DIR
#
# Every fixture FIXTURES_DIR/NAME.in is one case: the program is run on it and
#   - the output file must equal NAME.expected byte for byte (if that exists),
#   - stdout must equal NAME.msg exactly (empty if there is no NAME.msg),
#   - stderr must be empty,
#   - the exit status must be the number in NAME.status (0 if none).
# Each fixture without a carriage return is run a second time in CR LF form,
# with the same expectations. The example in ../../examples is a case too.
# File handling (arguments, unreadable input, unwritable output, input and
# output naming the same file, special files) is checked case by case below.

set -u

fixtures=${1:?usage: NATJOIN=natjoin end_to_end.sh FIXTURES_DIR}
fixtures=$(cd "$fixtures" && pwd) || exit 2
examples=$(cd "$fixtures/../../examples" && pwd) || exit 2

# shellcheck source=tests/script_common.sh
. "$(dirname "$0")/script_common.sh"

# run ARGS...: runs the program in a fresh work directory $tmp/w, leaving its
# stdout, stderr and exit status in $tmp/stdout, $tmp/stderr and $status.
reset_work() {
  rm -rf "$tmp/w"
  mkdir "$tmp/w"
}
run() {
  (cd "$tmp/w" && "$natjoin" "$@" >"$tmp/stdout" 2>"$tmp/stderr")
  status=$?
}

# check CASE STATUS MESSAGE: the last run's status, stdout and stderr. An empty
# MESSAGE means nothing may appear on stdout; otherwise it is one line.
check() {
  local name=$1 want_status=$2 want_msg=$3
  if [ -n "$want_msg" ]; then
    printf '%s\n' "$want_msg" >"$tmp/want_msg"
  else
    : >"$tmp/want_msg"
  fi
  [ "$status" = "$want_status" ] || fail "$name: exit status $status, expected $want_status"
  cmp -s "$tmp/stdout" "$tmp/want_msg" ||
    fail "$name: stdout was '$(cat -A "$tmp/stdout")', expected '$(cat -A "$tmp/want_msg")'"
  [ -s "$tmp/stderr" ] && fail "$name: stderr not empty: $(cat "$tmp/stderr")"
  return 0
}

# fixture_case NAME INPUT EXPECTED MSGFILE STATUSFILE (missing files allowed)
fixture_case() {
  local name=$1 input=$2 expected=$3 msgfile=$4 statusfile=$5
  local want_msg="" want_status=0
  [ -f "$msgfile" ] && want_msg=$(cat "$msgfile")
  [ -f "$statusfile" ] && want_status=$(tr -d ' \n' <"$statusfile")
  reset_work
  cp "$input" "$tmp/w/in"
  run in out
  check "$name" "$want_status" "$want_msg"
  if [ -f "$expected" ]; then
    if [ ! -f "$tmp/w/out" ]; then
      fail "$name: no output file"
    elif ! cmp -s "$tmp/w/out" "$expected"; then
      fail "$name: output differs from $(basename "$expected")"
      diff <(cat -A "$expected") <(cat -A "$tmp/w/out") | head -20
    fi
  fi
}

# --- Table of fixture cases -------------------------------------------------

fixture_case staff "$examples/staff.txt" "$examples/staff.expected" "" ""

for input in "$fixtures"/*.in; do
  base=${input%.in}
  name=$(basename "$base")
  fixture_case "$name" "$input" "$base.expected" "$base.msg" "$base.status"
  if ! grep -q $'\r' "$input"; then
    sed 's/$/\r/' "$input" >"$tmp/crlf.in"
    fixture_case "$name (CR LF)" "$tmp/crlf.in" "$base.expected" "$base.msg" "$base.status"
  fi
done

# --- File handling ----------------------------------------------------------

input=$fixtures/one_table.in
expected=$fixtures/one_table.expected

# Wrong argument count: nothing is created.
for args in "" "in" "in out extra"; do
  reset_work
  cp "$input" "$tmp/w/in"
  # shellcheck disable=SC2086  # the words of $args are the arguments
  run $args
  check "argument count ($args)" 1 "Nem megfelelo argumentumszam!"
  [ "$(ls -A "$tmp/w")" = in ] || fail "argument count ($args): created $(ls -A "$tmp/w")"
done

# Input missing or a directory: the output path is not created, and an
# existing output file is left as it was.
for input_kind in missing directory; do
  for output_kind in new existing; do
    name="input $input_kind, output $output_kind"
    reset_work
    [ "$input_kind" = directory ] && mkdir "$tmp/w/in"
    [ "$output_kind" = existing ] && cp "$expected" "$tmp/w/out"
    run in out
    check "$name" 1 "Hibas filenev!"
    if [ "$output_kind" = new ]; then
      [ -e "$tmp/w/out" ] && fail "$name: output file was created"
    else
      cmp -s "$tmp/w/out" "$expected" || fail "$name: output file was changed"
    fi
  done
done

# Output that cannot be opened.
for output in nodir/out outdir; do
  reset_work
  cp "$input" "$tmp/w/in"
  mkdir "$tmp/w/outdir"
  run in "$output"
  check "output $output" 1 "Hibas kimeneti filenev!"
  [ -e "$tmp/w/nodir" ] && fail "output $output: directory nodir was created"
  [ -d "$tmp/w/outdir" ] || fail "output $output: directory outdir is gone"
done

# Output naming the input, by the same path or another one.
for how in same dotdot symlink hardlink symlink-input; do
  reset_work
  cp "$input" "$tmp/w/in"
  mkdir "$tmp/w/sub"
  in=in
  ln -s in "$tmp/w/link"
  ln "$tmp/w/in" "$tmp/w/hard"
  case $how in
    same) out=in ;;
    dotdot) out=./sub/../in ;;
    symlink) out="link" ;;
    hardlink) out=hard ;;
    symlink-input) in=link out=in ;;
  esac
  run "$in" "$out"
  check "same file ($how)" 1 "A bemeneti es a kimeneti file azonos!"
  cmp -s "$tmp/w/in" "$input" || fail "same file ($how): input was changed"
done

# A write error.
if [ -w /dev/full ]; then
  reset_work
  cp "$input" "$tmp/w/in"
  run in /dev/full
  check "output /dev/full" 1 "Hiba a kimeneti file irasakor!"
else
  echo "note: no writable /dev/full, write error not checked"
fi

# The output can be the program's own stdout, here a pipe.
reset_work
cp "$input" "$tmp/w/in"
(cd "$tmp/w" && { "$natjoin" in /dev/stdout 2>"$tmp/stderr"; echo $? >"$tmp/rc"; } | cat >"$tmp/piped")
status=$(cat "$tmp/rc")
: >"$tmp/stdout"
check "output /dev/stdout" 0 ""
cmp -s "$tmp/piped" "$expected" || fail "output /dev/stdout: stdout differs from one_table.expected"

finish end-to-end
