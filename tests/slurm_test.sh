#!/bin/sh
# frequenza-mpi under a real Slurm: a cluster on three test hosts
# (test_hosts.sh), slurmctld on the first, a slurmd on each of the others,
# one munged for all, every file of it in a folder of the test's own. The
# batch script the README shows (examples/frequenza.sbatch), submitted as it
# is with sbatch on two nodes of two processors, must write frequenza's
# bytes for its clock second, and nothing more: no word on standard error
# that a process counts on fewer processors than its task has. The same
# answers through srun alone (Slurm's PMIx plugin starting the processes),
# likewise. A journaled job stopped by Slurm mid-run, submitted again until
# it ends, likewise.
#   slurm_test.sh FREQUENZA_MPI FREQUENZA_AT BATCH_SCRIPT README
# The README must show the batch script as it is in the file.
# Skips (status 77) where test hosts cannot be made or Slurm and munge are
# not installed (Debian: slurm-wlm, munge), saying why; fails instead where
# FREQUENZA_REQUIRE_TEST_HOSTS=1 (CI).
set -u
mpi_program=$1
program_at=$2
batch_script=$3
readme=$4
here=$(dirname "$0")
. "$here/frequenza_bytes.sh"
. "$here/test_hosts.sh"

# The README's copy: the indented block from its "#!/bin/sh" to the next blank line.
shown=$(awk '/^    #!\/bin\/sh$/ { on = 1 } on && /^$/ { exit } on { print substr($0, 5) }' "$readme")
expect "the README shows the batch script as it is" test "$shown" = "$(cat "$batch_script")"

test_hosts_usable || test_hosts_skip "$test_hosts_why"
for daemon in munged slurmctld slurmd sbatch srun sinfo; do
  command -v "$daemon" >/dev/null 2>&1 || test_hosts_skip "no $daemon (Debian: slurm-wlm, munge)"
done
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
test_hosts_up 3
work=$test_hosts_dir
# The hosts see the program and the script where their /tmp does not hide them.
mkdir "$work/bin"
cp "$mpi_program" "$work/bin/frequenza-mpi"
cp "$batch_script" "$work/frequenza.sbatch"
mpi_program=$work/bin/frequenza-mpi
batch_script=$work/frequenza.sbatch
controller=$(test_host_name 1)
nodes="$(test_host_name 2),$(test_host_name 3)"

# munge: a key and a socket of this test's own, the daemon on the first host.
head -c 1024 /dev/urandom >"$work/munge.key"
chmod 400 "$work/munge.key"
on_test_host 1 munged --force --key-file="$work/munge.key" --socket="$work/munge.socket" \
  --pid-file="$work/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munged.seed"

# Slurm without cgroups (the test hosts share this machine's): processes
# tracked by their parents, no task plugin, two processors a node.
export SLURM_CONF="$work/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=frequenza
SlurmctldHost=$controller
AuthType=auth/munge
AuthInfo=socket=$work/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool-%n
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd-%n.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SwitchType=switch/none
MpiDefault=none
ReturnToService=2
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
KillWait=5
OverTimeLimit=0
NodeName=$nodes CPUs=2 State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
mkdir -p "$work/state" "$work/spool-$(test_host_name 2)" "$work/spool-$(test_host_name 3)"
on_test_host 1 slurmctld -D -i >"$work/slurmctld.out" 2>&1 &
on_test_host 2 slurmd -D -N "$(test_host_name 2)" >"$work/slurmd2.out" 2>&1 &
on_test_host 3 slurmd -D -N "$(test_host_name 3)" >"$work/slurmd3.out" 2>&1 &

# Both nodes idle within 60 s.
ready=0
for wait in $(seq 1 120); do
  if [ "$(on_test_host 1 sinfo -h -N -t idle -o %N 2>/dev/null | wc -l)" -eq 2 ]; then
    ready=1
    break
  fi
  sleep 0.5
done
if [ "$ready" -eq 0 ]; then
  echo "FAILED the cluster did not come up"
  tail -5 "$work/slurmctld.log" "$work"/slurmd-*.log "$work/munged.log" 2>/dev/null
  exit 1
fi
echo "ok the cluster is up: $(on_test_host 1 sinfo -h -N -o '%N %T %c' | tr '\n' ' ')"

# The README's batch script, as it is, on two nodes of two processors; the
# answers long enough to be handed out to both processes.
answers='2000000\n365\n23\n2\nx\n'
printf "$answers" >"$work/answers"
first=$(date +%s)
on_test_host 1 env PATH="$(dirname "$mpi_program"):$PATH" timeout 300 sbatch --wait --quiet \
  --nodes=2 --cpus-per-task=2 --input="$work/answers" --output="$work/mpi.out" --error="$work/mpi.err" \
  "$batch_script"
status=$?
expect_frequenza_bytes "the README's batch script under sbatch" "$answers" "$first" "$(date +%s)" "$status"
expect "every process on its task's processors: nothing on standard error" test ! -s "$work/mpi.err"
head -3 "$work/mpi.err"

# srun alone: Slurm starts the processes and wires them up through PMIx.
first=$(date +%s)
on_test_host 1 timeout 300 srun --mpi=pmix --nodes=2 --ntasks-per-node=1 --cpus-per-task=2 --input=0 \
  "$mpi_program" <"$work/answers" >"$work/mpi.out" 2>"$work/mpi.err"
status=$?
expect_frequenza_bytes "srun --mpi=pmix" "$answers" "$first" "$(date +%s)" "$status"

# A journaled job stopped by Slurm in the middle of its run, as at its time
# limit (scancel: SIGTERM to the job's processes, SIGKILL after KillWait),
# once its journal holds a counted chunk; the same job submitted again takes
# the run up where it was, until the result is written: frequenza's bytes
# for the second the journal holds. Each process counts on its task's one
# processor (the job's SLURM_CPUS_PER_TASK; Slurm here binds nothing),
# whatever the host: the run some 20 s of two, at the speed of one thread
# on one processor, so that the stop lands mid-run.
answers="$(trials_lasting 20 2 taskset -c 0)\\n2147483647\\n54562\\n2\\nx\\n"
printf "$answers" >"$work/answers"
journal=$work/frequenza.journal
cat >"$work/journaled.sbatch" <<EOF
#!/bin/sh
mpirun --bind-to none frequenza-mpi --journal $journal
EOF
journaled_job() {
  on_test_host 1 env PATH="$(dirname "$mpi_program"):$PATH" timeout 300 sbatch "$@" \
    --nodes=2 --cpus-per-task=1 --input="$work/answers" --output="$work/mpi.out" --error="$work/mpi.err" \
    "$work/journaled.sbatch"
}
journal_counted() { [ -f "$journal" ] && awk '$1 == "trials" { sum += $3 } END { print sum + 0 }' "$journal" || echo 0; }
job=$(journaled_job --parsable)
for wait in $(seq 1 600); do
  [ "$(journal_counted)" -gt 0 ] && break
  sleep 0.1
done
fault_mid_run "the job cancelled once its journal holds a chunk"
on_test_host 1 scancel "$job"
for wait in $(seq 1 600); do
  [ -z "$(on_test_host 1 squeue -h -j "$job" 2>/dev/null)" ] && break
  sleep 0.1
done
expect "the cancelled job left its run unfinished, kept in the journal" \
  sh -c "! grep -q 'La frequenza' '$work/mpi.out' && ! grep -q finished '$journal'"
submissions=1
while [ "$submissions" -lt 4 ]; do
  submissions=$((submissions + 1))
  journaled_job --wait --quiet
  status=$?
  echo "submission $submissions: status $status"
  grep -q "La frequenza" "$work/mpi.out" && break
done
second=$(head -n 1 "$journal" | cut -d ' ' -f 3)
expect_frequenza_bytes "a journaled job cancelled and submitted again until it ends" "$answers" "$second" "$second" "$status"

end_of_cases
