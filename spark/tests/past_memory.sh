#!/usr/bin/env bash
# Past memory: natjoin-spark joins an input several times the memory Spark is
# given and writes exactly natjoin's output, because Spark spills to disk
# where natjoin would need it all in memory. A benchmark, not a CI test: at
# the default size it takes many minutes.
#
#   spark/tests/past_memory.sh NATJOIN NATJOIN_GEN [N] [MEMORY]
#
# Joins the star workload of N orders (default 80,000,000: an input of about
# 2 GB) on local[2] with MEMORY for Spark (default 512m, the driver's memory,
# which in local mode is the executors'), and compares with natjoin's output.
set -euo pipefail
natjoin=$1
gen=$2
n=${3:-80000000}
memory=${4:-512m}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-spark-memory.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

"$gen" star "$n" "$scratch" >/dev/null
echo "input: $(du -h "$scratch/input.txt" | cut -f1), Spark's memory: $memory"
start=$SECONDS
"$natjoin" "$scratch/input.txt" "$scratch/expected.txt"
echo "natjoin: $((SECONDS - start)) s"
start=$SECONDS
PYSPARK_SUBMIT_ARGS="--driver-memory $memory pyspark-shell" \
  "$here/natjoin-spark" --master 'local[2]' "$scratch/input.txt" "$scratch/out.txt"
echo "natjoin-spark: $((SECONDS - start)) s"
if cmp "$scratch/expected.txt" "$scratch/out.txt"; then
  echo "past memory: the output equals natjoin's"
else
  echo "past memory: the output differs from natjoin's" >&2
  exit 1
fi
