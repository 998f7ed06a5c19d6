#!/bin/sh
# frequenza-mpi across hosts: 2 and 3 test hosts (test_hosts.sh) with 1 or 2
# processes a host, started by Open MPI's rsh launcher through the hosts'
# remote shell, the hosts joined by TCP alone. For every layout the bytes and
# status must be frequenza's for the same answers and clock second: a long
# run, a malformed entry, 0 trials, a refused buffer, few long trials cut
# into pieces. That TCP carries the messages between hosts is shown, not
# assumed: Open MPI reports the transport it uses for each pair of
# processes, and every pair on two hosts must use TCP's. A host cut off in
# the middle of a run does not keep the result from being written.
#   mpi_hosts_test.sh FREQUENZA_MPI FREQUENZA_AT
# Where test hosts cannot be made (not root, no namespaces) it says why and
# skips (status 77), or fails where FREQUENZA_REQUIRE_TEST_HOSTS=1 (CI).
set -u
mpi_program=$1
program_at=$2
here=$(dirname "$0")
. "$here/frequenza_bytes.sh"
. "$here/test_hosts.sh"
test_hosts_usable || test_hosts_skip "$test_hosts_why"
# mpirun refuses root unless told (test machines run as root).
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
test_hosts_up 3
work=$test_hosts_dir
# The hosts see the program where their /tmp does not hide it.
cp "$mpi_program" "$work/frequenza-mpi"
mpi_program=$work/frequenza-mpi

# on_hosts HOSTS PER_HOST ANSWERS [MPIRUN OPTIONS...]: frequenza-mpi on
# hosts 1 to HOSTS, PER_HOST processes each, mpirun on host 1, the answers
# (printf escapes) on its standard input; output in $work/mpi.out and
# $work/mpi.err, the status in $status. Open MPI's own transports: TCP
# between the hosts, shared memory within one.
on_hosts() {
  hosts=$1
  per_host=$2
  answers=$3
  shift 3
  list=""
  host=1
  while [ "$host" -le "$hosts" ]; do
    list="$list${list:+,}$(test_host_name "$host"):$per_host"
    host=$((host + 1))
  done
  printf "$answers" | on_test_host 1 timeout 120 mpirun --mca plm_rsh_agent "$test_hosts_rsh" --host "$list" \
    -n $((hosts * per_host)) --bind-to none --mca pml ob1 --mca btl tcp,vader,self "$@" "$mpi_program" \
    >"$work/mpi.out" 2>"$work/mpi.err"
  status=$?
}

# same_as_frequenza NAME HOSTS PER_HOST ANSWERS
same_as_frequenza() {
  first=$(date +%s)
  on_hosts "$2" "$3" "$4"
  expect_frequenza_bytes "$1 on $2 hosts, $3 a host" "$4" "$first" "$(date +%s)" "$status"
}

for layout in "2 1" "2 2" "3 1" "3 2"; do
  set -- $layout
  same_as_frequenza "a long run" "$1" "$2" '2000000\n365\n23\n2\nx\n'
  same_as_frequenza "a malformed entry" "$1" "$2" 'abc\n'
  same_as_frequenza "0 trials" "$1" "$2" '0\n6\n6\n2\nx\n'
  same_as_frequenza "a refused buffer (a negative K)" "$1" "$2" '10\n6\n-1\n2\n'
  same_as_frequenza "few long trials cut into pieces" "$1" "$2" '3\n3\n100000000\n33333333\nx\n'
done

# The transports Open MPI reports, one line for each process and peer:
# "[HOST:PID] mca: bml: Using BTL btl for send to [[JOB,1],RANK] on node PEER".
first=$(date +%s)
on_hosts 3 2 '2000000\n365\n23\n2\nx\n' --mca btl_base_verbose 30
expect_frequenza_bytes "a long run with the transports reported" '2000000\n365\n23\n2\nx\n' "$first" \
  "$(date +%s)" "$status"
awk '/bml: Using .* btl for send to/ {
       from = $1; sub(/^\[/, "", from); sub(/:.*/, "", from)
       if (from != $NF) { between++; if ($5 != "tcp") other++ }
     }
     END { printf "%d %d\n", between, other }' "$work/mpi.err" >"$work/transports"
read -r between other <"$work/transports"
# Six processes on three hosts; Open MPI reports the pairs that speak. The
# first process speaks with the four on other hosts, and they with it.
expect "TCP between hosts ($between pairs reported, $other by another transport)" \
  test "$between" -ge 8 -a "$other" -eq 0

# A host cut off the network in the middle of a run (its link down): the
# first process hands the lost process's chunks to the others and writes
# frequenza's result; mpirun, which cannot reach the lost host's daemon,
# keeps the job until it is ended (here, by the test). Each process is
# alone on its host and counts on all of this machine's processors: a run
# of some seven seconds of them.
answers="$(trials_lasting 7 "$(own_processors)")\\n2147483647\\n54562\\n2\\nx\\n"
first=$(date +%s)
printf "$answers" | FREQUENZA_MPI_PATIENCE=2 on_test_host 1 timeout 120 mpirun --mca plm_rsh_agent "$test_hosts_rsh" \
  --host "$(test_host_name 1),$(test_host_name 2),$(test_host_name 3)" -n 3 --bind-to none --mca pml ob1 \
  --mca btl tcp,self -x FREQUENZA_MPI_PATIENCE "$mpi_program" >"$work/mpi.out" 2>"$work/mpi.err" &
job=$!
run_under_way
# The second host's process, once it counts.
process_counting "$(job_process "$job" 1)"
ip -n "${test_hosts_tag}b" link set port2 down
fault_mid_run "a host cut off"
for wait in $(seq 1 240); do
  grep -q "terminare" "$work/mpi.out" && break
  sleep 0.25
done
sleep 1
kill "$job" 2>/dev/null
wait "$job"
expect_frequenza_bytes "a host cut off mid-run" "$answers" "$first" "$(date +%s)" 0

end_of_cases
