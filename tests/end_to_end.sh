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
# A fixture whose run fails must leave no output file behind, and is run
# again over the output of an earlier run, which it must leave as it was.
# The input file must be unchanged after every run.
# File handling (arguments, unreadable input, unwritable output, input and
# output naming the same file, special files, writing over an earlier
# output, runs ended or not ended by a signal, failing reads and closes,
# running out of memory, closed standard descriptors) is checked case by
# case below.

set -u

fixtures=${1:?usage: NATJOIN=natjoin end_to_end.sh FIXTURES_DIR}
fixtures=$(cd "$fixtures" && pwd) || exit 2
examples=$(cd "$fixtures/../../examples" && pwd) || exit 2

# shellcheck source=tests/script_common.sh
. "$(dirname "$0")/script_common.sh"

# run ARGS...: runs the program in the work directory $tmp/w (which
# reset_work makes afresh), leaving its stdout, stderr and exit status in
# $tmp/stdout, $tmp/stderr and $status. run_with COMMAND... does the same for
# a command that runs the program.
reset_work() {
  rm -rf "$tmp/w"
  mkdir "$tmp/w"
}
run_with() {
  (cd "$tmp/w" && "$@" >"$tmp/stdout" 2>"$tmp/stderr")
  status=$?
}
run() {
  run_with "$natjoin" "$@"
}

# The output of an earlier run, which a failed run must not change.
previous=$examples/staff.expected

# same_as_previous NAME: the output file is still the earlier run's output.
same_as_previous() {
  cmp -s "$tmp/w/out" "$previous" || fail "$1: the output of an earlier run was changed"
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
  cmp -s "$tmp/w/in" "$input" || fail "$name: the input was changed"
  if [ "$want_status" != 0 ]; then
    [ -e "$tmp/w/out" ] && fail "$name: the failed run left an output file behind"
    cp "$previous" "$tmp/w/out"
    run in out
    check "$name (over an earlier output)" "$want_status" "$want_msg"
    same_as_previous "$name"
  fi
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

# Each section names itself as it starts: where ctest stops a run that went
# past its time, the last name says where it was.
echo "end-to-end: fixture cases"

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

echo "end-to-end: file handling"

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

# A character device as both input and output is harmless, and allowed.
reset_work
run /dev/null /dev/null
check "input and output /dev/null" 0 ""

# A failed run that wrote through a symbolic link to a missing file removes
# the file it created, not the link.
reset_work
cp "$fixtures/bad_second_header.in" "$tmp/w/in"
ln -s target "$tmp/w/out"
run in out
check "output a link to a missing file" 1 "$(cat "$fixtures/bad_second_header.msg")"
[ -e "$tmp/w/target" ] && fail "output a link to a missing file: the file it names was left behind"
[ -L "$tmp/w/out" ] || fail "output a link to a missing file: the link is gone"

# A write error.
if [ -w /dev/full ]; then
  reset_work
  cp "$input" "$tmp/w/in"
  run in /dev/full
  check "output /dev/full" 1 "Hiba a kimeneti file irasakor!"
else
  skipped "a write error: no writable /dev/full"
fi

# The output can be the program's own stdout, here a pipe.
reset_work
cp "$input" "$tmp/w/in"
(cd "$tmp/w" && { "$natjoin" in /dev/stdout 2>"$tmp/stderr"; echo $? >"$tmp/rc"; } | cat >"$tmp/piped")
status=$(cat "$tmp/rc")
: >"$tmp/stdout"
check "output /dev/stdout" 0 ""
cmp -s "$tmp/piped" "$expected" || fail "output /dev/stdout: stdout differs from one_table.expected"

# A regular output whose own name is gone (the file of an open descriptor,
# removed) is written in place through the descriptor's path: nothing is
# created under the name it had.
reset_work
cp "$input" "$tmp/w/in"
exec 4>"$tmp/w/gone"
rm "$tmp/w/gone"
run in /proc/self/fd/4
check "output a removed file's descriptor" 0 ""
cmp -s /proc/$$/fd/4 "$expected" || fail "output a removed file's descriptor: output differs from one_table.expected"
exec 4>&-
[ "$(ls -A "$tmp/w")" = in ] || fail "output a removed file's descriptor: left $(ls -A "$tmp/w" | tr '\n' ' ')"

# A successful run over an earlier output writes a new file and puts it in
# place: the inode changes, the mode stays, a hard link to the old output
# keeps the old bytes, and nothing is left beside it.
reset_work
cp "$input" "$tmp/w/in"
cp "$previous" "$tmp/w/out"
chmod 600 "$tmp/w/out"
ln "$tmp/w/out" "$tmp/w/link"
inode=$(stat -c %i "$tmp/w/out")
run in out
check "over an earlier output" 0 ""
[ "$(stat -c %i "$tmp/w/out")" != "$inode" ] || fail "over an earlier output: written in place"
[ "$(stat -c %a "$tmp/w/out")" = 600 ] ||
  fail "over an earlier output: mode $(stat -c %a "$tmp/w/out"), expected 600"
cmp -s "$tmp/w/out" "$expected" || fail "over an earlier output: output differs from one_table.expected"
cmp -s "$tmp/w/link" "$previous" || fail "over an earlier output: the hard link lost the old output"
[ "$(ls -A "$tmp/w")" = "$(printf 'in\nlink\nout')" ] ||
  fail "over an earlier output: left $(ls -A "$tmp/w" | tr '\n' ' ')"

# The same FIFO as input and output is refused at once, without waiting for
# a writer.
reset_work
mkfifo "$tmp/w/fifo"
run_with timeout 10 "$natjoin" fifo fifo
check "the same FIFO" 1 "A bemeneti es a kimeneti file azonos!"

# A FIFO as the input is read once its writer comes, however late. (A writer
# that finds no reader gives up after a while.)
(sleep 1 && exec timeout 10 bash -c 'cat "$0" >"$1"' "$input" "$tmp/w/fifo") &
run_with timeout 10 "$natjoin" fifo out
wait
check "input from a FIFO" 0 ""
cmp -s "$tmp/w/out" "$expected" || fail "input from a FIFO: output differs from one_table.expected"

# An input that opens but cannot be read at all.
reset_work
run /proc/self/mem out
check "input /proc/self/mem" 1 "Hibas filenev!"
[ -e "$tmp/w/out" ] && fail "input /proc/self/mem: an output file was created"

# A disk that fails while the input is read, read again, written or closed,
# and an input changed between two reads: see driver_files_test.cpp, which
# makes them happen through the program's file system seam.

# A line too long for memory, in a process limited to about 100 MB of
# address space. A sanitizer build cannot start under such a limit at all,
# and is the one build these checks are not made on; any other must join
# a small input under the limit, else the memory checks would be turned off
# by the very regression they are meant to find.
limit_kib=100000
reset_work
cp "$input" "$tmp/w/in"
if sanitized; then
  echo "note: a sanitizer build does not run under ulimit -v $limit_kib:" \
    "a line too long for memory and rows too many for memory not checked"
elif (cd "$tmp/w" && ulimit -v "$limit_kib" && exec "$natjoin" in out) >"$tmp/stdout" 2>"$tmp/stderr"
  status=$?
  [ "$status" != 0 ]; then
  fail "under ulimit -v $limit_kib the program does not join a small input: status $status," \
    "$(cat "$tmp/stdout" "$tmp/stderr" | head -c 200 | tr '\n' ' ')"
elif ! cmp -s "$tmp/w/out" "$expected"; then
  fail "under ulimit -v $limit_kib: the output differs from one_table.expected"
else
  reset_work
  { printf 'T\nt(a int)\n1\n\nu(b int)\n'; head -c 64000000 /dev/zero | tr '\0' 7; printf '\n\nv(c int)\n3\n'; } \
    >"$tmp/w/in"
  cp "$previous" "$tmp/w/out"
  run_with bash -c 'ulimit -v "$0" && exec "$1" in out' "$limit_kib" "$natjoin"
  check "a line too long for memory" 1 "Nincs eleg memoria!"
  same_as_previous "a line too long for memory"
  # Rows too many for memory: the table's arrays run out of room while they
  # grow, not when they are first made. The table is the second: the first
  # is read again from the file, not held.
  reset_work
  { printf 'T\ns(z int)\n1\n\nt(a int)\n'; yes 7 | head -n 30000000; } >"$tmp/w/in"
  cp "$previous" "$tmp/w/out"
  run_with bash -c 'ulimit -v "$0" && exec "$1" in out' "$limit_kib" "$natjoin"
  check "rows too many for memory" 1 "Nincs eleg memoria!"
  same_as_previous "rows too many for memory"
  # The same rows as the first table of a regular file are never held: the
  # join is written under the same limit, as it is without one.
  reset_work
  { printf 'T\nt(a int)\n'; yes 7 | head -n 30000000; printf '\nu(b int)\n1\n'; } >"$tmp/w/in"
  "$natjoin" "$tmp/w/in" "$tmp/unlimited.out" >/dev/null
  run_with bash -c 'ulimit -v "$0" && exec "$1" in out' "$limit_kib" "$natjoin"
  check "a first table too large for memory" 0 ""
  cmp -s "$tmp/w/out" "$tmp/unlimited.out" ||
    fail "a first table too large for memory: the output differs from that of a run without the limit"
  rm -f "$tmp/unlimited.out"
fi

# Started with standard input, output and error closed: no message lands in
# the output file, which the run would otherwise open as one of those
# descriptors; and a closed standard output is /dev/null, not whatever file
# the run opens first.
reset_work
cp "$fixtures/bad_second_header.in" "$tmp/w/in"
cp "$previous" "$tmp/w/out"
(cd "$tmp/w" && exec "$natjoin" in out <&- >&- 2>&-)
status=$?
[ "$status" = 1 ] || fail "closed standard descriptors: exit status $status, expected 1"
same_as_previous "closed standard descriptors"
cp "$input" "$tmp/w/in"
(cd "$tmp/w" && exec "$natjoin" in /dev/stdout >&- 2>"$tmp/stderr")
status=$?
: >"$tmp/stdout"
check "output /dev/stdout, closed" 0 ""
# Started with standard input and output closed, standard error open: both
# are refilled, not only standard output, whose place the input would
# otherwise leave to the output file. Then /dev/stdout is /dev/null, which
# takes the output; left closed, it names nothing and the run fails.
reset_work
cp "$input" "$tmp/w/in"
(cd "$tmp/w" && exec "$natjoin" in /dev/stdout <&- >&- 2>"$tmp/stderr")
status=$?
: >"$tmp/stdout"
check "output /dev/stdout, standard input and output closed" 0 ""

# --- Runs ended by a signal ---------------------------------------------------

echo "end-to-end: runs ended by a signal"

# wait_for COMMAND...: true once COMMAND succeeds, tried for up to 30 s.
wait_for() {
  local i
  for ((i = 0; i < 3000; i++)); do
    "$@" && return 0
    sleep 0.01
  done
  return 1
}
# writing PID BYTES: whether process PID, the program by now, writes its
# output aside and it holds at least BYTES bytes (see writing_aside).
writing() {
  writing_aside "$1" "$2" "$tmp/w" "$tmp/w/in"
}
# gone PID: whether process PID has ended (it may wait to be reaped).
gone() {
  local stat
  stat=$(cat /proc/"$1"/stat 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}
# reaped PID: waits up to 30 s for process PID, a child, to end and leaves
# its exit status in $status; false, with the process killed, if it did not
# end. Every run sent a signal is waited for so: one that goes on is a
# failure, not a test that never ends.
reaped() {
  if wait_for gone "$1"; then
    wait "$1" 2>/dev/null
    status=$?
    return 0
  fi
  kill -KILL "$1"
  wait "$1" 2>/dev/null
  status=$?
  return 1
}

# SIGHUP while the input is still being read, from a FIFO kept open, and
# SIGTERM while a join of a few GB is being written: the output is as it
# was, and nothing is left beside it. Either way the program then dies by
# the signal, as the shell sees.
value=$(printf '%0200d' 0)
{
  printf 'T\nx(a char(204))\n'
  for ((i = 0; i < 2800; i++)); do printf '%s\n' "$i$value"; done
  printf '\ny(b char(204))\n'
  for ((i = 0; i < 2800; i++)); do printf '%s\n' "$i$value"; done
} >"$tmp/large_join.in"  # 7,840,000 rows of about 410 bytes
for signal in HUP TERM; do
  for prior in new existing; do
    name="SIG$signal ($prior output)"
    reset_work
    [ "$prior" = existing ] && cp "$previous" "$tmp/w/out"
    if [ "$signal" = HUP ]; then
      mkfifo "$tmp/w/in"
      exec 7<>"$tmp/w/in"
      printf 'T\nt(a int)\n1\n' >&7
    else
      cp "$tmp/large_join.in" "$tmp/w/in"
    fi
    # The file size limit only keeps a run that was not stopped from
    # filling the disk.
    (exec 7>&- && cd "$tmp/w" && ulimit -f 2000000 && exec "$natjoin" in out >"$tmp/stdout" 2>"$tmp/stderr") &
    pid=$!
    if [ "$signal" = HUP ]; then
      wait_for writing "$pid" 0 || fail "$name: the output was never opened"
    else
      wait_for writing "$pid" 1000000 || fail "$name: the output never grew"
    fi
    kill -"$signal" "$pid"
    reaped "$pid" || fail "$name: the run did not end"
    exec 7>&-
    if [ "$signal" = HUP ]; then
      check "$name" 129 ""
    else
      check "$name" 143 ""
      cmp -s "$tmp/w/in" "$tmp/large_join.in" || fail "$name: the input was changed"
    fi
    if [ "$prior" = new ]; then
      [ "$(ls -A "$tmp/w")" = in ] || fail "$name: left $(ls -A "$tmp/w" | tr '\n' ' ')"
    else
      same_as_previous "$name"
      [ "$(ls -A "$tmp/w")" = "$(printf 'in\nout')" ] || fail "$name: left $(ls -A "$tmp/w" | tr '\n' ' ')"
    fi
  done
done

# opening_with_handler PID SIGNAL: whether process PID handles signal number
# SIGNAL and sleeps: the only sleep after its handler is set is in opening
# its output.
opening_with_handler() {
  local caught stat
  caught=$(awk '/^SigCgt:/ { print $2 }' /proc/"$1"/status 2>/dev/null)
  [ -n "$caught" ] && (((16#$caught >> ($2 - 1)) & 1)) || return 1
  stat=$(cat /proc/"$1"/stat 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" = S ]
}

# SIGTERM while an existing output, a FIFO that no one reads, is opened: the
# open waits for a reader, and the signal still ends the run there.
reset_work
cp "$input" "$tmp/w/in"
mkfifo "$tmp/w/out"
(cd "$tmp/w" && exec "$natjoin" in out >"$tmp/stdout" 2>"$tmp/stderr") &
pid=$!
wait_for opening_with_handler "$pid" 15 || fail "SIGTERM while opening a FIFO: the run never waited for its reader"
kill -TERM "$pid"
if reaped "$pid"; then
  check "SIGTERM while opening a FIFO" 143 ""
else
  fail "SIGTERM while opening a FIFO: the run did not end"
fi
[ -p "$tmp/w/out" ] || fail "SIGTERM while opening a FIFO: the FIFO is gone"

# Runs reading a FIFO whose writer, descriptor 7 here, has not finished:
# start_on_fifo COMMAND... runs COMMAND (`true`, or a `trap`) in a subshell
# that then becomes the program, reading the FIFO `in` into `out`, in the
# background as $pid; it waits until the new file for the output is open.
start_on_fifo() {
  (exec 7>&- && cd "$tmp/w" && "$@" && exec "$natjoin" in out >"$tmp/stdout" 2>"$tmp/stderr") &
  pid=$!
  wait_for writing "$pid" 0 || fail "FIFO input: the output was never opened"
}

# SIGHUP after another file took the path of an output that did not exist
# when the run began: that file is not the run's, and stays.
reset_work
mkfifo "$tmp/w/in"
exec 7<>"$tmp/w/in"
printf 'T\nt(a int)\n1\n' >&7
start_on_fifo true
printf 'another file\n' >"$tmp/w/out"
kill -HUP "$pid"
reaped "$pid" || fail "SIGHUP after the output was replaced: the run did not end"
exec 7>&-
check "SIGHUP after the output was replaced" 129 ""
[ "$(cat "$tmp/w/out" 2>/dev/null)" = "another file" ] ||
  fail "SIGHUP after the output was replaced: the file now at its path was changed or removed"

# A signal ignored by whoever started the run stays ignored: SIGHUP while
# the input is read changes nothing, and the run goes on to the end.
reset_work
mkfifo "$tmp/w/in"
exec 7<>"$tmp/w/in"
cat "$input" >&7
start_on_fifo trap '' HUP
kill -HUP "$pid"
exec 7>&-
reaped "$pid" || fail "SIGHUP ignored: the run did not end once its input did"
check "SIGHUP ignored" 0 ""
cmp -s "$tmp/w/out" "$expected" || fail "SIGHUP ignored: output differs from one_table.expected"

finish end-to-end
