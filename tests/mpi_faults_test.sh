#!/bin/sh
# frequenza-mpi meets faults on this host and never gives a wrong answer:
# - a process stopped (SIGSTOP) in the middle of a run: its chunks go to the
#   others and the result line, frequenza's, is written while it is still
#   stopped; continued before the end, its late copy is dropped and the job
#   ends as usual;
# - a run kept in a journal (--journal), stopped by SIGTERM (as a batch
#   system's time limit stops a job) or killed by SIGKILL at random moments,
#   its journal's tail then torn or corrupted, and started again until it
#   ends: frequenza's bytes for the clock second the journal holds;
# - journals that cannot be used (another run's, another version's, damaged,
#   not a file) and files that are no journal (a text, a table, random
#   bytes, a picture): a message, status 4, the file as it was;
# - journals that cannot be taken: devices, a FIFO, a folder, one another
#   run holds, chunks that overlap before a torn tail: refused at once
#   (before the first prompt where they can be), the file as it was;
# - SIGTERM while the first process waits for an answer: it ends at once,
#   status 5, no result line, the journal as it was; at the closing prompt,
#   the dialogue ends as at its input's end, with the run's status;
# - a result line the first process cannot write: status 1 through mpirun.
#   mpi_faults_test.sh FREQUENZA_MPI FREQUENZA_AT
set -u
mpi_program=$1
program_at=$2
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# A silent process is lost after 2 seconds instead of 30.
export FREQUENZA_MPI_PATIENCE=2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/frequenza_bytes.sh"

# A run of some seven seconds on three processes of this host, whatever
# its processors.
long_trials=$(trials_lasting 7 "$(job_processors 3)")
long="$long_trials\\n2147483647\\n54562\\n2\\nx\\n"

# start_job ANSWERS [ARGUMENTS...]: frequenza-mpi on 3 processes in the
# background, the job's pid in $job; output in $work/mpi.out and mpi.err.
start_job() {
  answers=$1
  shift
  printf "$answers" | timeout 120 mpirun -n 3 --oversubscribe --bind-to none -x FREQUENZA_MPI_PATIENCE \
    "$mpi_program" "$@" >"$work/mpi.out" 2>"$work/mpi.err" &
  job=$!
}

# process_of RANK: the pid of the job's process of that rank, once it runs.
process_of() { job_process "$job" "$1"; }

# seen TEXT FILE [SECONDS]: whether FILE holds TEXT, waiting up to SECONDS
# (10 unless said).
seen() {
  for wait in $(seq 1 $((10 * ${3:-10}))); do
    grep -q "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}

# result_written: whether the result line is out, waiting up to 60 s.
result_written() { seen "La frequenza" "$work/mpi.out" 60; }

# start_fed_job PROCESSES JOURNAL NAME: frequenza-mpi keeping JOURNAL, on
# PROCESSES processes in the background, its answers to be written to
# descriptor 3 (a FIFO, so that its input stays open until then); output
# in $work/NAME.out and $work/NAME.err, the job's pid in $job, its first
# process's in $first.
start_fed_job() {
  rm -f "$work/$3.answers"
  mkfifo "$work/$3.answers"
  timeout 60 mpirun -n "$1" --oversubscribe --bind-to none -x FREQUENZA_MPI_PATIENCE "$mpi_program" --journal "$2" \
    <"$work/$3.answers" >"$work/$3.out" 2>"$work/$3.err" &
  job=$!
  exec 3>"$work/$3.answers"
  first=$(process_of 0)
}

# The seconds a job may start in, for frequenza's bytes.
job_first=0
job_start() { job_first=$(date +%s); }

# A process stopped for good (until after the result): the result line is
# written while it is stopped, and is frequenza's; what mpirun then does
# with the lost process is its own (it ends the job once the process can be
# signalled again).
job_start
start_job "$long"
victim=$(process_of 1)
run_under_way
process_counting "$victim"
kill -STOP "$victim"
fault_mid_run "a process stopped"
if result_written && [ "$(ps -o stat= -p "$victim" | cut -c1)" = T ]; then
  echo "ok the result written while a process is stopped"
else
  fail "the result written while a process is stopped"
fi
kill -CONT "$victim"
wait "$job"
status=$?
# The first process ends with the dialogue's status without the lost one; mpirun reports more.
head -c "$(wc -c <"$work/mpi.out")" "$work/mpi.out" >"$work/out" && mv "$work/out" "$work/mpi.out"
expect_frequenza_bytes "a process stopped to the end" "$long" "$job_first" "$(date +%s)" 0
expect "mpirun ends once the stopped process is continued (status $status)" test "$status" -ne 124

# Stopped, then continued before the run ends: the job ends as usual.
job_start
start_job "$long"
victim=$(process_of 2)
run_under_way
process_counting "$victim"
kill -STOP "$victim"
# Past the patience: its chunks handed to the others.
sleep 3.5
fault_mid_run "a process stopped and continued"
kill -CONT "$victim"
wait "$job"
expect_frequenza_bytes "a process stopped and continued mid-run" "$long" "$job_first" "$(date +%s)" $?

# journal_second JOURNAL: the clock second its run was seeded from.
journal_second() { head -n 1 "$1" | cut -d ' ' -f 3; }

# A run kept in a journal, ended by SIGTERM to the first process, to every
# process of the job (as Slurm does at a time limit) or by SIGKILL to the
# first process, at random moments, then started again, until it ends:
# frequenza's bytes for the journal's second. Where a round stops a run, no
# result line is written.
stop_said() { grep -q "frequenza-mpi: stopped with .* kept in the journal" "$work/mpi.err" && [ "$status" -eq 5 ]; }
journal=$work/journal
rm -f "$journal"
rounds=0
# The trials the journal holds as counted.
journal_counted() { [ -f "$journal" ] && awk '$1 == "trials" { sum += $3 } END { print sum + 0 }' "$journal" || echo 0; }
# Rounds are stopped while less than half the run is counted, each once
# the journal has a chunk more than it had (a round counts some tenths of
# a second of the run's seven), so that no stop comes after the end.
while :; do
  rounds=$((rounds + 1))
  start_job "$long" --journal "$journal"
  if [ $((2 * $(journal_counted))) -ge "$long_trials" ] || [ "$rounds" -ge 8 ]; then
    wait "$job"
    status=$?
    break
  fi
  counted=$(journal_counted)
  run_under_way
  processes="$(process_of 0) $(process_of 1) $(process_of 2)"
  first=${processes%% *}
  for wait in $(seq 1 600); do
    [ "$(journal_counted)" -gt "$counted" ] && break
    sleep 0.1
  done
  sleep "$(awk -v seed="$$$rounds" 'BEGIN { srand(seed); printf "%.2f", 0.6 * rand() }')"
  if [ "$rounds" -eq 1 ]; then  # to the first process alone: it ends the job, with its status
    kill -TERM "$first"
    signal=SIGTERM
  elif [ $((rounds % 2)) -eq 1 ]; then
    kill -TERM $(pgrep -P "$job") $processes 2>/dev/null
    signal=SIGTERM
  else
    kill -KILL "$first" 2>/dev/null
    signal=SIGKILL
  fi
  wait "$job"
  status=$?
  if grep -q "La frequenza" "$work/mpi.out"; then break; fi
  expect "round $rounds, $signal: a status that is not 0 ($status)" test "$status" -ne 0
  # Where mpirun is signalled too, what the first process says may not get through it.
  [ "$rounds" -eq 1 ] && expect "round 1, SIGTERM to the first process: its stop said, status 5 ($status)" stop_said
  # What a kill in the middle of a write, or a damaged disk, leaves at the end.
  case $rounds in
    2) head -c -7 "$journal" >"$work/torn" && cat "$work/torn" >"$journal" ;;
    4) printf 'trials 12 \001\002 garbage' >>"$journal" ;;
  esac
done
second=$(journal_second "$journal")
expect "the journaled run stopped before it ended ($rounds rounds)" test "$rounds" -gt 1
expect_frequenza_bytes "a journaled run resumed after $rounds rounds" "$long" "$second" "$second" "$status"
expect "the journal marked finished" test "$(tail -n 1 "$journal" | cut -d ' ' -f 1)" = finished

# A finished journal started again: the same bytes, the journal as it was.
cp "$journal" "$work/kept"
cp "$work/mpi.out" "$work/resumed.out"
start_job "$long" --journal "$journal"
wait "$job"
status=$?
same_as_resumed() { cmp -s "$work/mpi.out" "$work/resumed.out" && [ "$status" -eq 0 ]; }
expect "a finished journal started again: the same bytes, status 0 ($status)" same_as_resumed
expect "a finished journal left as it was" cmp -s "$journal" "$work/kept"

# A short run (on the first process alone) keeps its journal too.
rm -f "$work/short"
job_start
start_job '1000\n365\n23\n2\nx\n' --journal "$work/short"
wait "$job"
expect_frequenza_bytes "a short journaled run" '1000\n365\n23\n2\nx\n' "$job_first" "$(date +%s)" $?
expect "a short journaled run finished" test "$(tail -n 1 "$work/short" | cut -d ' ' -f 1)" = finished

# with_checksum TEXT: TEXT and its CRC-32 as a journal line (gzip's trailer
# holds the CRC-32 of its input, least significant byte first).
with_checksum() {
  crc=$(printf '%s' "$1" | gzip -c | tail -c 8 | od -An -tx1 -N4 | awk '{ print $4 $3 $2 $1 }')
  printf '%s %s\n' "$1" "$crc"
}

# unusable NAME JOURNAL ANSWERS WORDS: status 4, WORDS said on standard
# error, no result line, and the journal as it was.
unusable() {
  cases=$((cases + 1))
  [ -f "$2" ] && cp "$2" "$work/before"
  start_job "$3" --journal "$2"
  wait "$job"
  status=$?
  if [ "$status" -ne 4 ] || ! grep -q "frequenza-mpi: the journal $2 $4" "$work/mpi.err" ||
    grep -q "La frequenza" "$work/mpi.out" || { [ -f "$2" ] && ! cmp -s "$2" "$work/before"; }; then
    fail "$1: status $status"
    head -3 "$work/mpi.err"
  else
    echo "ok $1"
  fi
}

# From here on no run is under way where the first process ends the job
# with a status other than 0 (a refused journal, a stop at a prompt), so
# mpirun may kill the others at once rather than a second after SIGTERM.
export OMPI_MCA_odls_base_sigkill_timeout=0
unusable "a journal of other answers" "$journal" "$long_trials\\n2147483647\\n54562\\n3\\nx\\n" "is for another run"
unusable "a journal of another trial count" "$journal" "$((long_trials + 1))\\n2147483647\\n54562\\n2\\nx\\n" \
  "is for another run"
sed "1s/.*/$(with_checksum "frequenza-mpi-journal 0.9 $(head -n 1 "$journal" | cut -d ' ' -f 3-8)")/" "$journal" \
  >"$work/other"
unusable "a journal of another version" "$work/other" "$long" "was written by another version"
sed '3s/trials [0-9]/trials 9/' "$journal" >"$work/damaged"
unusable "a journal damaged before its last record" "$work/damaged" "$long" "is damaged before its last whole record"
unusable "a journal that is a folder" "$work" "$long" "is not a regular file"

# A file named by mistake is never taken for a journal, nor written over.
printf 'Lista della spesa\npane, latte\n' >"$work/wrong.text"
printf 'una parola e poi un altra' >"$work/wrong.words"
printf 'n,k,z,trials\n365,23,2,1000\n' >"$work/wrong.csv"
head -c 4096 /dev/urandom >"$work/wrong.random"
head -c 4096 /dev/urandom | tr -d '\n' >"$work/wrong.random_line"
printf '\211PNG\r\n\032\n\000\000\000\rIHDR\000\000\000\020' >"$work/wrong.png"
printf '\n\n\n' >"$work/wrong.empty_lines"
for wrong in text words csv random random_line png empty_lines; do
  unusable "a file that is no journal ($wrong)" "$work/wrong.$wrong" "$long" "is not a journal of frequenza-mpi"
done

# Journals that cannot be taken, refused at once (before the first prompt,
# but for the repeated chunk, found once the answers are in) and left as
# they were: files that are no regular file, which would be read for ever
# or block; one another run holds, waiting at its first prompt; and chunks
# that overlap (two runs wrote the journal) before a torn tail, which must
# not be cut first.
no_prompt() { ! grep -q "Digitare" "$work/mpi.out"; }
unusable "a journal that is a device (/dev/zero)" /dev/zero "$long" "is not a regular file"
unusable "a journal that is a device (/dev/full)" /dev/full "$long" "is not a regular file"
mkfifo "$work/fifo"
unusable "a journal that is a FIFO" "$work/fifo" "$long" "is not a regular file"
fifo_kept() { [ -p "$work/fifo" ] && no_prompt; }
expect "a FIFO refused before the first prompt, and still a FIFO" fifo_kept
cp "$journal" "$work/held"
start_fed_job 2 "$work/held" holder
holder=$job
holder_first=$first
exec 4>&3 3>&-
expect "the run that holds a journal waits at its first prompt" seen "Digitare il numero di prove" "$work/holder.out"
unusable "a journal another run holds" "$work/held" "$long" "is in use by another run"
expect "a journal another run holds refused before the first prompt" no_prompt
kill -TERM "$holder_first"
wait "$holder"
exec 4>&-
expect "the run that holds it goes on, the journal as it was" cmp -s "$work/held" "$journal"
unusable "a journal that cannot be made (its folder missing)" "$work/no-folder/journal" "$long" "cannot be made"
# A journal on a read-only file system (root alone can mount one, in a
# mount namespace of its own): it can be read, not written.
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  mkdir "$work/read-only"
  cp "$journal" "$work/read-only/journal"
  cases=$((cases + 1))
  unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"' sh "$work/read-only" \
    sh -c 'printf "$1" | timeout 60 mpirun -n 2 --oversubscribe --bind-to none "$2" --journal "$3"' sh "$long" \
    "$mpi_program" "$work/read-only/journal" >"$work/mpi.out" 2>"$work/mpi.err"
  status=$?
  if [ "$status" -eq 4 ] && grep -q "journal $work/read-only/journal cannot be written (Read-only file system)" \
    "$work/mpi.err" && cmp -s "$journal" "$work/read-only/journal"; then
    echo "ok a journal on a read-only file system"
  else
    fail "a journal on a read-only file system: status $status"
    head -3 "$work/mpi.err"
  fi
else
  echo "a journal on a read-only file system: not tried (it needs root, for a mount namespace)"
fi
{ head -n 3 "$journal" && sed -n 3p "$journal" && printf 'trials 1'; } >"$work/repeated"
unusable "a journal with a repeated chunk before a torn tail" "$work/repeated" "$long" \
  "is damaged before its last whole record"

# SIGTERM at a prompt (a batch system's time limit before the answers came):
# the first process ends at once, though its input stays open, with status
# 5, no result line and the journal as it was.
cp "$journal" "$work/kept"
start_fed_job 3 "$journal" mpi
expect "the run waits at its first prompt" seen "Digitare il numero di prove" "$work/mpi.out"
kill -TERM "$first"
wait "$job"
status=$?
exec 3>&-
stopped_at_prompt() {
  [ "$status" -eq 5 ] && grep -q "frequenza-mpi: stopped with no run under way; nothing was written to the journal $journal" \
    "$work/mpi.err" && ! grep -q "La frequenza" "$work/mpi.out" && cmp -s "$journal" "$work/kept"
}
expect "SIGTERM at a prompt: status 5 at once, the journal as it was ($status)" stopped_at_prompt

# SIGTERM at the closing prompt, the result line written (a finished
# journal, taken up at once): the dialogue ends as at the input's end, with
# the run's status and frequenza's bytes, saying nothing of a stop, the
# journal as it was.
cp "$journal" "$work/kept"
start_fed_job 3 "$journal" mpi
printf "$long_trials\\n2147483647\\n54562\\n2\\n" >&3
expect "the closing prompt reached" seen "Inserire un numero" "$work/mpi.out"
kill -TERM "$first"
wait "$job"
status=$?
exec 3>&-
second=$(journal_second "$journal")
expect_frequenza_bytes "SIGTERM at the closing prompt: the dialogue's end" "$long_trials\\n2147483647\\n54562\\n2\\n" \
  "$second" "$second" "$status"
no_stop_said() { ! grep -q "stopped" "$work/mpi.err"; }
expect "SIGTERM at the closing prompt: no stop said" no_stop_said
expect "SIGTERM at the closing prompt: the journal as it was" cmp -s "$journal" "$work/kept"

# SIGTERM once the dialogue has its status (a journal refused as another
# run's, the job's end waiting for a stopped process): the status stays
# the refusal's, and nothing is said of a stop.
start_fed_job 3 "$journal" mpi
victim=$(process_of 1)
expect "the run waits at its first prompt" seen "Digitare il numero di prove" "$work/mpi.out"
kill -STOP "$victim"
printf "$long_trials\\n2147483647\\n54562\\n3\\nx\\n" >&3
expect "the journal refused as another run's" seen "is for another run" "$work/mpi.err"
kill -TERM "$first"
sleep 0.5
kill -CONT "$victim"
wait "$job"
status=$?
exec 3>&-
refusal_kept() { [ "$status" -eq 4 ] && grep -q "is for another run" "$work/mpi.err" && ! grep -q "stopped" "$work/mpi.err"; }
expect "SIGTERM after a refused journal: its status 4, no stop said ($status)" refusal_kept

# A result line the first process cannot write: status 1, through mpirun.
printf '1000\n365\n23\n2\nx\n' | timeout 60 mpirun -n 2 --oversubscribe sh -c \
  'if [ "$OMPI_COMM_WORLD_RANK" = 0 ]; then exec "$0" >/dev/full; else exec "$0"; fi' "$mpi_program" \
  2>"$work/mpi.err"
status=$?
# mpirun's 1 must be the first process's own, not its word for a process that ended improperly.
first_said_1() { [ "$status" -eq 1 ] && grep -A 2 "Process name: .*,0\]" "$work/mpi.err" | grep -q "Exit code: *1$"; }
expect "a result line the first process cannot write: status 1 ($status), the first process's" first_said_1

printf '' | mpirun -n 2 --oversubscribe "$mpi_program" --journal >"$work/mpi.out" 2>"$work/mpi.err"
status=$?
expect "a journal option without its file: the usage, status 2 ($status)" \
  grep -q "usage: mpirun \[options\] frequenza-mpi \[--journal FILE\]" "$work/mpi.err"

end_of_cases
