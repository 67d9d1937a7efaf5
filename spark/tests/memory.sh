#!/usr/bin/env bash
# natjoin-spark where memory is short, forced by settings on small inputs,
# each case a run of the launcher with a heap of 512 MiB on local[2]:
#
# - spilling: Spark's share of the heap cut to 5 % (spark.memory.fraction)
#   and two shuffle partitions, so that sorts and joins spill to disk; the
#   event log must show bytes spilled, and the output must equal natjoin's.
#   Once with every join shuffled (m2m), once with the tables sent whole but
#   the reads not trusted to be in order, so that the rows are moved and
#   sorted (star).
# - memory running out: a line of 300 MB, more than the heap can hold while
#   Spark reads it. The run must say "Nincs eleg memoria!", exit 1, and leave
#   the output as it was: an existing one byte for byte, a missing one
#   missing.
# - a heap Spark refuses (100 MiB, below the least it starts with): the run
#   must say "Nincs eleg memoria!" and nothing else on standard output, exit
#   1, and make no output.
#
#   spark/tests/memory.sh NATJOIN NATJOIN_GEN PYTHON
#
# Prints a line per check and "N passed, N failed"; exits 1 on a failure.
set -uo pipefail
natjoin=$1
gen=$2
python=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-spark-memory-ci.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export NATJOIN_SPARK_PYTHON=$python
passed=0
failed=0
pass() { echo "memory: $1"; passed=$((passed + 1)); }
fail() { echo "memory: FAILED: $1" >&2; failed=$((failed + 1)); }

# spark ARGS...: the launcher on local[2] with a heap of 512 MiB and the
# settings in $settings; stdout in $scratch/stdout, status in $status.
spark() {
  status=0
  PYSPARK_SUBMIT_ARGS="--driver-memory 512m $settings pyspark-shell" \
    "$here/natjoin-spark" --master 'local[2]' "$@" >"$scratch/stdout" 2>"$scratch/stderr" ||
    status=$?
}

# The largest "Disk Bytes Spilled" of any task in the event logs under $1.
spilled() {
  find "$1" -type f -exec cat {} + | grep -o '"Disk Bytes Spilled":[0-9]*' | cut -d: -f2 | sort -n |
    tail -n 1
}

# Spilling: name | workload | size | settings of the case.
while IFS='|' read -r name workload n extra; do
  rm -rf "$scratch/gen" "$scratch/events"
  mkdir -p "$scratch/gen" "$scratch/events"
  "$gen" "$workload" "$n" "$scratch/gen" >/dev/null
  "$natjoin" "$scratch/gen/input.txt" "$scratch/expected.txt"
  settings="--conf spark.memory.fraction=0.05 --conf spark.sql.shuffle.partitions=2"
  settings+=" --conf spark.eventLog.enabled=true --conf spark.eventLog.compress=false"
  settings+=" --conf spark.eventLog.dir=file://$scratch/events $extra"
  spark "$scratch/gen/input.txt" "$scratch/out.txt"
  bytes=$(spilled "$scratch/events")
  if [ "$status" != 0 ] || [ -s "$scratch/stdout" ]; then
    fail "$name: status $status, $(cat "$scratch/stdout")"
    tail -n 20 "$scratch/stderr" >&2
  elif ! cmp -s "$scratch/expected.txt" "$scratch/out.txt"; then
    fail "$name: the output differs from natjoin's"
  elif [ "${bytes:-0}" -le 0 ]; then
    fail "$name: nothing was spilled"
  else
    pass "$name: natjoin's output, with up to $bytes bytes spilled by a task"
  fi
done <<'CASES'
every join shuffled, spilled|m2m|100000|--conf spark.natjoin.broadcastLimit=0
rows moved and sorted, spilled|star|200000|--conf spark.natjoin.readsUnordered=true
CASES

# Memory running out: a table whose one row is a line of 300 MB.
{
  printf 'one long line\n\nt(a char(9))\n'
  head -c 300000000 /dev/zero | tr '\0' 'x'
  printf '\n'
} >"$scratch/long.txt"
settings=
for output in existing missing; do
  target=$scratch/long-$output.out
  rm -f "$target"
  [ "$output" = existing ] && printf 'an earlier output\n' >"$target"
  spark "$scratch/long.txt" "$target"
  message=$(cat "$scratch/stdout")
  if [ "$status" != 1 ] || [ "$message" != "Nincs eleg memoria!" ]; then
    fail "a line past the heap, $output output: status $status, message: $message"
    grep -m 5 -i 'error\|exception' "$scratch/stderr" >&2
  elif [ "$output" = existing ] && [ "$(cat "$target")" != "an earlier output" ]; then
    fail "a line past the heap: the existing output was changed"
  elif [ "$output" = missing ] && [ -e "$target" ]; then
    fail "a line past the heap: a missing output was made"
  elif ls -a "$scratch" | grep -q '^\.natjoin-spark-'; then
    fail "a line past the heap, $output output: the job's own files were left beside it"
  else
    pass "a line past the heap, $output output: \"$message\", exit 1, the output as it was"
  fi
done

# A heap Spark refuses: below the least it starts with.
target=$scratch/small-heap.out
rm -f "$target"
status=0
PYSPARK_SUBMIT_ARGS="--driver-memory 100m pyspark-shell" \
  "$here/natjoin-spark" --master 'local[2]' "$here/../examples/staff.txt" "$target" \
  >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
message=$(cat "$scratch/stdout")
if [ "$status" != 1 ] || [ "$message" != "Nincs eleg memoria!" ]; then
  fail "a heap Spark refuses: status $status, standard output: $message"
  grep -m 5 -i 'error\|exception' "$scratch/stderr" >&2
elif [ -e "$target" ]; then
  fail "a heap Spark refuses: an output was made"
else
  pass "a heap Spark refuses: \"$message\", exit 1, no output"
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
