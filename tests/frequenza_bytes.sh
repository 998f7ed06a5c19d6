# What the MPI tests share: frequenza-mpi's output held against frequenza's
# for the same answers and clock second, a job's processes found and its run
# waited for, and a tally of the cases.
#
# Sourced, after setting program_at (FREQUENZA_AT: frequenza with its clock
# stopped at the seconds it is given) and work (a folder of the test's own):
#   expect_frequenza_bytes NAME ANSWERS FIRST LAST STATUS
#   job_process PROGRAM RANK
#   run_under_way
#   trials_lasting SECONDS PROCESSORS [COMMAND...]
#   end_of_cases   # the closing line; the status for the test's exit
failures=0
cases=0
progress=$(printf '\n\n Sto calcolando....... \n\n\n.')
progress=${progress%.}

fail() {
  echo "FAILED $1"
  failures=$((failures + 1))
}

# expect_frequenza_bytes NAME ANSWERS FIRST LAST STATUS: frequenza-mpi's
# output ($work/mpi.out) and STATUS must be frequenza's for the answers
# (printf escapes) in one of the clock seconds FIRST to LAST; where frequenza
# writes the allocation message, $work/mpi.err must hold it.
expect_frequenza_bytes() {
  cases=$((cases + 1))
  second=$3
  while [ "$second" -le "$4" ]; do
    printf "$2" | "$program_at" "$second" >"$work/expected.out" 2>"$work/expected.err"
    expected_status=$?
    # The first process's standard output is a terminal that mpirun gives
    # it, where every write goes out at once: the progress line that a
    # refused buffer leaves unwritten on a pipe shows there.
    [ "$expected_status" -eq 3 ] && printf '%s' "$progress" >>"$work/expected.out"
    if [ "$5" -eq "$expected_status" ] && cmp -s "$work/mpi.out" "$work/expected.out"; then
      if [ -s "$work/expected.err" ] && ! grep -q "Abnormal program termination" "$work/mpi.err"; then
        fail "$1: no message on standard error"
      else
        echo "ok $1"
      fi
      return
    fi
    second=$((second + 1))
  done
  fail "$1: status $5, bytes not frequenza's in seconds $3 to $4 (status $expected_status there)"
  cmp "$work/mpi.out" "$work/expected.out"
  head -5 "$work/mpi.err"
}

# job_process PROGRAM RANK: the pid of the job's process of that rank
# running PROGRAM, once it runs (within 20 seconds).
job_process() {
  for wait in $(seq 1 200); do
    for pid in $(pgrep -f "$1"); do
      if grep -qsxz "OMPI_COMM_WORLD_RANK=$2" "/proc/$pid/environ"; then
        echo "$pid"
        return
      fi
    done
    sleep 0.1
  done
}

# run_under_way: waits until the job's output ($work/mpi.out) shows its run
# under way, for 60 seconds at most.
run_under_way() {
  for wait in $(seq 1 600); do
    grep -q "Sto calcolando" "$work/mpi.out" && return
    sleep 0.1
  done
}

# trials_lasting SECONDS PROCESSORS [COMMAND...]: how many trials of
# (2^31 - 1, 54562, 2) keep PROCESSORS processors busy for about SECONDS
# here, from the processor time that frequenza, started through COMMAND
# (taskset -c 0: on one processor), takes for 4000 of them. Processor time,
# not the wall clock's: a test beside this one may keep the processors
# busy while this one measures and not while it runs. Runs sized so take as
# long with AVX-512 as with AVX2 alone (four times the draws' cost there).
trials_lasting() {
  lasting=$1
  processors=$2
  shift 2
  # times: the children's user and system time on its second line, "XmY.YYs XmY.YYs".
  used=$(printf '4000\n2147483647\n54562\n2\nx\n' | "$@" "$program_at" 0 >/dev/null 2>&1 ||
    echo "trials_lasting: frequenza did not run through $*" >&2
    times)
  used=$(echo "$used" | awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/)
                                      print int(1000 * (60 * u[1] + u[2] + 60 * s[1] + s[2])) }')
  [ "${used:-0}" -gt 0 ] || used=1
  echo $((lasting * processors * 4000 * 1000 / used))
}

# expect NAME CONDITION...: a case that passes when the shell test holds.
expect() {
  cases=$((cases + 1))
  name=$1
  shift
  if "$@"; then echo "ok $name"; else fail "$name"; fi
}

end_of_cases() {
  echo "$((cases - failures)) passed, $failures failed"
  [ "$failures" -eq 0 ]
}
