#!/bin/sh
# Whole runs by the wall clock, taken in turn, the least of the rounds:
# - frequenza on two threads;
# - frequenza-mpi on one host, two processes and four, unbound (each counts
#   on its share of the host's two processors), and its start alone (a run
#   of 0 trials: mpirun, MPI_Init, the dialogue, the end), which the
#   comparison with frequenza takes off;
# - frequenza-mpi on two test hosts with a process each, joined by TCP.
# The test hosts (tests/test_hosts.sh, root only) share this machine's
# processors, so every process there keeps to one processor of its own
# (the first host's process the first, the second host's the second): the
# figures compare the programs, not the binding.
#   sudo sh bench/cluster_runs.sh BUILD [ROUNDS] [ANSWERS]
# ANSWERS: printf escapes; by default 300,000 trials of (2^31 - 1, 54562, 2),
# some ten seconds on two processors.
set -u
build=$1
rounds=${2:-3}
answers=${3:-'300000\n2147483647\n54562\n2\nx\n'}
here=$(dirname "$0")
. "$here/../tests/test_hosts.sh"
test_hosts_usable || { echo "$test_hosts_why"; exit 1; }
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
test_hosts_up 2
work=$test_hosts_dir
# The hosts see the program where their /tmp does not hide it.
cp "$build/frequenza-mpi" "$work/frequenza-mpi"
# The second host's processes on the second processor: its remote shell
# starts Open MPI's daemon there, and the process inherits it.
printf '#!/bin/sh\nexec taskset -c 1 "%s" "$@"\n' "$test_hosts_rsh" >"$work/rsh_second"
chmod +x "$work/rsh_second"
hosts="$(test_host_name 1):1,$(test_host_name 2):1"
. "$(dirname "$0")/whole_run_seconds.sh"
run_answers=$answers

for round in $(seq 1 "$rounds"); do
  answers=$run_answers
  echo "frequenza $(seconds taskset -c 0,1 "$build/frequenza") $(cat "$work/line")" >>"$work/times"
  echo "two_processes $(seconds taskset -c 0,1 mpirun -n 2 --bind-to none "$build/frequenza-mpi") $(cat "$work/line")" \
    >>"$work/times"
  echo "four_processes $(seconds taskset -c 0,1 mpirun -n 4 --oversubscribe --bind-to none "$build/frequenza-mpi") \
    $(cat "$work/line")" >>"$work/times"
  echo "two_hosts $(seconds on_test_host 1 taskset -c 0 mpirun --mca plm_rsh_agent "$work/rsh_second" \
    --host "$hosts" -n 2 --bind-to none --mca pml ob1 --mca btl tcp,vader,self "$work/frequenza-mpi") \
    $(cat "$work/line")" >>"$work/times"
  answers='0\n1\n1\n1\nx\n'
  echo "start $(seconds taskset -c 0,1 mpirun -n 2 --bind-to none "$build/frequenza-mpi") $(cat "$work/line")" \
    >>"$work/times"
done
cat "$work/times"
awk '{ if (!($1 in least) || $2 < least[$1]) least[$1] = $2 }
     END { f = least["frequenza"]; two = least["two_processes"] - least["start"]
           printf "least of %d: frequenza %.2f s; two processes on one host %.2f s, %.2f s past their start of %.2f s (%+.1f%%); four processes %.2f s (%+.1f%% on two); two hosts over TCP %.2f s (%+.1f%%)\n",
           NR / 5, f, least["two_processes"], two, least["start"], 100 * (two / f - 1), least["four_processes"],
           100 * (least["four_processes"] / least["two_processes"] - 1), least["two_hosts"],
           100 * (least["two_hosts"] / f - 1) }' "$work/times"
