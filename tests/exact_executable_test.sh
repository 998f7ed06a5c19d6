#!/bin/sh
# frequenza-esatta as its users meet it: the dialogue through a pipe, the
# one-line answer, bad arguments, an output that cannot be written, and
# memory running out under an address-space limit.
#   exact_executable_test.sh PROGRAM
program=$1
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# expect NAME STATUS OUT_PATTERN ERR_TEXT: the last run's status, a fixed
# string its output must hold (empty: the output must be empty) and its whole
# standard error.
expect() {
  name=$1
  if [ "$status" -ne "$2" ]; then
    echo "$name: status $status, expected $2"; failures=$((failures + 1))
  fi
  if [ -n "$3" ]; then
    grep -qF -- "$3" "$work/out" || { echo "$name: output lacks '$3'"; cat "$work/out"; failures=$((failures + 1)); }
  elif [ -s "$work/out" ]; then
    echo "$name: unexpected output"; cat "$work/out"; failures=$((failures + 1))
  fi
  if [ "$(cat "$work/err")" != "$4" ]; then
    echo "$name: standard error '$(cat "$work/err")', expected '$4'"; failures=$((failures + 1))
  fi
}

printf '365\n23\n2\nx\n' | "$program" > "$work/out" 2> "$work/err"; status=$?
expect "dialogue through a pipe" 0 \
  "La probabilita' per cui se ne ottengano almeno 2 uguali, e': 0.50729723432398541" ""

"$program" 0x16D 23 2 > "$work/out" 2> "$work/err"; status=$?
expect "three arguments" 0 "0.49975739248819043 0.50729723432398541" ""

"$program" 365 23 > "$work/out" 2> "$work/err"; status=$?
expect "two arguments" 2 "" "frequenza-esatta: servono tre numeri, N K Z, o nessuno (frequenza-esatta --help)"

"$program" 365 23 2 > /dev/full 2> "$work/err"; status=$?
: > "$work/out"
expect "a full output device" 1 "" ""

# Under 40 MB of address space a small case runs; one whose windows and
# transform need some 370 MB ends with frequenza's message and status 3.
(ulimit -v 40000; "$program" 365 23 2 > "$work/out" 2> "$work/err"); status=$?
expect "a small case in little memory" 0 "0.49975739248819043 0.50729723432398541" ""
(ulimit -v 40000; "$program" 3 2000000000 666700000 > "$work/out" 2> "$work/err"); status=$?
expect "memory running out" 3 "" "$(printf '\r\nAbnormal program termination\r')"

[ "$failures" -eq 0 ]
