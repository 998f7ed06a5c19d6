#!/bin/sh
# What the watch on silent processes and the journal cost a long run, by the
# wall clock: frequenza-mpi of a build without them (BEFORE), and of this
# one without and with a journal (a fresh one each time), two processes on
# this host a core each, taken in turn, the least of the rounds.
#   sh bench/fault_costs.sh BEFORE_BUILD BUILD [ROUNDS] [ANSWERS]
# ANSWERS: printf escapes; by default 300,000 trials of (2^31 - 1, 54562, 2),
# some fifteen seconds on two processors.
set -u
before=$1
build=$2
rounds=${3:-3}
answers=${4:-'300000\n2147483647\n54562\n2\nx\n'}
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/whole_run_seconds.sh"

for round in $(seq 1 "$rounds"); do
  echo "before $(seconds mpirun -n 2 --bind-to core "$before/frequenza-mpi") $(cat "$work/line")" >>"$work/times"
  echo "watched $(seconds mpirun -n 2 --bind-to core "$build/frequenza-mpi") $(cat "$work/line")" >>"$work/times"
  rm -f "$work/journal"
  echo "journaled $(seconds mpirun -n 2 --bind-to core "$build/frequenza-mpi" --journal "$work/journal") \
    $(cat "$work/line")" >>"$work/times"
  echo "journal of $(wc -l <"$work/journal") records"
done
cat "$work/times"
awk '{ if (!($1 in least) || $2 < least[$1]) least[$1] = $2 }
     END { printf "least of %d: before %.2f s, watched %.2f s (%+.1f%%), journaled %.2f s (%+.1f%%)\n",
           NR / 3, least["before"], least["watched"], 100 * (least["watched"] / least["before"] - 1),
           least["journaled"], 100 * (least["journaled"] / least["before"] - 1) }' "$work/times"
