#!/usr/bin/env bash
# CI: the progress line. A run of a few seconds under script(1), whose
# standard error is a terminal, shows natjoin's progress line; the same run
# with standard error redirected to a file writes nothing to it; and both
# write the same output. Then, on a pseudo-terminal of its own
# (.ci/progress_pty.py), the line is read as a user reads it, byte by byte
# with the time each came: nothing in the first half second, then a stage
# drawn again and again with its percentage rising, the last bytes clearing
# the line; and the output is again the same. The runs on a terminal write
# into a FIFO read at a bounded pace (.ci/paced_reader.py), so that they
# last seconds however fast natjoin and the machine are.
#
# Usage: .ci/progress_check.sh [BUILD_DIR]   (default: build)

set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
natjoin=$PWD/$build/natjoin
[ -x "$natjoin" ] || { echo "no $natjoin: build first" >&2; exit 1; }
command -v script >/dev/null || { echo "script(1) is not installed (bsdutils)" >&2; exit 1; }
# Under CI (CI set, and not to false or 0) a missing python3 fails the
# check; elsewhere only its own checks are skipped.
in_ci() {
  case ${CI:-} in "" | false | 0) return 1 ;; *) return 0 ;; esac
}

tmp=$(mktemp -d)
reader=
trap '[ -z "$reader" ] || kill "$reader" 2>/dev/null; rm -rf "$tmp"' EXIT
# A star of 4 million orders from the benchmark's own generator: an input
# of about 110 MB and a result of about 460 MB, which the paced reader
# takes in about four seconds. (Only the input is kept of what the
# generator writes.)
g++ -O2 -std=c++20 -o "$tmp/gen" bench/gen_tables.cpp bench/workloads.cpp bench/shape_*.cpp
mkdir "$tmp/star"
"$tmp/gen" star 4000000 "$tmp/star" >/dev/null
rm -f "$tmp/star"/*.csv
pace=$((120 * 1000 * 1000))  # bytes a second

# sum_of FILE: FILE's checksum and size; FILE is then removed, so that no
# more than one output of its size is on the disk at a time.
sum_of() {
  cksum <"$1"
  rm -f "$1"
}

# paced_run COPY CMD...: runs CMD, which writes into $tmp/out.fifo, while
# the FIFO is read at the pace into COPY; fails if either fails.
mkfifo "$tmp/out.fifo"
paced_run() {
  local copy=$1 status=0
  shift
  if command -v python3 >/dev/null; then
    python3 .ci/paced_reader.py "$tmp/out.fifo" "$copy" "$pace" &
  else
    cat "$tmp/out.fifo" >"$copy" &
  fi
  reader=$!
  "$@" || status=$?
  wait "$reader" || status=$?
  reader=
  return "$status"
}

paced_run "$tmp/terminal.out" \
  script -qfec "$natjoin $tmp/star/input.txt $tmp/out.fifo" "$tmp/typescript" >/dev/null
terminal_sum=$(sum_of "$tmp/terminal.out")
"$natjoin" "$tmp/star/input.txt" "$tmp/redirected.out" 2>"$tmp/stderr"
redirected_sum=$(sum_of "$tmp/redirected.out")

failures=0
if ! tr '\r' '\n' <"$tmp/typescript" | grep -q '^natjoin: .*([0-9]*%)'; then
  echo "FAIL: under a terminal the run showed no progress line"
  failures=$((failures + 1))
fi
if [ -s "$tmp/stderr" ]; then
  echo "FAIL: with standard error redirected the run wrote to it: $(head -c 200 "$tmp/stderr" | cat -A)"
  failures=$((failures + 1))
fi
if [ "$terminal_sum" != "$redirected_sum" ]; then
  echo "FAIL: the output differs with and without the progress line"
  failures=$((failures + 1))
fi
if command -v python3 >/dev/null; then
  if ! paced_run "$tmp/pty.out" python3 .ci/progress_pty.py "$natjoin" "$tmp/star/input.txt" "$tmp/out.fifo"; then
    failures=$((failures + 1))
  elif [ "$(sum_of "$tmp/pty.out")" != "$redirected_sum" ]; then
    echo "FAIL: the output differs on a pseudo-terminal and without one"
    failures=$((failures + 1))
  fi
elif in_ci; then
  echo "FAIL: python3 is not installed: the progress line's bytes cannot be looked at, and CI runs every check"
  failures=$((failures + 1))
else
  echo "python3 is not installed: the progress line's bytes on a pseudo-terminal are not looked at"
fi
[ "$failures" = 0 ] || exit 1
echo "progress line: shown on a terminal and read there, nothing on a redirected standard error," \
  "the same output"
