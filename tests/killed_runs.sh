#!/usr/bin/env bash
# Runs of the built natjoin program that are killed, or meet a full disk,
# while they write a large output: the output is always the old bytes or
# the complete new ones, and nothing is left beside it.
#
# Usage: NATJOIN=/path/to/natjoin killed_runs.sh
#
# A join of tens of MB is run over an old output, into a new path and
# through a symbolic link, and killed with SIGKILL at moments spread over
# the run: after a series of short sleeps (mostly while the input is read)
# and once the new file holds a given number of bytes (while it is
# written). What is checked is only the outcome, never how long anything
# took. /dev/stdout and a FIFO as the output are written in place, as
# before. Then a tmpfs of 2 MiB, mounted as root, that cannot hold the old
# output and the new one at once: the run fails with the write message and
# the old output stays. Not root, the disk is not checked, but under CI,
# which runs as root, where that fails the test.

set -u

# shellcheck source=tests/script_common.sh
. "$(dirname "$0")/script_common.sh"

mnt=$tmp/small
trap 'umount "$mnt" 2>/dev/null; rm -rf "$tmp"' EXIT

# A join of 1,000,000 rows on each side, one match each: about 75 MB of
# input and 150 MB of output.
awk 'BEGIN {
  print "killed runs"; print "x(k int, a char(40))"
  for (i = 0; i < 1000000; i++) printf "%d,%040d\n", i, i
  print ""; print "y(k int, b char(20))"
  for (i = 999999; i >= 0; i--) printf "%d,%020d\n", i, i
}' >"$tmp/in"
"$natjoin" "$tmp/in" "$tmp/new" >/dev/null 2>&1 || { echo "the clean run failed"; exit 1; }
[ "$(stat -c %s "$tmp/new")" -gt 100000000 ] || { echo "the output is too small to be killed in"; exit 1; }
printf 'the output of an earlier run\n' >"$tmp/old"

# until_writing PID BYTES: waits until the process writes its output aside
# and it holds BYTES bytes (see writing_aside), or until the process has
# ended; gives up after 60 s.
until_writing() {
  local i
  for ((i = 0; i < 6000; i++)); do
    writing_aside "$1" "$2" "$tmp/w" "$tmp/in" && return 0
    kill -0 "$1" 2>/dev/null || return 1
    [ "$(awk '{ print $3 }' /proc/"$1"/stat 2>/dev/null)" = Z ] && return 1
    sleep 0.01
  done
  return 1
}

# What a killed run left, counted for the closing line.
declare -A outcomes=()

# killed_case NAME SETUP MOMENT: in a fresh work directory made ready by
# SETUP (a function), runs natjoin on `in` into `out`, kills it with
# SIGKILL at MOMENT (a sleep of that many seconds, or "@BYTES": once its
# new file holds BYTES bytes), and checks what is left (see check_left).
killed_case() {
  local name=$1 setup=$2 moment=$3 pid
  rm -rf "$tmp/w" && mkdir "$tmp/w"
  ln "$tmp/in" "$tmp/w/in"
  "$setup"
  # No timeout(1) between: the process killed must be the program itself.
  (cd "$tmp/w" && exec "$natjoin" in out >/dev/null 2>&1) &
  pid=$!
  case $moment in
    @*) until_writing "$pid" "${moment#@}" ;;
    *) sleep "$moment" ;;
  esac
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  check_left "$name, killed at $moment"
}

# The three outputs: an old regular file, none, and a link to an old file
# in another directory.
over_old() { cp "$tmp/old" "$tmp/w/out"; }
into_new() { :; }
through_link() {
  mkdir "$tmp/w/sub"
  cp "$tmp/old" "$tmp/w/sub/target"
  ln -s sub/target "$tmp/w/out"
}

# check_left LABEL: the output the work directory holds is the old bytes or
# the complete new ones (none or the new ones where there was none), and
# nothing else is there.
check_left() {
  local label=$1 file=$tmp/w/out want_names="in out" got
  if [ -L "$tmp/w/out" ]; then
    file=$tmp/w/sub/target
    [ "$(ls -A "$tmp/w/sub")" = target ] || fail "$label: left in sub: $(ls -A "$tmp/w/sub" | tr '\n' ' ')"
    want_names="in out sub"
  elif [ -h "$tmp/w/out" ] || [ -d "$tmp/w/sub" ]; then
    fail "$label: the link is gone"
  fi
  if [ ! -e "$file" ]; then
    got=none
    want_names=in
  elif cmp -s "$file" "$tmp/new"; then
    got=new
  elif cmp -s "$file" "$tmp/old"; then
    got=old
  else
    got=torn
    fail "$label: the output is neither the old one nor the complete new one"
  fi
  [ "$(ls -A "$tmp/w" | tr '\n' ' ')" = "$want_names " ] ||
    fail "$label: left $(ls -A "$tmp/w" | tr '\n' ' ')"
  outcomes[$got]=$((${outcomes[$got]:-0} + 1))
  echo "ran: $label: $got"
}

for setup in over_old into_new through_link; do
  for moment in 0 0.02 0.05 0.1 0.15 0.2 0.3 0.4 0.6 0.9 @1 @20000000 @60000000 @120000000; do
    killed_case "$setup" "$setup" "$moment"
  done
  # Not killed: the new output, complete.
  rm -rf "$tmp/w" && mkdir "$tmp/w" && ln "$tmp/in" "$tmp/w/in"
  "$setup"
  (cd "$tmp/w" && timeout 120 "$natjoin" in out >/dev/null 2>&1) || fail "$setup: the run failed"
  check_left "$setup, not killed"
  [ "$(cd "$tmp/w" && cat out | cksum)" = "$(cksum <"$tmp/new")" ] || fail "$setup: not the new output"
done
# A run killed while it writes leaves the old output: at least the runs
# killed by bytes written must have been.
[ "${outcomes[old]:-0}" -gt 0 ] || fail "no killed run left the old output"
[ "${outcomes[none]:-0}" -gt 0 ] || fail "no killed run into a new path left nothing"
echo "killed runs: old ${outcomes[old]:-0}, none ${outcomes[none]:-0}," \
  "new ${outcomes[new]:-0} (with the 3 not killed), torn ${outcomes[torn]:-0}"

# /dev/stdout, here a pipe, and a FIFO are written in place, as before.
rm -rf "$tmp/w" && mkdir "$tmp/w" && ln "$tmp/in" "$tmp/w/in"
(cd "$tmp/w" && timeout 120 "$natjoin" in /dev/stdout 2>/dev/null | cat >"$tmp/piped")
cmp -s "$tmp/piped" "$tmp/new" || fail "output /dev/stdout: not the new output"
mkfifo "$tmp/w/fifo"
timeout 120 cat "$tmp/w/fifo" >"$tmp/piped" &
reader=$!
(cd "$tmp/w" && timeout 120 "$natjoin" in fifo >/dev/null 2>&1) || fail "output a FIFO: the run failed"
wait "$reader"
cmp -s "$tmp/piped" "$tmp/new" || fail "output a FIFO: not the new output"
[ -p "$tmp/w/fifo" ] || fail "output a FIFO: the FIFO is gone"
[ "$(ls -A "$tmp/w" | tr '\n' ' ')" = "fifo in " ] || fail "output a FIFO: left $(ls -A "$tmp/w" | tr '\n' ' ')"

# A disk that cannot hold the old output and the new one at once: a tmpfs
# of 2 MiB holding an old output of 1.2 MB, and a new one of about 1 MB,
# that would fit alone; and a new output of about 2.5 MB on the empty disk.
disk_full() {
  local name=$1 rows=$2 old_bytes=$3 status
  awk -v rows="$rows" 'BEGIN {
    print "full disk"; print "t(k int, a char(40))"
    for (i = 0; i < rows; i++) printf "%d,%040d\n", i, i
  }' >"$tmp/disk.in"
  rm -rf "${mnt:?}"/* "$mnt"/.[!.]* 2>/dev/null
  if [ "$old_bytes" = 0 ]; then
    rm -f "$tmp/disk.old"
  else
    head -c "$old_bytes" /dev/zero | tr '\0' o >"$tmp/disk.old"
    cp "$tmp/disk.old" "$mnt/out"
  fi
  (cd "$mnt" && exec timeout 120 "$natjoin" "$tmp/disk.in" out >"$tmp/stdout" 2>"$tmp/stderr")
  status=$?
  [ "$status" = 1 ] || fail "$name: exit status $status, expected 1"
  [ "$(cat "$tmp/stdout")" = "Hiba a kimeneti file irasakor!" ] ||
    fail "$name: stdout '$(cat "$tmp/stdout")'"
  [ -s "$tmp/stderr" ] && fail "$name: stderr not empty: $(cat "$tmp/stderr")"
  if [ "$old_bytes" = 0 ]; then
    [ "$(ls -A "$mnt")" = "" ] || fail "$name: left $(ls -A "$mnt" | tr '\n' ' ')"
  else
    cmp -s "$mnt/out" "$tmp/disk.old" || fail "$name: the old output was changed"
    [ "$(ls -A "$mnt")" = out ] || fail "$name: left $(ls -A "$mnt" | tr '\n' ' ')"
  fi
  echo "$name: status $status, $(cat "$tmp/stdout"), the disk holds: $(ls -A "$mnt" | tr '\n' ' ')"
}
mkdir "$mnt"
if [ "$(id -u)" != 0 ]; then
  if in_ci; then
    fail "a full disk: CI runs as root, which mounts a tmpfs; this run is not root"
  else
    echo "note: not root, a full disk not checked (a tmpfs cannot be mounted)"
  fi
elif ! mount -t tmpfs -o size=2m tmpfs "$mnt"; then
  if in_ci; then
    fail "a full disk: a tmpfs could not be mounted"
  else
    echo "note: a tmpfs could not be mounted, a full disk not checked"
  fi
else
  # Each row is written twice, as read and as the result, about 88 bytes.
  disk_full "an old output of 1.2 MB and a new one of 1 MB" 12000 1200000
  disk_full "a new output of 2.5 MB, no old one" 30000 0
  umount "$mnt"
fi

finish killed-run
