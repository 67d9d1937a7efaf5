# Set-up shared by the test scripts, which source it: $natjoin, the program
# under test (an absolute path, from $NATJOIN); $tmp, a scratch directory
# removed on exit; fail, which reports a failed check and counts it;
# in_ci, which tells whether the tests run under CI; skipped, which fails
# a check that cannot run here under CI and only notes it elsewhere;
# writing_aside, which tells whether a run has its new output open; and
# finish, which ends the script with the verdict.

natjoin=${NATJOIN:?NATJOIN must name the natjoin binary}
case $natjoin in /*) ;; *) natjoin=$PWD/$natjoin ;; esac
[ -x "$natjoin" ] || { echo "not executable: $natjoin"; exit 2; }

tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT

natjoin_real=$(readlink -f "$natjoin")

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# in_ci: whether the tests run under CI (CI set, and not to false or 0),
# where no check may be skipped.
in_ci() {
  case ${CI:-} in "" | false | 0) return 1 ;; *) return 0 ;; esac
}

# skipped WHY: a check that cannot run here, for the reason WHY: under CI a
# failure, since CI can run every check; elsewhere a note.
skipped() {
  if in_ci; then
    fail "not checked, and CI checks it: $*"
  else
    echo "note: not checked: $*"
  fi
}

# sanitized: whether $natjoin is built with a sanitizer (statically or not),
# whose runtime reserves more address space than a limit of ulimit -v
# leaves.
sanitized() {
  nm "$natjoin" 2>/dev/null | grep -Eq "__(asan|tsan|msan)_init" ||
    ldd "$natjoin" 2>/dev/null | grep -Eq "lib(asan|tsan)"
}

# writing_aside PID BYTES DIR INPUT: whether process PID, by now the
# program, has a regular file open in the directory DIR or below it, other
# than the file INPUT, that holds at least BYTES bytes: the output it writes
# aside. Its standard output and error, files of the scratch directory
# too, are not under DIR; nor is /proc/self/maps, a regular file of no
# bytes, which a sanitizer's runtime reads as the program starts.
writing_aside() {
  local pid=$1 bytes=$2 dir input fd id size kind
  # Until it has become the program, the process is the shell that starts
  # it, whose own script is a regular file open.
  [ "$(readlink /proc/"$pid"/exe 2>/dev/null)" = "$natjoin_real" ] || return 1
  dir=$(cd "$3" && pwd -P) || return 1
  input=$(stat -L -c %d:%i "$4") || return 1
  for fd in /proc/"$pid"/fd/*; do
    case $(readlink "$fd" 2>/dev/null) in "$dir"/*) ;; *) continue ;; esac
    read -r id size kind < <(stat -L -c '%d:%i %s %F' "$fd" 2>/dev/null) || continue
    case $kind in "regular file" | "regular empty file") ;; *) continue ;; esac
    [ "$id" != "$input" ] && [ "$size" -ge "$bytes" ] && return 0
  done
  return 1
}

# finish WHAT: exits 1 if any check failed, 0 otherwise.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures $1 check(s) failed"
    exit 1
  fi
  echo "all $1 checks passed"
}
