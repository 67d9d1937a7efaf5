#!/usr/bin/env bash
# Joins an input whose first table is larger than the memory natjoin may use,
# and checks the output byte for byte. Prints "pass" (with the time and the
# peak RSS), or what went wrong: natjoin's own message, or where its output
# first differs from the expected one.
#
#   bench/first_table_past_memory.sh [options]
#
# Options:
#   --rows N          rows of the first table (default 40000000: about 115
#                     bytes each, 4.6 GB)
#   --limit-kib K     natjoin runs under `ulimit -v K` (default 2097152: 2 GiB
#                     of address space)
#   --natjoin PATH    the program (default build-bench/natjoin in the repo,
#                     built in Release if missing)
#   --scratch DIR     where the input goes (default a new directory under
#                     ${TMPDIR:-/tmp}); removed afterwards unless --keep
#   --keep            keep the scratch directory
#
# The input is a regular file: a title; `facts(id int, k int, pad char(101))`,
# N rows `i,i%1000,PAD` (PAD 101 letters); then `dims(k int, name char(12))`,
# 1000 rows `k,namek`. Every fact matches one dim, so the result has N rows.
# natjoin writes into a FIFO, and `cmp` compares what comes out of it with the
# expected output, which awk computes as a stream from the same rule: no
# output file is written, and the only large file is the input.
# Exit status: 0 on a pass, 1 on a failure, 2 on a usage or set-up error.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

usage() {
  sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d' | sed 's/^# \{0,1\}//'
}
die() {
  echo "first_table_past_memory.sh: $*" >&2
  exit 2
}

rows=40000000
limit_kib=2097152
natjoin=
scratch=
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --rows|--limit-kib|--natjoin|--scratch)
      [ $# -ge 2 ] || die "$1 needs a value"
      case $1 in
        --rows) rows=$2 ;;
        --limit-kib) limit_kib=$2 ;;
        --natjoin) natjoin=$2 ;;
        --scratch) scratch=$2 ;;
      esac
      shift ;;
    --keep) keep=1 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; die "unknown argument: $1" ;;
  esac
  shift
done
[[ $rows =~ ^[0-9]+$ ]] || die "--rows needs a number"
[[ $limit_kib =~ ^[1-9][0-9]*$ ]] || die "--limit-kib needs a positive number"

if [ -z "$natjoin" ]; then
  natjoin=$repo/build-bench/natjoin
  if [ ! -x "$natjoin" ]; then
    echo "building natjoin (Release) in $repo/build-bench" >&2
    cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release \
      -DNATJOIN_BUILD_TESTS=OFF >/dev/null
    cmake --build "$repo/build-bench" -j2 --target natjoin >/dev/null
  fi
fi
case $natjoin in /*) ;; *) natjoin=$PWD/$natjoin ;; esac
[ -x "$natjoin" ] || die "not executable: $natjoin"

if [ -z "$scratch" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-past-memory.XXXXXX")
else
  mkdir -p "$scratch"
  scratch=$(cd "$scratch" && pwd)
fi
case $scratch/ in
  "$repo"/*) die "the scratch directory must be outside the repository" ;;
esac
cleanup() {
  if [ "$keep" = 1 ]; then echo "kept $scratch" >&2; else rm -rf "$scratch"; fi
}
trap cleanup EXIT

# The rows of both tables, in one awk program, so that the input and the
# expected output follow one rule. MODE input writes the input; MODE output
# the output natjoin must write: the title, an empty line, each table with
# ", " between values and an empty line after it, then the result.
tables() {
  awk -v n="$rows" -v mode="$1" 'BEGIN {
    pad = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVW"
    sep = mode == "input" ? "," : ", "
    print "First table larger than memory"
    if (mode == "output") print ""
    print "facts(id int, k int, pad char(101))"
    for (i = 0; i < n; ++i) print i sep (i % 1000) sep pad
    print ""
    print "dims(k int, name char(12))"
    for (k = 0; k < 1000; ++k) print k sep "name" k
    if (mode == "input") exit
    print ""
    print "result(id int, k int, pad char(101), name char(12))"
    for (i = 0; i < n; ++i) print i sep (i % 1000) sep pad sep "name" (i % 1000)
    print ""
  }'
}

input=$scratch/input.txt
echo "writing the input: $rows rows in the first table" >&2
tables input >"$input"
echo "input: $(stat -c %s "$input") bytes" >&2

now() { echo "${EPOCHREALTIME/,/.}"; }

# natjoin writes into the FIFO, cmp reads it against the expected stream.
out=$scratch/out.fifo
mkfifo "$out"
cmp -- <(tables output) "$out" >"$scratch/cmp.txt" 2>&1 &
cmp_pid=$!

echo "running natjoin under ulimit -v $limit_kib" >&2
start=$(now)
set +e
(
  ulimit -v "$limit_kib"
  exec /usr/bin/time -f %M -o "$scratch/time.txt" "$natjoin" "$input" "$out"
) >"$scratch/message.txt" 2>"$scratch/stderr.txt"
status=$?
end=$(now)
# A run that stopped before opening its output leaves cmp waiting on the FIFO.
timeout 5 sh -c ': >"$1"' unblock "$out" 2>/dev/null
wait "$cmp_pid"
cmp_status=$?
set -e

secs=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }')
kib=$(tail -n 1 "$scratch/time.txt" 2>/dev/null || true)
mib=
[[ $kib =~ ^[0-9]+$ ]] && mib=$((kib / 1024))
message=$(head -n 1 "$scratch/message.txt")
if [ "$status" = 0 ] && [ "$cmp_status" = 0 ] && [ ! -s "$scratch/message.txt" ] &&
  [ ! -s "$scratch/stderr.txt" ]; then
  echo "pass: $rows rows joined exactly under ulimit -v $limit_kib in $secs s, peak RSS ${mib:-?} MiB"
  exit 0
fi
if [ "$status" != 0 ]; then
  echo "fail: natjoin exited with status $status after $secs s (peak RSS ${mib:-?} MiB): ${message:-no message}"
elif [ "$cmp_status" != 0 ]; then
  echo "fail: the output is not the expected one: $(head -n 1 "$scratch/cmp.txt")"
else
  echo "fail: natjoin succeeded but wrote a message: $(cat "$scratch/message.txt" "$scratch/stderr.txt" | head -n 2 | tr '\n' ' ')"
fi
exit 1
