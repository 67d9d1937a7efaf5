#!/usr/bin/env bash
# CI of natjoin on Spark (spark/): installs what it needs, then runs the
# differential test against natjoin, the tests of memory (spilling, memory
# running out, a heap Spark refuses), the test of a killed run's scratch and
# the test on a real cluster.
#
#   spark/ci.sh [BUILD_DIR]
#
# BUILD_DIR holds natjoin and bench/natjoin_gen, or is where they are built
# (default: build-spark in the repository). Java 17 comes from Debian's
# openjdk-17-jre-headless where java is missing or older; the package (pip
# install ./spark, pyspark pinned by spark/pyproject.toml) goes into
# spark/.venv, where every test runs it from (the launcher spark/natjoin-spark
# too), the code is checked with ruff and mypy, and its unit tests run with
# pytest. Exits non-zero if anything cannot be installed or run: no test is
# skipped.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
build=${1:-$repo/build-spark}
case $build in /*) ;; *) build=$PWD/$build ;; esac
start=$SECONDS

apt_install() {
  local sudo=()
  [ "$(id -u)" = 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$@" >/dev/null
}

java_major() {
  java -version 2>&1 | sed -n 's/.*version "\([0-9]*\).*/\1/p' | head -n 1
}
if ! command -v java >/dev/null || [ "$(java_major)" -lt 17 ]; then
  echo "+ installing openjdk-17-jre-headless"
  apt_install openjdk-17-jre-headless
fi
echo "java $(java_major)"

venv=$here/.venv
if [ ! -x "$venv/bin/python" ]; then
  if ! python3 -m venv "$venv" 2>/dev/null; then
    echo "+ installing python3-venv"
    rm -rf "$venv"
    apt_install python3-venv
    python3 -m venv "$venv"
  fi
fi
# The package itself, as a user installs it (pyspark pinned by
# spark/pyproject.toml), with pytest, ruff and mypy for its checks.
echo "+ pip install ./spark[test]"
"$venv/bin/pip" install -q --disable-pip-version-check "$here[test]"
python=$venv/bin/python
"$python" -c 'import pyspark; print("pyspark", pyspark.__version__)'

echo "+ ruff check, ruff format --check and mypy (pinned by spark/pyproject.toml)"
(cd "$repo" && "$venv/bin/ruff" check spark && "$venv/bin/ruff" format --check spark)
(cd "$here" && "$venv/bin/mypy")

echo "+ unit tests of the pure modules (pytest)"
(cd "$repo" && "$python" -m pytest -q -p no:cacheprovider spark/tests/unit)

if [ ! -x "$build/natjoin" ] || [ ! -x "$build/bench/natjoin_gen" ]; then
  echo "+ building natjoin and natjoin_gen in $build"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNATJOIN_BUILD_BENCH=ON \
    -DNATJOIN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target natjoin natjoin_gen >/dev/null
fi

echo "+ launcher: the argument count"
out=$("$here/natjoin-spark" only-one 2>&1) && status=0 || status=$?
if [ "$status" != 1 ] || [ "$out" != "Nem megfelelo argumentumszam!" ]; then
  echo "natjoin-spark with one argument: status $status, output: $out" >&2
  exit 1
fi

staff=$(mktemp -d)
trap 'rm -rf "$staff"' EXIT
# staff_run NAME STDERR COMMAND...: COMMAND joins the staff example into one
# file (a directory of parts with --parts), exits 0 and writes nothing on
# standard output; with STDERR "quiet", nothing on standard error either: a
# good run is as quiet as natjoin's, the JVM's own notices included.
staff_run() {
  local name=$1 stderr=$2 status=0 why=
  shift 2
  rm -rf "$staff/out" "$staff/joined"
  "$@" "$repo/examples/staff.txt" "$staff/out" >"$staff/stdout" 2>"$staff/stderr" || status=$?
  if [ -d "$staff/out" ]; then cat "$staff/out"/part-* >"$staff/joined"; fi
  if [ -f "$staff/out" ]; then cp "$staff/out" "$staff/joined"; fi
  if [ "$status" != 0 ]; then
    why="exit status $status"
  elif ! cmp -s "$staff/joined" "$repo/examples/staff.expected"; then
    why="not natjoin's output"
  elif [ -s "$staff/stdout" ]; then
    why="something on standard output"
  elif [ "$stderr" = quiet ] && [ -s "$staff/stderr" ]; then
    why="something on standard error"
  fi
  if [ -n "$why" ]; then
    echo "$name on the staff example: $why" >&2
    head -c 2000 "$staff/stdout" "$staff/stderr" >&2
    exit 1
  fi
  if [ "$stderr" = quiet ]; then
    echo "$name: natjoin's output, and nothing on standard error"
  else
    echo "$name: natjoin's output"
  fi
}
echo "+ the staff example: the installed command, the launcher and spark-submit"
staff_run "natjoin-spark, installed by pip" quiet "$venv/bin/natjoin-spark" --master 'local[2]'
staff_run "spark/natjoin-spark --parts" quiet "$here/natjoin-spark" --master 'local[2]' --parts
# spark-submit's JVM starts before natjoin-spark, with Spark's log settings:
# what it writes on standard error is spark-submit's.
PYSPARK_PYTHON=$python SPARK_LOCAL_IP=127.0.0.1 staff_run "spark-submit spark/submit.py" log \
  "$venv/bin/spark-submit" --master 'local[2]' "$here/submit.py"

echo "+ differential test against natjoin"
"$python" "$here/tests/differential.py" "$build/natjoin" "$repo" --random 200

echo "+ memory: spilling, and memory running out"
bash "$here/tests/memory.sh" "$build/natjoin" "$build/bench/natjoin_gen" "$python"

echo "+ a killed run's scratch, removed by the next run"
bash "$here/tests/killed.sh" "$build/natjoin" "$build/bench/natjoin_gen" "$python"

echo "+ cluster test"
bash "$here/tests/cluster.sh" "$build/natjoin" "$build/bench/natjoin_gen" "$python"

echo "spark/ci.sh: $((SECONDS - start)) s"
