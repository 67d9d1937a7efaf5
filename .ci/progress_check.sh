#!/usr/bin/env bash
# CI: the progress line. A run of a few seconds under script(1), whose
# standard error is a terminal, shows natjoin's progress line; the same run
# with standard error redirected to a file writes nothing to it; and both
# write the same output. Then, on a pseudo-terminal of its own
# (.ci/progress_pty.py), the line is read as a user reads it, byte by byte
# with the time each came: nothing in the first half second, then a stage
# drawn again and again with its percentage rising, the last bytes clearing
# the line; and the output is again the same.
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
trap 'rm -rf "$tmp"' EXIT
# A star of 20 million orders from the benchmark's own generator, sized by
# what the run must write rather than by how fast it writes it: an input of
# 570 MB and a result of 2.3 GB, a run of about six seconds today, so that
# one several times faster still lasts well past the second after which
# the line shows, and a stage is drawn more than once. (Only the input is
# kept of what the generator writes.)
g++ -O2 -std=c++20 -o "$tmp/gen" bench/gen_tables.cpp bench/workloads.cpp bench/shape_*.cpp
mkdir "$tmp/star"
"$tmp/gen" star 20000000 "$tmp/star" >/dev/null
rm -f "$tmp/star"/*.csv

# sum_of FILE: FILE's checksum and size; FILE is then removed, so that no
# more than one output of gigabytes is on the disk at a time.
sum_of() {
  cksum <"$1"
  rm -f "$1"
}

script -qfec "$natjoin $tmp/star/input.txt $tmp/terminal.out" "$tmp/typescript" >/dev/null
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
  if ! python3 .ci/progress_pty.py "$natjoin" "$tmp/star/input.txt" "$tmp/pty.out"; then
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
