#!/usr/bin/env bash
# A real Spark cluster on this machine: one master and two workers on
# 127.0.0.1, started with spark-class as pyspark ships it. natjoin-spark joins
# a star of 100,000 orders there (--master spark://127.0.0.1:PORT), once into
# one file and once with --parts, and both outputs must equal natjoin's. The
# master and workers are stopped by process id, whatever happens.
#
#   tests/cluster.sh NATJOIN NATJOIN_GEN PYTHON
set -euo pipefail
natjoin=$1
gen=$2
python=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

spark_home=$("$python" -c 'import os, pyspark; print(os.path.dirname(pyspark.__file__))')
spark_class=$spark_home/bin/spark-class
[ -x "$spark_class" ] || { echo "cluster: no spark-class in $spark_home" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/natjoin-spark-cluster.XXXXXX")
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap stop EXIT

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
ui=$(free_port)
export SPARK_LOCAL_IP=127.0.0.1 SPARK_LOG_DIR=$scratch/logs SPARK_WORKER_DIR=$scratch/work
export SPARK_LOCAL_DIRS=$scratch/local SPARK_CONF_DIR=$here/natjoin_spark/conf
mkdir -p "$SPARK_LOG_DIR" "$SPARK_WORKER_DIR" "$SPARK_LOCAL_DIRS"

"$spark_class" org.apache.spark.deploy.master.Master --host 127.0.0.1 --port "$port" \
  --webui-port "$ui" >"$scratch/master.log" 2>&1 &
pids+=($!)
for i in 1 2; do
  "$spark_class" org.apache.spark.deploy.worker.Worker --host 127.0.0.1 --cores 1 \
    --memory 1g --webui-port "$(free_port)" --work-dir "$SPARK_WORKER_DIR/$i" \
    "spark://127.0.0.1:$port" >"$scratch/worker$i.log" 2>&1 &
  pids+=($!)
done

# Up when the master's page counts two live workers.
alive=0
for _ in $(seq 120); do
  alive=$("$python" - "$ui" <<'PY' 2>/dev/null || echo 0
import json, sys, urllib.request
print(json.load(urllib.request.urlopen("http://127.0.0.1:%s/json/" % sys.argv[1], timeout=2))
      .get("aliveworkers", 0))
PY
)
  [ "$alive" = 2 ] && break
  sleep 1
done
if [ "$alive" != 2 ]; then
  echo "cluster: the master has $alive live workers, not 2" >&2
  tail -n 20 "$scratch"/*.log >&2
  exit 1
fi
echo "cluster: master spark://127.0.0.1:$port with 2 workers"

"$gen" star 100000 "$scratch" >/dev/null
"$natjoin" "$scratch/input.txt" "$scratch/expected.txt"

# Executors of 512 MiB and one core each, one per worker.
export PYSPARK_SUBMIT_ARGS="--conf spark.executor.memory=512m --conf spark.executor.cores=1 pyspark-shell"
export NATJOIN_SPARK_PYTHON=$python
failed=0
check() {  # check NAME OUTPUT-FILE STDOUT-FILE STATUS
  if [ "$4" != 0 ] || [ -s "$3" ] || ! cmp -s "$scratch/expected.txt" "$2"; then
    echo "cluster: $1 differs from natjoin (status $4, stdout: $(head -c 200 "$3"))" >&2
    failed=1
  else
    echo "cluster: $1 equals natjoin's output"
  fi
}
status=0
"$here/natjoin-spark" --master "spark://127.0.0.1:$port" "$scratch/input.txt" \
  "$scratch/out.txt" >"$scratch/stdout1" 2>"$scratch/stderr1" || status=$?
check "one file" "$scratch/out.txt" "$scratch/stdout1" "$status"
status=0
"$here/natjoin-spark" --master "spark://127.0.0.1:$port" --parts "$scratch/input.txt" \
  "$scratch/parts" >"$scratch/stdout2" 2>"$scratch/stderr2" || status=$?
find "$scratch/parts" -maxdepth 1 -type f -name 'part-*' | sort | xargs cat >"$scratch/parts.txt"
others=$(find "$scratch/parts" -mindepth 1 ! -name 'part-*' | wc -l)
[ "$others" = 0 ] || { echo "cluster: --parts left $others files that are not parts" >&2; failed=1; }
check "--parts" "$scratch/parts.txt" "$scratch/stdout2" "$status"

# Both workers ran executors of the application.
for i in 1 2; do
  if [ -z "$(find "$SPARK_WORKER_DIR/$i" -mindepth 2 -maxdepth 2 -type d)" ]; then
    echo "cluster: worker $i ran no executor" >&2
    failed=1
  fi
done
if [ "$failed" != 0 ]; then
  tail -n 30 "$scratch/stderr1" "$scratch/stderr2" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
