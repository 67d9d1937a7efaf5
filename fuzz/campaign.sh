#!/usr/bin/env bash
# A fuzzing campaign: builds the fuzz targets with clang and libFuzzer, then
# fuzzes each target for SECONDS seconds, one process at a time.
#
# Usage: fuzz/campaign.sh SECONDS [TARGET...]    (targets: reader run)
#
# Each target starts from the whole committed corpus, every shape's folder
# under fuzz/corpus/ (see fuzz/CMakeLists.txt), which is read, never written:
# new inputs go to a scratch corpus, $FUZZ_SCRATCH if set (kept, so a later
# campaign goes on from it), else a temporary directory that is removed
# afterwards. Crashing inputs are kept in $FUZZ_SCRATCH/artifacts (or copied
# to ./fuzz-artifacts when the scratch directory is temporary). Exits 1 if any
# target crashed.
#
# Environment: FUZZ_BUILD (build directory, default build-fuzz), CXX (default
# clang++), FUZZ_MAX_LEN_reader / FUZZ_MAX_LEN_run (input size caps).

set -euo pipefail

seconds=${1:?usage: fuzz/campaign.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader run)

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${FUZZ_BUILD:-$root/build-fuzz}

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNATJOIN_BUILD_FUZZ=ON -DNATJOIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/%/_fuzz}" >/dev/null

if [ -n "${FUZZ_SCRATCH:-}" ]; then
  scratch=$FUZZ_SCRATCH
  keep_scratch=1
else
  scratch=$(mktemp -d)
  keep_scratch=0
  trap 'rm -rf "$scratch"' EXIT
fi

# A run of a join is capped at a few KiB of input, so that the model in
# run_fuzz.cpp can check it quickly; the reader takes longer inputs.
declare -A max_len=([reader]=${FUZZ_MAX_LEN_reader:-16384} [run]=${FUZZ_MAX_LEN_run:-4096})

crashed=0
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target" "$scratch/artifacts"
  log=$scratch/$target.log
  echo "== $target: ${seconds}s, inputs up to ${max_len[$target]} bytes"
  status=0
  # -rss_limit_mb catches a run that grows without bound; the fuzz targets
  # skip inputs whose join is legitimately huge.
  "$build/fuzz/${target}_fuzz" "$scratch/$target" "$here"/corpus/*/ \
    -dict="$here/natjoin.dict" -max_len="${max_len[$target]}" -timeout=20 \
    -rss_limit_mb=2048 -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$scratch/artifacts/$target-" >"$log" 2>&1 || status=$?
  grep -E '^#[0-9]+[[:space:]]+INITED' "$log" | tail -1 | sed 's/^/   start: /' || true
  grep -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|DONE|INITED)' "$log" | tail -1 | sed 's/^/   end:   /' || true
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" |
    sed 's/^stat::/   /' || true
  if [ "$status" -ne 0 ]; then
    crashed=1
    echo "   CRASH (status $status); log: $log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|run_fuzz|reader_fuzz|artifact_prefix|Test unit written)' "$log" | head -10 | sed 's/^/   /'
  fi
done

if [ "$keep_scratch" = 0 ] && compgen -G "$scratch/artifacts/*" >/dev/null; then
  mkdir -p fuzz-artifacts
  cp "$scratch"/artifacts/* "$scratch"/*.log fuzz-artifacts/
  echo "crashing inputs and logs copied to $PWD/fuzz-artifacts"
fi
exit "$crashed"
