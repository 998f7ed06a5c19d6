#!/bin/sh
# The Windows program under wine, fed whole dialogues through pipes: its bytes
# must be the Linux program's for the same answers, with every line end as
# CR LF; a CR read is dropped, a 0x1A read ends the input, and a refused
# buffer gives status 3 with the same error bytes. A reader that goes away,
# or a standard output that cannot be written, must neither crash nor hang
# it, and ends it with status 1.
#   windows_pipes_test.sh WINDOWS_EXE LINUX_EXE
set -u
windows=$1
linux=$2
export WINEDEBUG=-all
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
cases=0

# check NAME WINDOWS_INPUT LINUX_INPUT: both given with printf escapes.
check() {
  cases=$((cases + 1))
  printf "$2" | timeout 120 wine "$windows" >"$work/win.out" 2>"$work/win.err"
  win_status=$?
  printf "$3" | timeout 60 "$linux" >"$work/lin.out" 2>"$work/lin.err"
  lin_status=$?
  perl -pe 's/\n/\r\n/g' "$work/lin.out" >"$work/expected.out"
  if [ "$win_status" -ne "$lin_status" ]; then
    echo "FAILED $1: status $win_status, the Linux program's $lin_status"
    failures=$((failures + 1))
  elif ! cmp -s "$work/win.out" "$work/expected.out"; then
    echo "FAILED $1: standard output differs"
    cmp "$work/win.out" "$work/expected.out"
    failures=$((failures + 1))
  elif ! cmp -s "$work/win.err" "$work/lin.err"; then
    echo "FAILED $1: standard error differs"
    od -c "$work/win.err" | head -5
    failures=$((failures + 1))
  else
    echo "ok $1"
  fi
}

# N = 1 or Z > K: the hit count does not depend on the clock's seed.
check "CR LF answers" '1000\r\n1\r\n6\r\n6\r\nx\r\n' '1000\n1\n6\n6\nx\n'
check "a CR inside a number" '1\r00\r\n-\r1\r\n3\r\n3\r\nx\r\n' '100\n-1\n3\n3\nx\n'
check "CR LF split across lines and blank lines" '\r\n\r\n20\r\n\r\n1\r\n2 2\r\n\r\n\r\nq\r\n' '\n\n20\n\n1\n2 2\n\n\nq\n'
check "0x1A at the prompt for K" '5\r\n6\r\n\0324\r\n2\r\n' '5\n6\n'
check "0x1A at the closing prompt" '7\r\n6\r\n6\r\n7\r\n\032x\r\n' '7\n6\n6\n7\n'
check "a malformed entry" 'abc\r\n' 'abc\n'
check "no input at all" '' ''
check "a refused buffer" '1\r\n6\r\n-1\r\n2\r\n' '1\n6\n-1\n2\n'
if [ "$(od -An -c "$work/win.err" | tr -d ' \n')" != '\r\nAbnormalprogramtermination\r\n' ]; then
  echo "FAILED the refused buffer's error bytes"
  failures=$((failures + 1))
fi

cases=$((cases + 1))
{
  printf '100000\r\n365\r\n23\r\n2\r\nx\r\n' | timeout 120 wine "$windows"
  echo $? >"$work/status"
} | head -c 1 >/dev/null
status=$(cat "$work/status")
if [ "$status" -ne 1 ]; then
  echo "FAILED a reader that goes away: status $status"
  failures=$((failures + 1))
else
  echo "ok a reader that goes away"
fi

cases=$((cases + 1))
printf '100\r\n6\r\n6\r\n2\r\nx\r\n' | timeout 120 wine "$windows" >&- 2>"$work/win.err"
status=$?
if [ "$status" -ne 1 ] || [ -s "$work/win.err" ]; then
  echo "FAILED a closed standard output: status $status"
  failures=$((failures + 1))
else
  echo "ok a closed standard output"
fi

echo "$((cases - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
