#!/bin/sh
# frequenza-mpi built with ThreadSanitizer, through what shares memory
# between its threads: three processes, a journal, a process stopped past
# the patience and continued (its chunks handed again, its late copies
# dropped), SIGTERM to the first process mid-run, and the run resumed to its
# end. ThreadSanitizer must report nothing, but for Open MPI's own lock
# order (mpi_thread_check.supp says which, and why); the bytes are
# frequenza's for the journal's clock second.
#   mpi_thread_check.sh FREQUENZA_MPI FREQUENZA_AT
set -u
mpi_program=$1
program_at=$2
here=$(cd "$(dirname "$0")" && pwd)
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export FREQUENZA_MPI_PATIENCE=2
export TSAN_OPTIONS="suppressions=$here/mpi_thread_check.supp halt_on_error=0 second_deadlock_stack=1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/frequenza_bytes.sh"

journal=$work/journal
# A run of some fourteen seconds here (the build's own speed), whatever the host.
answers="$(trials_lasting 14 "$(job_processors 3)")\\n2147483647\\n54562\\n2\\nx\\n"
# journal_records: the journal's lines.
journal_records() { [ -f "$journal" ] && wc -l <"$journal" || echo 0; }

# run_job: the journaled job on three processes in the background, its pid in $job.
run_job() {
  printf "$answers" | timeout 300 mpirun -n 3 --oversubscribe --bind-to none -x FREQUENZA_MPI_PATIENCE \
    -x TSAN_OPTIONS "$mpi_program" --journal "$journal" >"$work/mpi.out" 2>>"$work/mpi.err" &
  job=$!
}

# First start: a process stopped past the patience, continued, then a stop.
run_job
first=$(job_process "$job" 0)
victim=$(job_process "$job" 2)
run_under_way
process_counting "$victim"
kill -STOP "$victim"
# Past the patience: its chunks handed again; then a chunk more in the journal.
sleep 4
kill -CONT "$victim"
records=$(journal_records)
for wait in $(seq 1 600); do
  [ "$(journal_records)" -gt "$records" ] && break
  sleep 0.1
done
fault_mid_run "a stop"
kill -TERM "$first"
wait "$job"
expect "stopped mid-run with its journal (status $?)" grep -q "kept in the journal" "$work/mpi.err"
# Started again until it ends.
for start in 1 2 3; do
  run_job
  wait "$job"
  status=$?
  grep -q "La frequenza" "$work/mpi.out" && break
done
second=$(head -n 1 "$journal" | cut -d ' ' -f 3)
expect_frequenza_bytes "resumed to frequenza's bytes" "$answers" "$second" "$second" "$status"
if grep -q "WARNING: ThreadSanitizer" "$work/mpi.err"; then
  fail "ThreadSanitizer reports"
  grep -A 30 "WARNING: ThreadSanitizer" "$work/mpi.err" | head -80
else
  echo "ok no report from ThreadSanitizer"
fi
end_of_cases
