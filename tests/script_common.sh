# Set-up shared by the test scripts, which source it: $natjoin, the program
# under test (an absolute path, from $NATJOIN); $tmp, a scratch directory
# removed on exit; fail, which reports a failed check and counts it; and
# finish, which ends the script with the verdict.

natjoin=${NATJOIN:?NATJOIN must name the natjoin binary}
case $natjoin in /*) ;; *) natjoin=$PWD/$natjoin ;; esac
[ -x "$natjoin" ] || { echo "not executable: $natjoin"; exit 2; }

tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# finish WHAT: exits 1 if any check failed, 0 otherwise.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures $1 check(s) failed"
    exit 1
  fi
  echo "all $1 checks passed"
}
