#!/usr/bin/env bash
# Draws the medians that `bench/compare.sh --chart` wrote (a TSV file) as an
# SVG chart: for each workload in the file, a row of two panels, wall time
# and peak memory against N, one line per program (the floor in the time
# panel only), with natjoin's time and memory at the smallest N scaled
# linearly as a dotted guide.
#
#   bench/plot.sh [DATA.tsv [OUT.svg]]    (default docs/performance.tsv and .svg)
#
# Uses gnuplot, installed with apt-get (Debian package gnuplot-nox) if missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
data=${1:-$repo/docs/performance.tsv}
svg=${2:-$repo/docs/performance.svg}

die() {
  echo "plot.sh: $*" >&2
  exit 2
}
[ -f "$data" ] || die "no data file: $data"

if ! command -v gnuplot >/dev/null; then
  echo "installing with apt-get: gnuplot-nox" >&2
  sudo=()
  if [ "$(id -u)" != 0 ]; then
    command -v sudo >/dev/null || die "need root or sudo to install gnuplot-nox"
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends gnuplot-nox >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-plot.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The TSV's columns: workload n result_rows program label threads rounds
# seconds mib state. One file per workload and program, "N-in-millions
# seconds MiB" per line, of the cells that ran.
awk -F'\t' -v dir="$work" '
  NR == 1 { next }
  $10 == "ok" {
    f = dir "/" $1 "." $4
    printf "%.6g\t%s\t%s\n", $2 / 1e6, $8, $9 > f
  }
  $10 != "ok" && $10 != "not run" { stopped[$1 "." $4] = 1 }
  !(($1) in wseen) { wseen[$1] = 1; print $1 > (dir "/workloads") }
  !(($4) in pseen) { pseen[$4] = 1; print $4 "\t" $5 > (dir "/programs") }
  { rounds = $7 }
  END {
    for (k in stopped) print k > (dir "/stopped")
    print rounds > (dir "/rounds")
  }' "$data"
touch "$work/stopped"
[ -s "$work/workloads" ] || die "no rows in $data"

mapfile -t workloads <"$work/workloads"
rounds=$(cat "$work/rounds")

style_of() {
  case $1 in
    natjoin) echo 'lc rgb "#1f5fbf" lw 2.5 pt 7 ps 0.9' ;;
    natjoin1) echo 'lc rgb "#6fa8ff" lw 2 dt 4 pt 6 ps 0.9' ;;
    duckdb1) echo 'lc rgb "#e08a00" lw 2 pt 5 ps 0.8' ;;
    duckdbN) echo 'lc rgb "#b03a2e" lw 2 pt 9 ps 0.9' ;;
    polars1) echo 'lc rgb "#9b59b6" lw 2 pt 4 ps 0.8' ;;
    polarsN) echo 'lc rgb "#5b2c6f" lw 2 pt 8 ps 0.9' ;;
    sqlite) echo 'lc rgb "#3a8f3a" lw 2 pt 13 ps 0.9' ;;
    floor) echo 'lc rgb "#808080" lw 1.5 dt 2 pt 1 ps 0.8' ;;
    *) echo 'lw 2' ;;
  esac
}

# One panel: workload $1, column $2 (2 seconds, 3 MiB). A workload with no
# cell that ran still has its panels, empty, saying so.
panel() {
  local w=$1 col=$2 parts=() p label f first
  while IFS=$'\t' read -r p label; do
    f=$work/$w.$p
    [ -s "$f" ] || continue
    [ "$col" = 3 ] && [ "$p" = floor ] && continue
    grep -qx "$w.$p" "$work/stopped" && label="$label (larger N: over time)"
    parts+=("\"$f\" using 1:$col with linespoints $(style_of "$p") title \"$label\"")
    if [ "$p" = natjoin ]; then
      first=$(head -n 1 "$f")
      parts+=("$(awk -v c="$col" '{ printf "(x * %.9g)", $c / $1 }' <<<"$first") with lines lc rgb \"#1f5fbf\" lw 1 dt 3 title \"natjoin x N / $(cut -f1 <<<"$first")M\"")
    fi
  done <"$work/programs"
  if [ ${#parts[@]} = 0 ]; then
    echo 'set label 1 "no run finished" at graph 0.5, 0.5 center'
    echo 'plot [0:1] [0:1] NaN notitle'
    echo 'unset label 1'
    return
  fi
  local IFS=,
  echo "plot ${parts[*]}"
}

{
  cat <<EOF
set terminal svg size 1100,$((430 * ${#workloads[@]} + 50)) dynamic noenhanced font "sans,13" background rgb "white"
set output "$svg"
set datafile separator "\t"
set multiplot layout ${#workloads[@]},2 title "natjoin, DuckDB, Polars and SQLite: medians of $rounds round$([ "$rounds" = 1 ] || echo s) (lower is better)" font "sans,15"
set key bmargin center horizontal samplen 2 width -1 font "sans,11"
set grid lc rgb "#dddddd"
set border lc rgb "#444444"
set xrange [0:*]
set yrange [0:*]
set xlabel "N (million rows)"
set samples 200
EOF
  for w in "${workloads[@]}"; do
    echo "set title \"$w: wall time\""
    echo 'set ylabel "seconds"'
    panel "$w" 2
    echo "set title \"$w: peak memory (RSS)\""
    echo 'set ylabel "MiB"'
    panel "$w" 3
  done
  echo "unset multiplot"
} >"$work/chart.gp"

gnuplot "$work/chart.gp"
echo "chart written to $svg" >&2
