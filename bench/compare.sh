#!/usr/bin/env bash
# Times natjoin (on every processor of its CPU affinity, and on one) against
# DuckDB (run natively) and Polars, each with 1 thread and with every core,
# the SQLite shell and the floor (just moving the bytes) on generated
# workloads, and prints markdown tables of medians, ratios and targets.
#
#   bench/compare.sh [options]
#
# Options (most also have an environment variable; a flag wins):
#   --smoke               tiny sizes, one round, natjoin only (and natjoin1),
#                         and a check of its result row count; then
#                         natjoin_bench (Google Benchmark of the join alone)
#                         once over every case at tiny sizes; no network, a
#                         few seconds
#   --chart               every workload but cross at 1M, 2M, 4M, 8M and 16M
#                         rows, then the medians go to --data and the chart
#                         to --svg
#   --rounds N            rounds per case (NATJOIN_BENCH_ROUNDS, default 3)
#   --star-sizes "N ..."  (NATJOIN_BENCH_STAR_SIZES, default
#                         "1000000 4000000 16000000")
#   --m2m-sizes "N ..."   (NATJOIN_BENCH_M2M_SIZES, default
#                         "1000000 4000000 16000000")
#   --cross-sizes "N ..." (NATJOIN_BENCH_CROSS_SIZES, default 2000)
#   --chain-sizes "N ...", --zipf-sizes "N ...", --text-sizes "N ...",
#   --wide-sizes "N ...", --keyed-sizes "N ...", --sparse-sizes "N ...",
#   --uuid-sizes "N ..."  (NATJOIN_BENCH_CHAIN_SIZES, NATJOIN_BENCH_ZIPF_SIZES,
#                         NATJOIN_BENCH_TEXT_SIZES, NATJOIN_BENCH_WIDE_SIZES,
#                         NATJOIN_BENCH_KEYED_SIZES, NATJOIN_BENCH_SPARSE_SIZES,
#                         NATJOIN_BENCH_UUID_SIZES; each by default
#                         "1000000 4000000 16000000")
#   --workloads "W ..."   of star m2m cross chain zipf text wide keyed sparse
#                         uuid (see bench/workloads.h; NATJOIN_BENCH_WORKLOADS,
#                         default all; --chart: all but cross)
#   --programs "P ..."    of natjoin natjoin1 duckdb1 duckdbN polars1 polarsN
#                         sqlite floor spark sparksql (NATJOIN_BENCH_PROGRAMS,
#                         default all but spark and sparksql); natjoin1 is
#                         natjoin under `taskset -c C`, C the first processor
#                         of the script's CPU affinity, so on one processor;
#                         polars1 and polarsN are bench/polars_join.py with
#                         POLARS_MAX_THREADS 1 and --threads, Polars pinned
#                         by bench/requirements-polars.txt in bench/.venv
#   --spark               add spark and sparksql: spark/natjoin-spark, and
#                         the join a Spark user would write by hand
#                         (bench/spark_sql_join.py: the CSV files read, joined
#                         and written back by Spark SQL), both on local[2]
#                         with Spark's default settings, with Java and pyspark
#                         as spark/ci.sh installs them (see the Spark section
#                         at the end)
#   --threads N           threads of duckdbN and polarsN
#                         (NATJOIN_BENCH_THREADS, default every core: nproc)
#   --timeout S           limit of one run in seconds (NATJOIN_BENCH_TIMEOUT,
#                         default 900); a program that runs out of time is not
#                         run at the larger sizes of that workload
#   --sqlite-timeout S    the same limit for sqlite alone
#                         (NATJOIN_BENCH_SQLITE_TIMEOUT, default --timeout;
#                         --chart: 60)
#   --data FILE           also write the medians as TSV to FILE
#                         (--chart: docs/performance.tsv)
#   --svg FILE            where --chart draws (default docs/performance.svg)
#   --scratch DIR         where data and outputs go (NATJOIN_BENCH_SCRATCH,
#                         default a new directory under ${TMPDIR:-/tmp})
#   --build-dir DIR       (NATJOIN_BENCH_BUILD_DIR, default build-bench in the repo)
#   --keep                keep the scratch directory
#
# Each round runs every program once, in turn, so that they share the
# machine's state alike. Wall time is read by the shell around each run, peak
# RSS comes from /usr/bin/time. The first round also checks that every
# program's result has the row count the generator computed. The floor is
# `cat input.txt >/dev/null && cat OUT > copy`, OUT being natjoin's output of
# the first round. Progress goes to standard error, the tables to standard
# output. Exits 1 if a run failed or a row count was wrong.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

usage() {
  sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d' | sed 's/^# \{0,1\}//'
}

die() {
  echo "compare.sh: $*" >&2
  exit 2
}

# Flags first; defaults, which depend on the mode, after.
smoke=0
with_spark=0
chart=0
keep=0
declare -A opt=()
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) smoke=1 ;;
    --spark) with_spark=1 ;;
    --chart) chart=1 ;;
    --keep) keep=1 ;;
    --rounds|--star-sizes|--m2m-sizes|--cross-sizes|--chain-sizes|--zipf-sizes|\
    --text-sizes|--wide-sizes|--keyed-sizes|--sparse-sizes|--uuid-sizes|\
    --workloads|--programs|--threads|--timeout|--sqlite-timeout|--data|--svg|\
    --scratch|--build-dir)
      [ $# -ge 2 ] || die "$1 needs a value"
      opt[${1#--}]=$2
      shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; die "unknown argument: $1" ;;
  esac
  shift
done
[ "$smoke" = 1 ] && [ "$chart" = 1 ] && die "--smoke and --chart do not go together"

# pick NAME ENV DEFAULT [CHART-DEFAULT]: the flag, else the chart default in
# chart mode, else the environment variable, else the default.
pick() {
  if [ -n "${opt[$1]+set}" ]; then
    echo "${opt[$1]}"
  elif [ "$chart" = 1 ] && [ $# -ge 4 ]; then
    echo "$4"
  elif [ -n "$2" ] && [ -n "${!2:-}" ]; then
    echo "${!2}"
  else
    echo "$3"
  fi
}
all_workloads="star m2m cross chain zipf text wide keyed sparse uuid"
chart_sizes="1000000 2000000 4000000 8000000 16000000"
rounds=$(pick rounds NATJOIN_BENCH_ROUNDS 3)
# The sizes of each workload W, picked as above from --W-sizes and
# NATJOIN_BENCH_W_SIZES; cross (N*N result rows) has sizes of its own and is
# not charted.
declare -A sizes=()
for w in $all_workloads; do
  if [ "$w" = cross ]; then
    sizes[$w]=$(pick cross-sizes NATJOIN_BENCH_CROSS_SIZES 2000)
  else
    sizes[$w]=$(pick "$w-sizes" "NATJOIN_BENCH_${w^^}_SIZES" "1000000 4000000 16000000" "$chart_sizes")
  fi
done
workloads=$(pick workloads NATJOIN_BENCH_WORKLOADS "$all_workloads" "${all_workloads/ cross/}")
programs=$(pick programs NATJOIN_BENCH_PROGRAMS "natjoin natjoin1 duckdb1 duckdbN polars1 polarsN sqlite floor")
[ "$with_spark" = 1 ] && programs="$programs spark sparksql"
threads_n=$(pick threads NATJOIN_BENCH_THREADS "$(nproc)")
run_timeout=$(pick timeout NATJOIN_BENCH_TIMEOUT 900)
sqlite_timeout=$(pick sqlite-timeout NATJOIN_BENCH_SQLITE_TIMEOUT "$run_timeout" 60)
data_file=$(pick data "" "" "$repo/docs/performance.tsv")
svg_file=$(pick svg "" "$repo/docs/performance.svg")
scratch=$(pick scratch NATJOIN_BENCH_SCRATCH "")
build_dir=$(pick build-dir NATJOIN_BENCH_BUILD_DIR "$repo/build-bench")

if [ "$smoke" = 1 ]; then
  rounds=1
  for w in $all_workloads; do sizes[$w]=2000; done
  sizes[cross]=100
  programs=natjoin
  command -v taskset >/dev/null && programs="natjoin natjoin1"
  run_timeout=120
  sqlite_timeout=120
fi

# Lists may be given with commas or blanks.
for w in $all_workloads; do sizes[$w]=${sizes[$w]//,/ }; done
workloads=${workloads//,/ }
programs=${programs//,/ }

is_count() { [[ $1 =~ ^[1-9][0-9]*$ ]]; }
is_count "$rounds" || die "--rounds needs a positive number"
is_count "$run_timeout" || die "--timeout needs a positive number of seconds"
is_count "$sqlite_timeout" || die "--sqlite-timeout needs a positive number of seconds"
is_count "$threads_n" || die "--threads needs a positive number"
for w in $all_workloads; do
  # shellcheck disable=SC2086 # one size per word
  for n in ${sizes[$w]}; do
    is_count "$n" || die "not a size of $w: $n"
  done
done
for w in $workloads; do
  [[ " $all_workloads " == *" $w "* ]] || die "unknown workload: $w"
done
uses_duckdb=0
uses_sqlite=0
uses_taskset=0
uses_polars=0
wanted=()
for p in $programs; do
  # --spark with spark or sparksql also named in --programs: each runs once.
  [[ " ${wanted[*]} " == *" $p "* ]] && continue
  case $p in
    natjoin|floor) ;;
    natjoin1) uses_taskset=1 ;;
    duckdb1) uses_duckdb=1 ;;
    duckdbN)
      uses_duckdb=1
      if [ "$threads_n" = 1 ]; then
        echo "compare.sh: one thread for duckdbN is duckdb1: duckdbN is left out" >&2
        continue
      fi ;;
    polars1) uses_polars=1 ;;
    polarsN)
      uses_polars=1
      if [ "$threads_n" = 1 ]; then
        echo "compare.sh: one thread for polarsN is polars1: polarsN is left out" >&2
        continue
      fi ;;
    sqlite) uses_sqlite=1 ;;
    spark|sparksql) [ -x "$repo/spark/.venv/bin/python" ] || die "$p needs spark/.venv: run spark/ci.sh once" ;;
    *) die "unknown program: $p" ;;
  esac
  wanted+=("$p")
done
programs=${wanted[*]}
if [[ " $programs " == *" floor "* ]] && [[ " $programs " != *" natjoin "* ]]; then
  echo "compare.sh: the floor copies natjoin's output: it is left out without natjoin" >&2
  programs=${programs/floor/}
fi
# Paths given relative to where the script was started.
case $data_file in /*|"") ;; *) data_file=$PWD/$data_file ;; esac
case $svg_file in /*|"") ;; *) svg_file=$PWD/$svg_file ;; esac

log() { echo "$*" >&2; }

label_of() {
  case $1 in
    natjoin1) echo "natjoin 1cpu" ;;
    duckdb1) echo "duckdb 1t" ;;
    duckdbN) echo "duckdb ${threads_n}t" ;;
    polars1) echo "polars 1t" ;;
    polarsN) echo "polars ${threads_n}t" ;;
    *) echo "$1" ;;
  esac
}

# --- What the run needs -----------------------------------------------------

apt_install() {
  log "installing with apt-get: $*"
  local sudo=()
  if [ "$(id -u)" != 0 ]; then
    command -v sudo >/dev/null || die "need root or sudo to install: $*"
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$@" >&2
}

# DuckDB's shared library comes with its Node bindings for Linux x86-64, pinned
# by bench/package.json and bench/package-lock.json.
duckdb_pkg=$here/node_modules/@duckdb/node-bindings-linux-x64
duckdb_run_bin=$build_dir/bench/duckdb_run
pinned_version() {
  sed -n 's/.*"@duckdb\/node-bindings-linux-x64": *"\([^"]*\)".*/\1/p' "$here/package.json"
}
installed_version() {
  sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$duckdb_pkg/package.json" 2>/dev/null | head -n 1
}

# Polars in bench/.venv, pinned by bench/requirements-polars.txt.
polars_venv=$here/.venv
polars_python=$polars_venv/bin/python
polars_requirements=$here/requirements-polars.txt
pinned_polars() { sed -n 's/^polars==\([^ ]*\).*/\1/p' "$polars_requirements"; }
# Whether bench/.venv has every package of the requirements at its version.
polars_as_pinned() {
  "$polars_python" - "$polars_requirements" 2>/dev/null <<'EOF'
import sys
from importlib import metadata

for line in open(sys.argv[1]):
    line = line.split("#")[0].strip()
    if line:
        name, version = line.split("==")
        try:
            if metadata.version(name) != version:
                sys.exit(1)
        except metadata.PackageNotFoundError:
            sys.exit(1)
EOF
}
install_polars() {
  if ! "$polars_python" -c '' 2>/dev/null; then
    log "making bench/.venv with $(python3 --version)"
    rm -rf "$polars_venv"
    if ! python3 -m venv "$polars_venv" >&2; then
      rm -rf "$polars_venv"
      apt_install python3-venv
      python3 -m venv "$polars_venv" >&2
    fi
  fi
  log "installing polars $(pinned_polars) into bench/.venv"
  "$polars_python" -m pip install --disable-pip-version-check --quiet \
    -r "$polars_requirements" >&2
}

have_time=1
[ -x /usr/bin/time ] || have_time=0
if [ "$smoke" = 0 ]; then
  missing=()
  [ "$have_time" = 1 ] || missing+=(time)
  # natjoin_gen is built with NATJOIN_BUILD_BENCH, which needs Google Benchmark.
  if command -v dpkg-query >/dev/null &&
    [ "$(dpkg-query -W -f='${db:Status-Status}' libbenchmark-dev 2>/dev/null)" != installed ]; then
    missing+=(libbenchmark-dev)
  fi
  if [ "$uses_sqlite" = 1 ] && ! command -v sqlite3 >/dev/null; then missing+=(sqlite3); fi
  if [ "$uses_taskset" = 1 ] && ! command -v taskset >/dev/null; then missing+=(util-linux); fi
  if [ "$uses_polars" = 1 ] && ! command -v python3 >/dev/null; then missing+=(python3 python3-venv); fi
  if [ "$uses_duckdb" = 1 ]; then
    [ "$(uname -m)" = x86_64 ] || die "DuckDB's library is taken from its Linux x86-64 package: this is $(uname -m)"
    command -v npm >/dev/null || missing+=(nodejs npm)
    command -v cc >/dev/null || missing+=(gcc)
  fi
  if [ ${#missing[@]} -gt 0 ]; then apt_install "${missing[@]}"; fi
  have_time=1
  if [ "$uses_duckdb" = 1 ] &&
    { [ ! -f "$duckdb_pkg/libduckdb.so" ] || [ "$(installed_version)" != "$(pinned_version)" ]; }; then
    log "installing @duckdb/node-bindings-linux-x64 $(pinned_version) into bench/node_modules"
    (cd "$here" && npm ci --no-audit --no-fund >&2)
  fi
  if [ "$uses_polars" = 1 ] && ! polars_as_pinned; then install_polars; fi
fi

log "building natjoin (Release) in $build_dir"
cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
  -DNATJOIN_BUILD_BENCH=ON -DNATJOIN_BUILD_TESTS=OFF >/dev/null
targets=(natjoin natjoin_gen)
[ "$smoke" = 1 ] && targets+=(natjoin_bench)
cmake --build "$build_dir" -j2 --target "${targets[@]}" >/dev/null
natjoin_bin=$build_dir/natjoin
gen_bin=$build_dir/bench/natjoin_gen
bench_bin=$build_dir/bench/natjoin_bench
# natjoin1's processor: the first of those this script may run on (0 where
# the affinity allows it).
one_cpu=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*\([0-9]*\).*/\1/p' /proc/self/status 2>/dev/null)
one_cpu=${one_cpu:-0}

if [ "$uses_duckdb" = 1 ]; then
  log "building bench/duckdb_run.c against $duckdb_pkg/libduckdb.so"
  cc -O2 -std=c11 -Wall -Wextra -Werror -o "$duckdb_run_bin" "$here/duckdb_run.c" \
    -L"$duckdb_pkg" -lduckdb -Wl,-rpath,"$duckdb_pkg"
elif [ "$smoke" = 1 ] && command -v cc >/dev/null; then
  # No library here, but the runner must still compile.
  cc -fsyntax-only -std=c11 -Wall -Wextra -Werror "$here/duckdb_run.c"
fi
if [ "$smoke" = 1 ] && command -v python3 >/dev/null; then
  # Nor Polars, but its script must still parse.
  python3 -c 'import ast, sys; ast.parse(open(sys.argv[1]).read(), sys.argv[1])' \
    "$here/polars_join.py"
fi

if [ -z "$scratch" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-compare.XXXXXX")
else
  mkdir -p "$scratch"
  scratch=$(cd "$scratch" && pwd)
fi
case $scratch/ in
  "$repo"/*) die "the scratch directory must be outside the repository" ;;
esac
cleanup() {
  if [ "$keep" = 1 ]; then log "kept $scratch"; else rm -rf "$scratch"; fi
}
trap cleanup EXIT

# --- One timed run ----------------------------------------------------------

now() {
  if [ -n "${EPOCHREALTIME:-}" ]; then echo "${EPOCHREALTIME/,/.}"; else date +%s.%N; fi
}

# run_timed LIMIT CMD...: runs CMD in the current directory, stopped after
# LIMIT seconds. Sets run_secs (wall seconds, to the millisecond), run_kib
# (peak RSS; empty without /usr/bin/time) and run_status (124 when the limit
# was hit).
run_timed() {
  local limit=$1 tf=$scratch/time.txt start end
  shift
  run_kib=
  set +e
  if [ "$have_time" = 1 ]; then
    start=$(now)
    /usr/bin/time -f '%M' -o "$tf" timeout -k 10 "$limit" "$@" \
      </dev/null >"$scratch/run.stdout" 2>"$scratch/run.stderr"
    run_status=$?
    end=$(now)
    run_kib=$(tail -n 1 "$tf")
  else
    start=$(now)
    timeout -k 10 "$limit" "$@" </dev/null >"$scratch/run.stdout" 2>"$scratch/run.stderr"
    run_status=$?
    end=$(now)
  fi
  set -e
  run_secs=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
}

# The row count of the last table of natjoin's output: the join result.
natjoin_result_rows() {
  local header total
  header=$(grep -n '^result(' "$1" | tail -n 1 | cut -d: -f1)
  [ -n "$header" ] || { echo "none"; return; }
  total=$(wc -l <"$1")
  echo $((total - header - 1))
}

median() {
  printf '%s\n' "$@" | sort -g | awk '
    { v[NR] = $1 }
    END {
      if (NR == 0) exit
      if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2
    }'
}

# --- The runs ---------------------------------------------------------------

declare -A secs kib cell_state expected_rows
declare -A skip      # "workload|program" -> 1 once that program ran out of time
problems=()
cases=()

sizes_of() { echo "${sizes[$1]}"; }

for w in $workloads; do
  for n in $(sizes_of "$w"); do
    cases+=("$w|$n")
    dir=$scratch/$w-$n
    mkdir -p "$dir"
    log "== $w N=$n: generating"
    expected=$("$gen_bin" "$w" "$n" "$dir")
    expected_rows[$w|$n]=$expected
    mapfile -t tables <"$dir/tables.txt"
    csvs=()
    for t in "${tables[@]}"; do csvs+=("$dir/$t.csv"); done
    join_kind=natural
    [ "$w" = cross ] && join_kind=cross

    sql=$dir/join.sql
    {
      echo ".bail on"
      echo ".mode csv"
      for t in "${tables[@]}"; do echo ".import \"$dir/$t.csv\" $t"; done
      echo ".headers off"
      echo ".output \"$dir/out.csv\""
      if [ "$join_kind" = cross ]; then
        echo "SELECT * FROM ${tables[*]/%/ CROSS JOIN}" | sed 's/ CROSS JOIN$/;/'
      else
        echo "SELECT * FROM ${tables[*]/%/ NATURAL JOIN}" | sed 's/ NATURAL JOIN$/;/'
      fi
      echo ".output stdout"
    } >"$sql"
    kept=$dir/natjoin-out.txt   # natjoin's output of round 1, for the floor

    for ((round = 1; round <= rounds; ++round)); do
      for p in $programs; do
        key="$w|$n|$p"
        case ${cell_state[$key]:-} in timeout|failed|skipped|"needs natjoin") continue ;; esac
        if [ -n "${skip[$w|$p]:-}" ]; then
          cell_state[$key]=skipped
          continue
        fi
        limit=$run_timeout
        cd "$dir"
        case $p in
          natjoin)
            out=$dir/out.txt
            run_timed "$limit" "$natjoin_bin" "$dir/input.txt" "$out" ;;
          natjoin1)
            out=$dir/out.txt
            run_timed "$limit" taskset -c "$one_cpu" "$natjoin_bin" "$dir/input.txt" "$out" ;;
          duckdb1|duckdbN)
            out=$dir/out.csv
            threads=1
            [ "$p" = duckdbN ] && threads=$threads_n
            run_timed "$limit" "$duckdb_run_bin" --threads "$threads" \
              --join "$join_kind" --out "$out" "${csvs[@]}" ;;
          polars1|polarsN)
            out=$dir/out.csv
            threads=1
            [ "$p" = polarsN ] && threads=$threads_n
            POLARS_MAX_THREADS=$threads run_timed "$limit" "$polars_python" \
              "$here/polars_join.py" "$out" "${csvs[@]}" ;;
          sqlite)
            out=$dir/out.csv
            limit=$sqlite_timeout
            run_timed "$limit" sqlite3 -batch :memory: ".read \"$sql\"" ;;
          spark)
            out=$dir/out.txt
            run_timed "$limit" "$repo/spark/natjoin-spark" --master 'local[2]' \
              "$dir/input.txt" "$out" ;;
          sparksql)
            # Spark's log as natjoin-spark has it (warnings only), and
            # nothing else of its settings.
            out=$dir/sparksql-out
            SPARK_CONF_DIR=$repo/spark/natjoin_spark/conf SPARK_LOCAL_IP=127.0.0.1 \
              run_timed "$limit" "$repo/spark/.venv/bin/python" "$here/spark_sql_join.py" \
              'local[2]' "$out" "${csvs[@]}" ;;
          floor)
            out=$dir/copy.txt
            if [ ! -f "$kept" ]; then
              [ "$round" = 1 ] || cell_state[$key]="needs natjoin"
              cd "$scratch"
              continue
            fi
            # shellcheck disable=SC2016 # the inner shell expands them
            run_timed "$limit" sh -c 'cat "$1" >/dev/null && cat "$2" >"$3"' floor \
              "$dir/input.txt" "$kept" "$out" ;;
        esac
        cd "$scratch"
        if [ "$run_status" = 124 ] || [ "$run_status" = 137 ]; then
          log "[$w N=$n round $round] $p: over the limit of $limit s"
          cell_state[$key]=timeout
          skip[$w|$p]=1
          rm -rf "$out"
          continue
        fi
        if [ "$run_status" != 0 ]; then
          log "[$w N=$n round $round] $p: failed with status $run_status"
          sed 's/^/    /' "$scratch/run.stderr" | tail -n 5 >&2
          cell_state[$key]=failed
          problems+=("$w N=$n: $p failed with status $run_status")
          rm -rf "$out"
          continue
        fi
        if [ "$round" = 1 ] && [ "$p" != floor ]; then
          case $p in
            natjoin|natjoin1|spark) got=$(natjoin_result_rows "$out") ;;
            sparksql) got=$(cat "$out"/part-* | wc -l) ;;
            *) got=$(wc -l <"$out") ;;
          esac
          if [ "$got" != "$expected" ]; then
            problems+=("$w N=$n: $p gave $got result rows, expected $expected")
            log "[$w N=$n] $p: $got result rows, expected $expected"
          fi
        fi
        if [ "$round" = 1 ] && [ "$p" = natjoin ] && [[ " $programs " == *" floor "* ]]; then
          mv "$out" "$kept"
        else
          rm -rf "$out"
        fi
        cell_state[$key]=ok
        secs[$key]="${secs[$key]:-} $run_secs"
        kib[$key]="${kib[$key]:-} $run_kib"
        log "[$w N=$n round $round] $p: $run_secs s${run_kib:+, $((run_kib / 1024)) MiB}"
      done
    done
    [ "$keep" = 1 ] || rm -rf "$dir"
  done
done

# --smoke: natjoin_bench at the same tiny sizes, about 10 ms a case. Each case
# checks its join's row count and reports a wrong one as an error.
if [ "$smoke" = 1 ]; then
  log "== natjoin_bench: every case, tiny sizes"
  bench_out=$scratch/natjoin_bench.txt
  status=0
  NATJOIN_BENCH_SIZES=${sizes[star]} NATJOIN_BENCH_CROSS_SIZES=${sizes[cross]} \
    "$bench_bin" --benchmark_min_time=0.01 >"$bench_out" 2>&1 || status=$?
  sed 's/^/    /' "$bench_out" >&2
  [ "$status" = 0 ] || problems+=("natjoin_bench failed with status $status")
  if grep -q 'ERROR OCCURRED' "$bench_out"; then problems+=("natjoin_bench reported an error"); fi
  for b in star_step star m2m cross chain zipf text wide keyed sparse uuid; do
    grep -q "^$b/[0-9]" "$bench_out" || problems+=("natjoin_bench ran no $b case")
  done
fi

# --- The tables -------------------------------------------------------------

# Median wall seconds of a cell, or nothing.
med_secs() {
  local v=${secs[$1]:-}
  # shellcheck disable=SC2086 # one argument per run
  if [ -n "${v// /}" ]; then median $v; fi
}
# Median peak RSS of a cell in KiB, or nothing.
med_kib() {
  local v=${kib[$1]:-}
  # shellcheck disable=SC2086 # one argument per run
  if [ -n "${v// /}" ]; then median $v; fi
}
to_mib() {
  if [ -n "$1" ]; then awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; fi
}
fmt_secs() { awk -v s="$1" 'BEGIN { printf (s < 1 ? "%.3f" : s < 10 ? "%.2f" : "%.1f"), s }'; }
# a / b to two places, or nothing if either is missing.
ratio() {
  if [ -n "$1" ] && [ -n "$2" ] && awk -v b="$2" 'BEGIN { exit !(b > 0) }'; then
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
  fi
}
# verdict RATIO TARGET: "RATIO ok" when RATIO <= TARGET, "RATIO MISS" when
# not, "-" without a ratio.
verdict() {
  if [ -z "$1" ]; then
    echo "-"
  elif awk -v r="$1" -v t="$2" 'BEGIN { exit !(r <= t) }'; then
    echo "$1 ok"
  else
    echo "$1 MISS"
  fi
}
# Why a cell has no figures.
state_of() {
  local p=${1##*|}
  case ${cell_state[$1]:-} in
    timeout) echo "over $([ "$p" = sqlite ] && echo "$sqlite_timeout" || echo "$run_timeout") s" ;;
    "") echo "not run" ;;
    *) echo "${cell_state[$1]}" ;;
  esac
}
# "s / MiB" for a peer, or why there is none.
cell() {
  local s m
  s=$(med_secs "$1")
  m=$(to_mib "$(med_kib "$1")")
  if [ -n "$s" ]; then
    echo "$(fmt_secs "$s") / ${m:-?}"
  else
    state_of "$1"
  fi
}
# Median seconds alone, or why there are none.
cell_secs() {
  local s
  s=$(med_secs "$1")
  if [ -n "$s" ]; then fmt_secs "$s"; else state_of "$1"; fi
}

# The targets.
t_d1=0.4      # natjoin time / duckdb 1t time
t_dn=0.6      # natjoin time / duckdb Nt time
t_p1=$t_d1    # natjoin time / polars 1t time: as for the other peer
t_pn=$t_dn    # natjoin time / polars Nt time
t_mem=0.5     # natjoin peak RSS / duckdb 1t peak RSS
t_floor=5     # natjoin time / floor time
t_growth=1.1  # growth of time and memory / growth of rows (or of the floor's time)

ln=$(label_of duckdbN)
lpn=$(label_of polarsN)
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
duckdb_version=
[ "$uses_duckdb" = 1 ] && duckdb_version=$("$duckdb_run_bin" --version 2>/dev/null || echo '?')
echo
echo "natjoin $commit; $(nproc) cores${cpu:+ ($cpu)}; medians of $rounds round(s); $(date -u +%F)"
[ "$uses_duckdb" = 1 ] && echo "DuckDB $duckdb_version (libduckdb.so of @duckdb/node-bindings-linux-x64 $(installed_version))"
[ "$uses_polars" = 1 ] && echo "Polars $("$polars_python" "$here/polars_join.py" --version 2>/dev/null || echo '?') (bench/.venv, pinned by bench/requirements-polars.txt)"
[ "$uses_sqlite" = 1 ] && echo "SQLite $(sqlite3 -version | cut -d' ' -f1)"
echo
echo "| workload | N | result rows | natjoin s | natjoin MiB | natjoin 1cpu s / MiB | duckdb 1t s / MiB | $ln s / MiB | polars 1t s / MiB | $lpn s / MiB | sqlite s / MiB | floor s | time / duckdb 1t (<= $t_d1) | time / $ln (<= $t_dn) | time / polars 1t (<= $t_p1) | time / $lpn (<= $t_pn) | memory / duckdb 1t (<= $t_mem) | time / floor (<= $t_floor) |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
for c in "${cases[@]}"; do
  w=${c%|*}
  n=${c#*|}
  ns=$(med_secs "$c|natjoin")
  nk=$(med_kib "$c|natjoin")
  if [ -n "$ns" ]; then
    nj_s=$(fmt_secs "$ns")
    nj_m=$(to_mib "$nk")
    nj_m=${nj_m:-?}
  else
    nj_s=$(state_of "$c|natjoin")
    nj_m=-
  fi
  echo "| $w | $n | ${expected_rows[$c]} | $nj_s | $nj_m | $(cell "$c|natjoin1") | $(cell "$c|duckdb1") | $(cell "$c|duckdbN") | $(cell "$c|polars1") | $(cell "$c|polarsN") | $(cell "$c|sqlite") | $(cell_secs "$c|floor") | $(verdict "$(ratio "$ns" "$(med_secs "$c|duckdb1")")" $t_d1) | $(verdict "$(ratio "$ns" "$(med_secs "$c|duckdbN")")" $t_dn) | $(verdict "$(ratio "$ns" "$(med_secs "$c|polars1")")" $t_p1) | $(verdict "$(ratio "$ns" "$(med_secs "$c|polarsN")")" $t_pn) | $(verdict "$(ratio "$nk" "$(med_kib "$c|duckdb1")")" $t_mem) | $(verdict "$(ratio "$ns" "$(med_secs "$c|floor")")" $t_floor) |"
done

# Growth of natjoin's time and memory with the rows, per workload: over each
# step of 4 times the rows among the sizes run (1M to 4M, 4M to 16M), else
# from the smallest to the largest size. The target is 1.1 times the growth of
# the rows; for time, 1.1 times the result's growth where the result grew
# faster than N (zipf's count is N only on average), and 1.1 times the
# floor's where the floor grew faster still (the kernel holding back a large
# output's dirty pages). Not for cross, whose result grows as the square of N.
growth_rows=()
for w in $workloads; do
  [ "$w" = cross ] && continue
  # shellcheck disable=SC2086 # one size per line
  sorted=$(printf '%s\n' ${sizes[$w]} | sort -n -u)
  steps=()
  for from in $sorted; do
    for to in $sorted; do
      [ "$to" = $((from * 4)) ] && steps+=("$from $to")
    done
  done
  if [ ${#steps[@]} = 0 ]; then
    steps=("$(head -n 1 <<<"$sorted") $(tail -n 1 <<<"$sorted")")
  fi
  for step in "${steps[@]}"; do
    from=${step% *}
    to=${step#* }
    [ "$from" != "$to" ] || continue
    factor=$(awk -v a="$from" -v b="$to" 'BEGIN { printf "%g", b / a }')
    target=$(awk -v f="$factor" -v g="$t_growth" 'BEGIN { printf "%g", f * g }')
    result_growth=$(ratio "${expected_rows[$w|$to]}" "${expected_rows[$w|$from]}")
    floor_growth=$(ratio "$(med_secs "$w|$to|floor")" "$(med_secs "$w|$from|floor")")
    time_target=$(awk -v f="$factor" -v r="${result_growth:-0}" -v fl="${floor_growth:-0}" \
      -v g="$t_growth" 'BEGIN { if (r > f) f = r; if (fl > f) f = fl; printf "%g", f * g }')
    time_growth=$(ratio "$(med_secs "$w|$to|natjoin")" "$(med_secs "$w|$from|natjoin")")
    mem_growth=$(ratio "$(med_kib "$w|$to|natjoin")" "$(med_kib "$w|$from|natjoin")")
    growth_rows+=("| $w | $from | $to | $factor | ${result_growth:--} | ${floor_growth:--} | $(verdict "$time_growth" "$time_target") | <= $time_target | $(verdict "$mem_growth" "$target") | <= $target |")
  done
done
if [ ${#growth_rows[@]} -gt 0 ]; then
  echo
  echo "| workload | N from | N to | rows x | result x | floor time x | natjoin time x | time target | natjoin memory x | memory target |"
  echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
  printf '%s\n' "${growth_rows[@]}"
fi

# --- Spark ------------------------------------------------------------------

# natjoin-spark on local[2] beside natjoin, and beside the join a Spark user
# would write by hand (sparksql), start-up included; its targets are at most
# 10 times natjoin's time and 1.25 times the hand-written job's. (Peak RSS is
# not shown: the JVM is a grandchild of the launcher.)
t_sparksql=1.25
if [[ " $programs " == *" spark "* ]]; then
  echo
  echo "| workload | N | natjoin s | spark local[2] s | spark sql by hand s | spark / natjoin (<= 10) | spark / by hand (<= $t_sparksql) |"
  echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
  for c in "${cases[@]}"; do
    ns=$(med_secs "$c|natjoin")
    ss=$(med_secs "$c|spark")
    echo "| ${c%|*} | ${c#*|} | $(cell_secs "$c|natjoin") | $(cell_secs "$c|spark") | $(cell_secs "$c|sparksql") | $(verdict "$(ratio "$ss" "$ns")" 10) | $(verdict "$(ratio "$ss" "$(med_secs "$c|sparksql")")" $t_sparksql) |"
  done
fi

# --- The data file and the chart --------------------------------------------

if [ -n "$data_file" ]; then
  {
    printf 'workload\tn\tresult_rows\tprogram\tlabel\tthreads\trounds\tseconds\tmib\tstate\n'
    for c in "${cases[@]}"; do
      w=${c%|*}
      n=${c#*|}
      for p in $programs; do
        s=$(med_secs "$c|$p")
        m=$(to_mib "$(med_kib "$c|$p")")
        case $p in natjoin1|duckdb1|polars1) th=1 ;; duckdbN|polarsN) th=$threads_n ;; *) th=- ;; esac
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$w" "$n" "${expected_rows[$c]}" \
          "$p" "$(label_of "$p")" "$th" "$rounds" "${s:-NA}" "${m:-NA}" "$(state_of "$c|$p")"
      done
    done
  } >"$data_file"
  log "medians written to $data_file"
fi
if [ "$chart" = 1 ]; then
  bash "$here/plot.sh" "$data_file" "$svg_file"
fi

if [ ${#problems[@]} -gt 0 ]; then
  echo
  echo "Problems:"
  printf -- '- %s\n' "${problems[@]}"
  exit 1
fi
if [ "$smoke" = 1 ]; then
  echo
  echo "smoke: ${programs// / and } gave the expected result row count for" \
    "${workloads// /, }, and natjoin_bench ran every case"
fi
