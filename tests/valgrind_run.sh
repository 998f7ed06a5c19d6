#!/bin/sh
# Runs the program under valgrind with the given answers on standard input.
# Passes when valgrind reports no error and no leak, and the program exits
# with the expected status.
#   valgrind_run.sh PROGRAM EXPECTED_STATUS "ANSWERS"
program=$1
expected=$2
answers=$3
report=$(mktemp)
printf '%s\n' "$answers" |
  valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=all "$program" >/dev/null 2>"$report"
status=$?
if [ "$status" -ne "$expected" ]; then
  cat "$report"
  echo "exit status $status, expected $expected"
  rm -f "$report"
  exit 1
fi
rm -f "$report"
