#!/bin/sh
# Whole runs by the wall clock: frequenza-mpi on two test hosts with a
# process each, joined by TCP, beside two processes on one host and beside
# frequenza on two threads, taken in turn, the least of the rounds. The test
# hosts (tests/test_hosts.sh, root only) share this machine's processors, so
# every process keeps to one processor of its own (the first host's
# process the first, the second host's the second), as two threads and two
# processes on one host do: the figures compare the programs, not the
# binding.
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

for round in $(seq 1 "$rounds"); do
  echo "frequenza $(seconds taskset -c 0,1 "$build/frequenza") $(cat "$work/line")" >>"$work/times"
  echo "one_host $(seconds taskset -c 0,1 mpirun -n 2 --bind-to core "$build/frequenza-mpi") $(cat "$work/line")" \
    >>"$work/times"
  echo "two_hosts $(seconds on_test_host 1 taskset -c 0 mpirun --mca plm_rsh_agent "$work/rsh_second" \
    --host "$hosts" -n 2 --bind-to none --mca pml ob1 --mca btl tcp,vader,self "$work/frequenza-mpi") \
    $(cat "$work/line")" >>"$work/times"
done
cat "$work/times"
awk '{ if (!($1 in least) || $2 < least[$1]) least[$1] = $2 }
     END { printf "least of %d: frequenza %.2f s, two processes on one host %.2f s (%+.1f%%), two hosts over TCP %.2f s (%+.1f%%)\n",
           NR / 3, least["frequenza"], least["one_host"], 100 * (least["one_host"] / least["frequenza"] - 1),
           least["two_hosts"], 100 * (least["two_hosts"] / least["frequenza"] - 1) }' "$work/times"
