#!/usr/bin/env bash
# Hostile inputs and output faults against the built natjoin program.
#
# Usage: NATJOIN=/path/to/natjoin hostile.sh
#
# Each case generates an input file (and, where it is cheap to know, the exact
# expected output), runs `natjoin in out` under `timeout`, and checks that the
# run ended by itself with the case's exit status and stdout (empty, or one
# message line), that stderr is empty, that the input file is unchanged and,
# where an expected output exists, that the output equals it byte for byte.
# A failing case whose output is a file runs twice: over an output file that
# did not exist, which must not be left behind, and over one that did, which
# must be left as it was; neither leaves a file beside it. Every case runs with its
# input as a regular file, whose first table is read again for each pass, and
# through a FIFO, read once, its first table held.

set -u

command -v python3 >/dev/null || { echo "hostile.sh needs python3"; exit 2; }
limit=60  # seconds per run

# shellcheck source=tests/script_common.sh
. "$(dirname "$0")/script_common.sh"

# hostile_gen.py CASE IN EXPECTED writes the input of CASE to IN and, if the
# case has one, its expected output to EXPECTED.
gen=$(cd "$(dirname "$0")" && pwd)/hostile_gen.py

# One case per line: name, exit status, output path, file-size limit in KiB
# ("-" for none), address-space limit in KiB ("-" for none; not applied to a
# program built with AddressSanitizer, which reserves terabytes of address
# space: the plain build's run checks it), what a failed run leaves of an
# output file that existed
# ("kept": it byte for byte; "-" for a run that succeeds or writes to a
# device), and the stdout line ("-" for none; "@" for the one
# the generator computed).
cases='
long_value_line              0 out       -   -      -       -
long_joined_row              0 out       -   -      -       -
long_title                   0 out       -   -      -       -
wide_header                  0 out       -   -      -       -
empty_lines                  0 out       -   -      -       -
empty_lines_then_bad_header  1 out       -   -      kept    Hibas tablafejlec a(z) 2000002. sorban!
many_tables                  0 out       -   -      -       -
wide_join                    0 out       -   -      -       -
width_too_big                1 out       -   -      kept    Hibas tablafejlec a(z) 2. sorban!
width_too_small              1 out       -   -      kept    Hibas tablafejlec a(z) 5. sorban!
nul_and_invalid_utf8         0 out       -   -      -       -
bare_cr                      0 out       -   -      -       -
binary                       1 out       -   -      kept    @
colliding_keys               0 out       -   -      -       -
big_output                   0 out       -   -      -       -
big_output                   1 out       256 -      kept    Hiba a kimeneti file irasakor!
big_output                   1 /dev/full -   -      -       Hiba a kimeneti file irasakor!
cartesian_too_many_rows      1 out       -   -      kept    Nincs eleg memoria!
cartesian_then_nothing       0 out       -   -      -       -
one_key_then_nothing         0 out       -   -      -       -
one_key_too_many_rows        1 out       -   -      kept    Nincs eleg memoria!
many_keyed_tables            0 out       -   2097152 -    -
long_chain                   0 out       -   -      -       -
shared_too_many_rows         1 out       -   -      kept    Nincs eleg memoria!
wide_value_joined            0 out       -   100000 -       -
wide_values_folded           0 out       -   100000 -       -
cartesian_written            1 /dev/full -   -      -       Hiba a kimeneti file irasakor!
cartesian_written            1 out       1000 -     kept    Hiba a kimeneti file irasakor!
'

printf 'the output of an earlier run\n' >"$tmp/previous"

# Whether the program is built with AddressSanitizer, which no limit of
# ulimit -v lets start.
is_sanitized=0
sanitized && is_sanitized=1

while read -r name want_status output fsize vmem after message; do
  [ -n "$name" ] || continue
  rm -rf "$tmp/w" "$tmp/expected" "$tmp/expected.msg" && mkdir "$tmp/w"
  if ! python3 "$gen" "$name" "$tmp/w/in" "$tmp/expected"; then
    fail "$name: could not generate the input"
    continue
  fi
  [ "$message" = @ ] && message=$(cat "$tmp/expected.msg")
  if [ "$message" = - ]; then : >"$tmp/want"; else printf '%s\n' "$message" >"$tmp/want"; fi
  input_sum=$(cksum <"$tmp/w/in")

  priors=new
  [ "$after" = - ] || priors="new existing"
  for source in file fifo; do
  for prior in $priors; do
    label="$name (input $source, output $output, size limit $fsize, address space $vmem, $prior)"
    rm -f "$tmp/w/out" "$tmp/w/in.fifo"
    [ "$prior" = existing ] && cp "$tmp/previous" "$tmp/w/out"
    input=in
    if [ "$source" = fifo ]; then
      mkfifo "$tmp/w/in.fifo"
      # The writer ends once the run has read it all.
      cat "$tmp/w/in" >"$tmp/w/in.fifo" 2>/dev/null &
      writer=$!
      input=in.fifo
    fi

    start=$SECONDS
    (
      cd "$tmp/w" || exit 2
      [ "$fsize" = - ] || ulimit -f "$fsize"
      [ "$vmem" = - ] || [ "$is_sanitized" = 1 ] || ulimit -v "$vmem"
      exec timeout "$limit" "$natjoin" "$input" "$output"
    ) >"$tmp/stdout" 2>"$tmp/stderr"
    status=$?
    elapsed=$((SECONDS - start))
    if [ "$source" = fifo ]; then
      # A run that ended before reading the FIFO to its end leaves its
      # writer waiting.
      kill "$writer" 2>/dev/null
      wait "$writer" 2>/dev/null
      rm -f "$tmp/w/in.fifo"
    fi

    case $status in
      124) fail "$label: still running after ${limit}s" ;;
      "$want_status") ;;
      *) fail "$label: exit status $status, expected $want_status" ;;
    esac
    cmp -s "$tmp/stdout" "$tmp/want" ||
      fail "$label: stdout '$(head -c 200 "$tmp/stdout" | cat -A)', expected '$(cat -A "$tmp/want")'"
    [ -s "$tmp/stderr" ] && fail "$label: stderr not empty: $(head -c 500 "$tmp/stderr")"
    [ "$(cksum <"$tmp/w/in")" = "$input_sum" ] || fail "$label: the input file was changed"
    if [ "$want_status" = 0 ] && [ -f "$tmp/expected" ] && [ "$output" = out ]; then
      cmp -s "$tmp/w/out" "$tmp/expected" || fail "$label: the output differs from the expected one"
    fi
    case $after-$prior in
      *-new) [ "$after" = - ] || [ ! -e "$tmp/w/out" ] || fail "$label: the new output was left behind" ;;
      kept-existing) cmp -s "$tmp/w/out" "$tmp/previous" || fail "$label: the existing output was changed" ;;
    esac
    [ "$after" = - ] || [ "$(ls -A "$tmp/w" | grep -v '^in$' | grep -v '^out$')" = "" ] ||
      fail "$label: left a file beside the output: $(ls -A "$tmp/w" | tr '\n' ' ')"
    echo "ran: $label: status $status in ${elapsed}s"
  done
  done
done <<<"$cases"

finish hostile-input
