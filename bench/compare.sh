#!/usr/bin/env bash
# Times natjoin against DuckDB (1 and 2 threads, run from Node) and the SQLite
# shell on generated workloads, and prints a markdown table of medians.
#
#   bench/compare.sh [options]
#
# Options (each also has an environment variable; a flag wins):
#   --smoke               tiny sizes, one round, natjoin only, and a check of
#                         its result row count; no network, a few seconds
#   --rounds N            rounds per case (NATJOIN_BENCH_ROUNDS, default 5)
#   --star-sizes "N ..."  (NATJOIN_BENCH_STAR_SIZES, default "250000 1000000 4000000")
#   --m2m-sizes "N ..."   (NATJOIN_BENCH_M2M_SIZES, default "250000 1000000 4000000")
#   --cross-sizes "N ..." (NATJOIN_BENCH_CROSS_SIZES, default "1000 2000")
#   --workloads "W ..."   of star m2m cross (NATJOIN_BENCH_WORKLOADS, default all)
#   --programs "P ..."    of natjoin duckdb1 duckdb2 sqlite
#                         (NATJOIN_BENCH_PROGRAMS, default all)
#   --timeout S           limit of one run in seconds (NATJOIN_BENCH_TIMEOUT,
#                         default 900); a program that runs out of time is not
#                         run at the larger sizes of that workload
#   --scratch DIR         where data and outputs go (NATJOIN_BENCH_SCRATCH,
#                         default a new directory under ${TMPDIR:-/tmp})
#   --build-dir DIR       (NATJOIN_BENCH_BUILD_DIR, default build-bench in the repo)
#   --keep                keep the scratch directory
#
# Each round runs every program once, in turn, so that they share the
# machine's state alike. Wall time and peak RSS of each run come from
# /usr/bin/time. The first round also checks that every program's result has
# the row count the generator computed. Progress goes to standard error, the
# table to standard output. Exits 1 if a run failed or a row count was wrong.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

smoke=0
rounds=${NATJOIN_BENCH_ROUNDS:-5}
star_sizes=${NATJOIN_BENCH_STAR_SIZES:-"250000 1000000 4000000"}
m2m_sizes=${NATJOIN_BENCH_M2M_SIZES:-"250000 1000000 4000000"}
cross_sizes=${NATJOIN_BENCH_CROSS_SIZES:-"1000 2000"}
workloads=${NATJOIN_BENCH_WORKLOADS:-"star m2m cross"}
programs=${NATJOIN_BENCH_PROGRAMS:-"natjoin duckdb1 duckdb2 sqlite"}
run_timeout=${NATJOIN_BENCH_TIMEOUT:-900}
scratch=${NATJOIN_BENCH_SCRATCH:-}
build_dir=${NATJOIN_BENCH_BUILD_DIR:-$repo/build-bench}
keep=0

usage() {
  sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d' | sed 's/^# \{0,1\}//'
}

die() {
  echo "compare.sh: $*" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case $1 in
    --smoke) smoke=1 ;;
    --rounds) rounds=${2:?}; shift ;;
    --star-sizes) star_sizes=${2?}; shift ;;
    --m2m-sizes) m2m_sizes=${2?}; shift ;;
    --cross-sizes) cross_sizes=${2?}; shift ;;
    --workloads) workloads=${2:?}; shift ;;
    --programs) programs=${2:?}; shift ;;
    --timeout) run_timeout=${2:?}; shift ;;
    --scratch) scratch=${2:?}; shift ;;
    --build-dir) build_dir=${2:?}; shift ;;
    --keep) keep=1 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; die "unknown argument: $1" ;;
  esac
  shift
done

if [ "$smoke" = 1 ]; then
  rounds=1
  star_sizes=2000
  m2m_sizes=2000
  cross_sizes=100
  programs=natjoin
  run_timeout=120
fi

# Lists may be given with commas or blanks.
star_sizes=${star_sizes//,/ }
m2m_sizes=${m2m_sizes//,/ }
cross_sizes=${cross_sizes//,/ }
workloads=${workloads//,/ }
programs=${programs//,/ }

is_count() { [[ $1 =~ ^[1-9][0-9]*$ ]]; }
is_count "$rounds" || die "--rounds needs a positive number"
is_count "$run_timeout" || die "--timeout needs a positive number of seconds"
for n in $star_sizes $m2m_sizes $cross_sizes; do
  is_count "$n" || die "not a size: $n"
done
for w in $workloads; do
  case $w in star|m2m|cross) ;; *) die "unknown workload: $w" ;; esac
done
uses_duckdb=0
uses_sqlite=0
for p in $programs; do
  case $p in
    natjoin) ;;
    duckdb1|duckdb2) uses_duckdb=1 ;;
    sqlite) uses_sqlite=1 ;;
    *) die "unknown program: $p" ;;
  esac
done

log() { echo "$*" >&2; }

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

have_time=1
[ -x /usr/bin/time ] || have_time=0
if [ "$smoke" = 0 ]; then
  missing=()
  [ "$have_time" = 1 ] || missing+=(time)
  if [ "$uses_sqlite" = 1 ] && ! command -v sqlite3 >/dev/null; then missing+=(sqlite3); fi
  if [ "$uses_duckdb" = 1 ] && ! command -v npm >/dev/null; then missing+=(nodejs npm); fi
  if [ ${#missing[@]} -gt 0 ]; then apt_install "${missing[@]}"; fi
  have_time=1
  if [ "$uses_duckdb" = 1 ] && [ ! -d "$here/node_modules/@duckdb/node-api" ]; then
    log "installing @duckdb/node-api into bench/node_modules"
    (cd "$here" && npm ci --no-audit --no-fund >&2)
  fi
fi

log "building natjoin (Release) in $build_dir"
cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
  -DNATJOIN_BUILD_BENCH=ON -DNATJOIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j2 --target natjoin natjoin_gen >/dev/null
natjoin_bin=$build_dir/natjoin
gen_bin=$build_dir/bench/natjoin_gen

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

# run_timed CMD...: runs CMD in the current directory under the time limit.
# Sets run_secs, run_kib (empty without /usr/bin/time) and run_status
# (124 when the limit was hit).
run_timed() {
  local tf=$scratch/time.txt
  run_kib=
  set +e
  if [ "$have_time" = 1 ]; then
    /usr/bin/time -f '%e %M' -o "$tf" timeout -k 10 "$run_timeout" "$@" \
      </dev/null >"$scratch/run.stdout" 2>"$scratch/run.stderr"
    run_status=$?
    read -r run_secs run_kib < <(tail -n 1 "$tf")
  else
    local start end
    start=$(date +%s.%N)
    timeout -k 10 "$run_timeout" "$@" </dev/null >"$scratch/run.stdout" 2>"$scratch/run.stderr"
    run_status=$?
    end=$(date +%s.%N)
    run_secs=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')
  fi
  set -e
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

sizes_of() {
  case $1 in
    star) echo "$star_sizes" ;;
    m2m) echo "$m2m_sizes" ;;
    cross) echo "$cross_sizes" ;;
  esac
}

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

    for ((round = 1; round <= rounds; ++round)); do
      for p in $programs; do
        key="$w|$n|$p"
        case ${cell_state[$key]:-} in timeout|failed|skipped) continue ;; esac
        if [ -n "${skip[$w|$p]:-}" ]; then
          cell_state[$key]=skipped
          continue
        fi
        cd "$dir"
        case $p in
          natjoin)
            out=$dir/out.txt
            run_timed "$natjoin_bin" "$dir/input.txt" "$out" ;;
          duckdb1|duckdb2)
            out=$dir/out.csv
            run_timed node "$here/duckdb_join.mjs" --threads "${p#duckdb}" \
              --join "$join_kind" --out "$out" "${csvs[@]}" ;;
          sqlite)
            out=$dir/out.csv
            run_timed sqlite3 -batch :memory: ".read \"$sql\"" ;;
        esac
        cd "$scratch"
        if [ "$run_status" = 124 ] || [ "$run_status" = 137 ]; then
          log "[$w N=$n round $round] $p: over the limit of $run_timeout s"
          cell_state[$key]=timeout
          skip[$w|$p]=1
          rm -f "$out"
          continue
        fi
        if [ "$run_status" != 0 ]; then
          log "[$w N=$n round $round] $p: failed with status $run_status"
          sed 's/^/    /' "$scratch/run.stderr" | tail -n 5 >&2
          cell_state[$key]=failed
          problems+=("$w N=$n: $p failed with status $run_status")
          rm -f "$out"
          continue
        fi
        if [ "$round" = 1 ]; then
          if [ "$p" = natjoin ]; then got=$(natjoin_result_rows "$out"); else got=$(wc -l <"$out"); fi
          if [ "$got" != "$expected" ]; then
            problems+=("$w N=$n: $p gave $got result rows, expected $expected")
            log "[$w N=$n] $p: $got result rows, expected $expected"
          fi
        fi
        rm -f "$out"
        secs[$key]="${secs[$key]:-} $run_secs"
        kib[$key]="${kib[$key]:-} $run_kib"
        log "[$w N=$n round $round] $p: $run_secs s${run_kib:+, $((run_kib / 1024)) MiB}"
      done
    done
    [ "$keep" = 1 ] || rm -rf "$dir"
  done
done

# --- The table --------------------------------------------------------------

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
fmt_secs() { awk -v s="$1" 'BEGIN { printf (s < 10 ? "%.2f" : "%.1f"), s }'; }
# a / b to two places, or "-" if either is missing.
ratio() {
  if [ -n "$1" ] && [ -n "$2" ] && awk -v b="$2" 'BEGIN { exit !(b > 0) }'; then
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
  else
    echo "-"
  fi
}
# Why a cell has no figures.
state_of() {
  case ${cell_state[$1]:-} in
    timeout) echo "over $run_timeout s" ;;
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

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
echo
echo "natjoin $commit; $(nproc) cores${cpu:+ ($cpu)}; medians of $rounds round(s)"
if [ "$uses_duckdb" = 1 ]; then
  echo "DuckDB (node-api) $(node -p "require('$here/node_modules/@duckdb/node-api/package.json').version" 2>/dev/null || echo '?')"
fi
if [ "$uses_sqlite" = 1 ]; then echo "SQLite $(sqlite3 -version | cut -d' ' -f1)"; fi
echo
echo "| workload | N | result rows | natjoin s | natjoin MiB | duckdb(1t) s / MiB | duckdb(2t) s / MiB | sqlite s / MiB | natjoin/duckdb1 time | natjoin/duckdb1 mem | natjoin/sqlite time |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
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
  echo "| $w | $n | ${expected_rows[$c]} | $nj_s | $nj_m | $(cell "$c|duckdb1") | $(cell "$c|duckdb2") | $(cell "$c|sqlite") | $(ratio "$ns" "$(med_secs "$c|duckdb1")") | $(ratio "$nk" "$(med_kib "$c|duckdb1")") | $(ratio "$ns" "$(med_secs "$c|sqlite")") |"
done

if [ ${#problems[@]} -gt 0 ]; then
  echo
  echo "Problems:"
  printf -- '- %s\n' "${problems[@]}"
  exit 1
fi
if [ "$smoke" = 1 ]; then
  echo
  echo "smoke: natjoin gave the expected result row count for ${workloads// /, }"
fi
