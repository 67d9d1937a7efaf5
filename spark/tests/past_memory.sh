#!/usr/bin/env bash
# Past memory: natjoin-spark joins inputs several times the memory Spark is
# given and must write exactly natjoin's output. A benchmark, not a CI test:
# at the default sizes each shape takes many minutes.
#
#   spark/tests/past_memory.sh NATJOIN NATJOIN_GEN [SHAPE ...]
#
# Shapes (default: all four, in this order):
#   snowflake  natjoin_gen's star of 80M orders (2.3 GB): orders, then 8M
#              customers, then 800k items; neither later table is small
#              enough to be sent whole
#   m2m        natjoin_gen's m2m of two 16M-row tables (64M result rows)
#   bigdim     20M facts of about 55 bytes on one dimension table of 2M rows,
#              too large to be sent whole
#   narrow     80M narrow facts on one dimension table of 100,000 rows
#
# Environment: MEMORY, Spark's memory (default 512m: the driver's, which in
# local mode is the executors'); MASTER (default local[2]); DIVIDE, a number
# the sizes are divided by (default 1), for a quick look. Each shape prints
# its input size, natjoin's time, natjoin-spark's time, its exit status and
# whether the output equals natjoin's; a table of them ends the run. Exits 1
# if any output differs.
set -uo pipefail
natjoin=$1
gen=$2
shift 2
shapes=${*:-snowflake m2m bigdim narrow}
memory=${MEMORY:-512m}
master=${MASTER:-local[2]}
divide=${DIVIDE:-1}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-spark-memory.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# facts N D WIDE: a title, N facts keyed on 1..D, and the dimension table of
# D rows (in an order of its own); WIDE 1 gives each fact a note of 20 to 40
# letters.
facts() {
  awk -v n="$1" -v d="$2" -v wide="$3" 'BEGIN {
    srand(20261215)
    for (i = 0; i < 1000; ++i) {
      w = ""; len = 20 + int(rand() * 21)
      for (j = 0; j < len; ++j) w = w sprintf("%c", 97 + int(rand() * 26))
      note[i] = w
    }
    print "a star, " n " facts on " d " dimension rows"
    print ""
    if (wide) {
      print "facts(fid int, d int, qty int, note char(40))"
      for (i = 1; i <= n; ++i)
        printf "%d,%d,%d,%s\n", i, 1 + int(rand() * d), 1 + int(rand() * 50), note[int(rand() * 1000)]
    } else {
      print "facts(fid int, d int, qty int)"
      for (i = 1; i <= n; ++i) printf "%d,%d,%d\n", i, 1 + int(rand() * d), 1 + int(rand() * 50)
    }
    print ""
    print "dim(d int, dname char(20), city char(20))"
    for (i = 0; i < d; ++i) {
      key = (i * 7919) % d + 1
      printf "%d,%s,%s\n", key, substr(note[i % 1000], 1, 12), substr(note[(i * 7) % 1000], 1, 9)
    }
  }'
}

make_input() {  # make_input SHAPE FILE
  case $1 in
    snowflake) "$gen" star $((80000000 / divide)) "$scratch/gen" >/dev/null && mv "$scratch/gen/input.txt" "$2" ;;
    m2m) "$gen" m2m $((16000000 / divide)) "$scratch/gen" >/dev/null && mv "$scratch/gen/input.txt" "$2" ;;
    bigdim) facts $((20000000 / divide)) $((2000000 / divide)) 1 >"$2" ;;
    narrow) facts $((80000000 / divide)) $((100000 / divide)) 0 >"$2" ;;
    *) echo "past_memory: unknown shape $1" >&2; return 1 ;;
  esac
}

rows=()
failed=0
for shape in $shapes; do
  rm -rf "$scratch/gen" && mkdir -p "$scratch/gen"
  input=$scratch/input.txt
  make_input "$shape" "$input" || exit 2
  rm -rf "$scratch/gen"
  size=$(du -h "$input" | cut -f1)
  echo "== $shape: input $size, Spark's memory $memory on $master ($(uptime | sed 's/.*load/load/'))"
  start=$SECONDS
  "$natjoin" "$input" "$scratch/expected.txt"
  natjoin_secs=$((SECONDS - start))
  echo "natjoin: $natjoin_secs s"
  start=$SECONDS
  PYSPARK_SUBMIT_ARGS="--driver-memory $memory pyspark-shell" \
    "$here/natjoin-spark" --master "$master" "$input" "$scratch/out.txt" \
    >"$scratch/stdout" 2>"$scratch/stderr"
  status=$?
  spark_secs=$((SECONDS - start))
  echo "natjoin-spark: $spark_secs s, exit $status $(cat "$scratch/stdout") ($(uptime | sed 's/.*load/load/'))"
  if [ "$status" = 0 ] && cmp -s "$scratch/expected.txt" "$scratch/out.txt"; then
    exact=yes
  else
    exact=no
    failed=1
    grep -m 5 -i 'error\|exception' "$scratch/stderr" >&2
  fi
  echo "exact: $exact"
  rows+=("| $shape | $size | $natjoin_secs | $spark_secs | $status | $exact |")
  rm -f "$input" "$scratch/expected.txt" "$scratch/out.txt"
done
echo
echo "| shape | input | natjoin s | natjoin-spark s | exit | exact |"
echo "| --- | ---: | ---: | ---: | ---: | --- |"
printf '%s\n' "${rows[@]}"
exit "$failed"
