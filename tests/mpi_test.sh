#!/bin/sh
# frequenza-mpi under mpirun, fed whole dialogues through pipes: for every
# number of processes its bytes and status must be frequenza's for the same
# answers and clock second. Also: a process that cannot have its draw buffer
# takes no work and the answer stays; a process killed in the middle of a
# run ends the job within seconds, with no result line; started as the
# README starts it (--bind-to none) nothing is said of processors, and a
# process bound to one core of several is told so once; processes that
# share a host count on their share of its processors, no more.
#   mpi_test.sh FREQUENZA_MPI FREQUENZA FREQUENZA_AT SANITIZED
# FREQUENZA_AT SECONDS is frequenza with its clock stopped at SECONDS;
# SANITIZED 1 leaves out the address-space limits, which the sanitizers'
# shadow memory cannot live with.
set -u
mpi_program=$1
program=$2
program_at=$3
sanitized=$4
# mpirun refuses root unless told (test machines run as root).
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/frequenza_bytes.sh"

# same_as_frequenza NAME ANSWERS PROCESSES [MPIRUN OPTIONS...]: the answers
# given with printf escapes.
same_as_frequenza() {
  name="$1 on $3 processes"
  answers=$2
  processes=$3
  shift 3
  first=$(date +%s)
  printf "$answers" | timeout 120 mpirun -n "$processes" --oversubscribe "$@" "$mpi_program" \
    >"$work/mpi.out" 2>"$work/mpi.err"
  status=$?
  expect_frequenza_bytes "$name" "$answers" "$first" "$(date +%s)" "$status"
}

# The bytes the real frequenza gives where they do not depend on the clock.
printf 'abc\n' | "$program" >"$work/mpi.out" 2>"$work/mpi.err"
expect_frequenza_bytes "frequenza stopped is frequenza" 'abc\n' 0 0 $?

# Under the sanitizers, where every process runs a few times slower, fewer.
every_count="1 2 3 4 7"
[ "$sanitized" -eq 1 ] && every_count="1 3"
for processes in $every_count; do
  same_as_frequenza "a run spread over the processes" '2000000\n365\n23\n2\nx\n' "$processes"
  same_as_frequenza "a malformed entry" 'abc\n' "$processes"
  same_as_frequenza "0 trials" '0\n6\n6\n2\nx\n' "$processes"
  same_as_frequenza "no input: the default trial count" '' "$processes"
  same_as_frequenza "a negative K" '10\n6\n-1\n2\n' "$processes"
done
same_as_frequenza "long draws of huge N" '400\n1000000000\n200000\n2\nx\n' 3
for processes in $every_count; do
  [ "$processes" -gt 1 ] && same_as_frequenza "few long trials cut into pieces" '3\n3\n100000000\n33333333\nx\n' "$processes"
done

# Processors: as the README starts it (--bind-to none) every process may
# run on every processor and nothing is said, where the test may run on
# each process's share of the host; where the test itself is confined to
# fewer (taskset -c 0,1 on a larger host), the first process says so once.
# Bound by Open MPI's default (one core a process for one or two
# processes) on a host of more, the first process says so once, and the
# bytes stay the same.
for processes in 1 2; do
  same_as_frequenza "unbound, as the README starts it" '2000000\n365\n23\n2\nx\n' "$processes" --bind-to none
  given=$(($(host_processors) / processes))
  [ "$given" -lt 1 ] && given=1
  said=$(grep -c -E "^frequenza-mpi: [0-9]+ of $processes processes (is|are) bound to" "$work/mpi.err")
  if [ "$(affinity_processors)" -ge "$given" ]; then
    expect "nothing said of processors on $processes unbound" test "$said" -eq 0
  else
    expect "said once on $processes unbound, the test on $(affinity_processors) of the $given processors given" test "$said" -eq 1
  fi
done
if [ "$(host_processors)" -ge 2 ] && [ "$(affinity_processors)" -ge 2 ]; then
  same_as_frequenza "bound to a core" '2000000\n365\n23\n2\nx\n' 1 --bind-to core
  expect "said once where one process is bound to a core of several" \
    test "$(grep -c "frequenza-mpi: 1 of 1 processes is bound to 1 of the" "$work/mpi.err")" -eq 1
fi

# thread_states PIDS...: each thread of those processes and its state (R:
# running or ready for a processor; S, D: waiting).
thread_states() {
  for pid in "$@"; do
    for stat in /proc/"$pid"/task/*/stat; do
      # The state, the first field after the name's closing parenthesis.
      sed 's/.*) //' "$stat" 2>/dev/null | awk -v thread="$stat" '{ print thread, $1 }'
    done
  done
}

# counting_threads PIDS...: how many threads of those processes count: in
# each of twenty looks over two seconds, those running or ready for a
# processor; the count seen most often. A thread that counts is always one
# or the other, however busy the host and however little of a processor it
# gets there, while those that serve or wait nap; the threads of a chunk
# end with it and the next chunk's start, so a look between two sees fewer.
counting_threads() {
  for look in $(seq 1 20); do
    thread_states "$@" | awk '$2 == "R" { n++ } END { print n + 0 }'
    sleep 0.1
  done | sort -n | uniq -c | sort -k1,1n -k2,2n | tail -n 1 | awk '{ print $2 }'
}

# Processes on one host, unbound, each count on their share of its
# processors (at least one, within their own): in all, that share times the
# processes. A run long enough for three looks, on any host; it is stopped
# once counted. A look may come as the threads start or a chunk is handed
# out: the count must be the share's in one of three looks.
echo "processors: $(host_processors) on the host, $(own_processors) of this test's own"
for processes in 2 4; do
  cases=$((cases + 1))
  expected=$((processes * $(share_of_host "$processes")))
  printf '%s\n2147483647\n54562\n2\nx\n' "$(trials_lasting 20 "$(job_processors "$processes")")" |
    timeout 120 mpirun -n "$processes" --oversubscribe --bind-to none \
    "$mpi_program" >"$work/mpi.out" 2>"$work/mpi.err" &
  job=$!
  run_under_way
  sleep 1
  for look in 1 2 3; do
    counting=$(counting_threads $(job_processes "$job"))
    [ "$counting" -eq "$expected" ] && break
  done
  ended=$(grep -c "La frequenza" "$work/mpi.out")
  kill $(pgrep -P "$job") 2>/dev/null
  wait "$job"
  if [ "$counting" -eq "$expected" ]; then
    echo "ok $processes processes: $counting threads count, their share"
  else
    fail "$processes processes: $counting threads count, not $expected (the run ended before: $ended)"
  fi
done

if [ "$sanitized" -eq 0 ]; then
  # A K whose buffer the first process cannot have: status 3 and the message.
  cases=$((cases + 1))
  printf '1\n6\n2147483647\n2\n' | (ulimit -v 4000000; timeout 120 mpirun -n 2 --oversubscribe "$mpi_program") \
    >"$work/mpi.out" 2>"$work/mpi.err"
  status=$?
  if [ "$status" -ne 3 ] || ! grep -q "Abnormal program termination" "$work/mpi.err" ||
    grep -q "La frequenza" "$work/mpi.out"; then
    fail "a buffer the first process cannot have: status $status"
  else
    echo "ok a buffer the first process cannot have"
  fi

  # A process that cannot have its draw buffer takes no work; the others do
  # its share and the answer is frequenza's.
  answers='6\n2\n300000000\n1\nx\n'
  first=$(date +%s)
  printf "$answers" | timeout 120 mpirun -n 3 --oversubscribe sh -c \
    'if [ "$OMPI_COMM_WORLD_RANK" = 1 ]; then ulimit -v 600000; fi; exec "$0"' "$mpi_program" \
    >"$work/mpi.out" 2>"$work/mpi.err"
  expect_frequenza_bytes "a process without its draw buffer" "$answers" "$first" "$(date +%s)" $?
fi

# A process killed in the middle of a long run: the job ends within
# seconds, not 0, with no result line.
cases=$((cases + 1))
printf '%s\n2147483647\n54562\n2\nx\n' "$(trials_lasting 30 "$(job_processors 3)")" |
  timeout 60 mpirun -n 3 --oversubscribe "$mpi_program" \
  >"$work/mpi.out" 2>"$work/mpi.err" &
job=$!
victim=$(job_process "$job" 1)
run_under_way
[ -n "$victim" ] && process_counting "$victim"
fault_mid_run "a process killed"
started=$(date +%s)
[ -n "$victim" ] && kill -9 "$victim"
wait "$job"
status=$?
took=$(($(date +%s) - started))
if [ -z "$victim" ] || [ "$status" -eq 0 ] || [ "$status" -eq 124 ] || [ "$took" -gt 20 ] ||
  grep -q "La frequenza" "$work/mpi.out"; then
  fail "a process killed in the middle: status $status after $took s (victim ${victim:-none})"
else
  echo "ok a process killed in the middle: status $status after $took s"
fi

end_of_cases
