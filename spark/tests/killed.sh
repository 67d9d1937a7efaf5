#!/usr/bin/env bash
# A run killed in the middle: natjoin-spark on a star of 300,000 orders is
# killed (SIGKILL) while its job writes the parts into its scratch directory
# beside OUTPUT, which it cannot remove. A second run on the same OUTPUT
# must write natjoin's output and leave no scratch: the killed run's lock
# went with its process, so the second run removes what it left.
#
#   spark/tests/killed.sh NATJOIN NATJOIN_GEN PYTHON
#
# Prints "N passed, N failed"; exits 1 on a failure.
set -uo pipefail
natjoin=$1
gen=$2
python=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-spark-killed.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export NATJOIN_SPARK_PYTHON=$python
failed() {
  echo "killed: FAILED: $1" >&2
  echo "0 passed, 1 failed"
  exit 1
}

mkdir "$scratch/gen"
"$gen" star 300000 "$scratch/gen" >/dev/null
"$natjoin" "$scratch/gen/input.txt" "$scratch/expected.txt"
mkdir "$scratch/out"
output=$scratch/out/joined.txt

# The launcher execs Python: its process id is the run's.
"$here/natjoin-spark" --master 'local[2]' "$scratch/gen/input.txt" "$output" \
  >"$scratch/stdout1" 2>"$scratch/stderr1" &
pid=$!
# Killed once the job has begun to write: once its scratch holds the parts'
# directory. The wait is bounded (at most 6000 looks, 0.1 s apart).
left=
for _ in $(seq 6000); do
  left=$(find "$scratch/out" -mindepth 2 -maxdepth 2 -name parts -path '*/.natjoin-spark-*' |
    head -n 1)
  [ -n "$left" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$left" ]; then
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  tail -n 20 "$scratch/stderr1" >&2
  failed "the first run never wrote parts into a scratch directory"
fi
kill -KILL "$pid"
wait "$pid" 2>/dev/null
left=$(dirname "$left")
[ -d "$left" ] || failed "the killed run left no scratch directory to remove"
echo "killed: the first run killed while writing; it left $(basename "$left")"

status=0
"$here/natjoin-spark" --master 'local[2]' "$scratch/gen/input.txt" "$output" \
  >"$scratch/stdout2" 2>"$scratch/stderr2" || status=$?
if [ "$status" != 0 ] || [ -s "$scratch/stdout2" ]; then
  tail -n 20 "$scratch/stderr2" >&2
  failed "the second run: status $status, $(head -c 200 "$scratch/stdout2")"
fi
cmp -s "$scratch/expected.txt" "$output" || failed "the second run's output differs from natjoin's"
[ ! -e "$left" ] || failed "the second run left the killed run's scratch, $left"
others=$(find "$scratch/out" -mindepth 1 -maxdepth 1 -name '.natjoin-spark-*')
[ -z "$others" ] || failed "scratch is left beside the output: $others"
echo "killed: the second run wrote natjoin's output and removed the killed run's scratch"
echo "1 passed, 0 failed"
