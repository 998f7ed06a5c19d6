# What the MPI tests share: frequenza-mpi's output held against frequenza's
# for the same answers and clock second, a job's processes found and its run
# waited for, and a tally of the cases.
#
# Sourced, after setting program_at (FREQUENZA_AT: frequenza with its clock
# stopped at the seconds it is given) and work (a folder of the test's own):
#   expect_frequenza_bytes NAME ANSWERS FIRST LAST STATUS
#   job_processes JOB; job_process JOB RANK
#   run_under_way
#   process_counting PID
#   affinity_processors; share_of_host PROCESSES; job_processors PROCESSES
#   trials_lasting SECONDS PROCESSORS [COMMAND...]
#   fault_mid_run NAME   # the result line not yet written: the fault came mid-run
#   end_of_cases   # the closing line; the status for the test's exit
#
# Runs are sized for the host they run on: the processors a job's
# processes count on (their share of the host's, within the test's own
# affinity and CPU quota, as frequenza-mpi computes it) times the processor
# time a short run takes, so that a run meant to last some seconds lasts at
# least that long on 2 processors or on 64, and longer where the host is
# busy. Where the host cannot be measured, a line says so.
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

# job_processes JOB: the frequenza-mpi processes started under the
# background job JOB (mpirun and what it starts, through timeout, a remote
# shell or a host's daemon), and none of another test's job beside it.
job_processes() {
  fb_level=$1
  while [ -n "$fb_level" ]; do
    fb_next=""
    for fb_pid in $fb_level; do
      [ "$(cat "/proc/$fb_pid/comm" 2>/dev/null)" = frequenza-mpi ] && echo "$fb_pid"
      fb_next="$fb_next $(pgrep -P "$fb_pid" | tr '\n' ' ')"
    done
    fb_level=$(echo $fb_next)
  done
}

# job_process JOB RANK: the pid of the job's process of that rank, once it
# runs (within 20 seconds).
job_process() {
  for wait in $(seq 1 200); do
    for pid in $(job_processes "$1"); do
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

# process_counting PID: waits until the process has counted for a while
# (taken a third of a second of processor time), for 60 s at most.
process_counting() {
  for wait in $(seq 1 600); do
    # utime and stime, the 12th and 13th fields after the name's closing parenthesis.
    fb_took=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $12 + $13 }')
    [ "${fb_took:-0}" -ge $(($(getconf CLK_TCK) / 3)) ] && return
    sleep 0.1
  done
}

# processor_list_size LIST: how many processors a cpuset list such as
# 0-3,8 names.
processor_list_size() {
  echo "$1" | tr ',' '\n' | awk -F- 'NF == 1 && $1 != "" { n++ } NF == 2 { n += $2 - $1 + 1 } END { print n + 0 }'
}

# cgroup_folder CONTROLLER: the folder of this process's cgroup for
# CONTROLLER (cgroup v1: its own hierarchy; "" for v2's unified one) under
# /sys/fs/cgroup; empty where /proc/self/cgroup does not name one.
cgroup_folder() {
  if [ -z "$1" ]; then
    fb_path=$(sed -n 's/^0:://p' /proc/self/cgroup 2>/dev/null)
    [ -n "$fb_path" ] && echo "/sys/fs/cgroup${fb_path%/}"
  else
    fb_path=$(awk -F: -v c="$1" '{ n = split($2, cs, ","); for (i = 1; i <= n; i++) if (cs[i] == c) print $3 }' \
      /proc/self/cgroup 2>/dev/null)
    [ -n "$fb_path" ] && echo "/sys/fs/cgroup/$1${fb_path%/}"
  fi
}

# host_processors: the host's processors as frequenza-mpi counts them: its
# cpuset's (cgroup v2 or v1) where one is shown, else those online (not
# nproc --all's, which counts those offline too).
host_processors() {
  for fb_file in "$(cgroup_folder '')/cpuset.cpus.effective" "$(cgroup_folder cpuset)/cpuset.effective_cpus"; do
    if [ -r "$fb_file" ] && [ "$(processor_list_size "$(cat "$fb_file")")" -gt 0 ]; then
      processor_list_size "$(cat "$fb_file")"
      return
    fi
  done
  getconf _NPROCESSORS_ONLN
}

# affinity_processors: the processors of this test's affinity, as the
# program reads its own: nproc, but for OMP_NUM_THREADS and
# OMP_THREAD_LIMIT, which nproc obeys and the program does not.
affinity_processors() { env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc; }

# quota_processors FOLDER: the processors the CPU quota of the cgroup at
# FOLDER allows, rounded up (cgroup v2 cpu.max, v1 cpu.cfs_quota_us over
# cpu.cfs_period_us); empty where it sets none.
quota_processors() {
  if [ -r "$1/cpu.max" ]; then
    awk '$1 != "max" && $2 > 0 { print int(($1 + $2 - 1) / $2) }' "$1/cpu.max"
  elif [ -r "$1/cpu.cfs_quota_us" ] && [ -r "$1/cpu.cfs_period_us" ]; then
    awk -v q="$(cat "$1/cpu.cfs_quota_us")" '$1 > 0 && q > 0 { print int((q + $1 - 1) / $1) }' "$1/cpu.cfs_period_us"
  fi
}

# own_processors: the processors this test may run on: its affinity,
# within the CPU quota of its cgroup and of every cgroup above it, as
# frequenza counts them.
own_processors() {
  fb_own=$(affinity_processors)
  for fb_folder in "$(cgroup_folder '')" "$(cgroup_folder cpu)"; do
    while [ -n "$fb_folder" ] && [ -d "$fb_folder" ]; do
      fb_quota=$(quota_processors "$fb_folder")
      [ -n "$fb_quota" ] && [ "$fb_quota" -gt 0 ] && [ "$fb_quota" -lt "$fb_own" ] && fb_own=$fb_quota
      case $fb_folder in
        /sys/fs/cgroup | /sys/fs/cgroup/cpu) break ;;
      esac
      fb_folder=${fb_folder%/*}
    done
  done
  echo "$fb_own"
}

# share_of_host PROCESSES: the processors each of PROCESSES processes of an
# unbound job on this host counts on: the host's shared evenly among them,
# at least one, no more than the process's own.
share_of_host() {
  fb_share=$(($(host_processors) / $1))
  [ "$fb_share" -lt 1 ] && fb_share=1
  fb_own=$(own_processors)
  [ "$fb_share" -gt "$fb_own" ] && fb_share=$fb_own
  echo "$fb_share"
}

# job_processors PROCESSES: the processors an unbound job of PROCESSES
# processes keeps busy here: their threads in all, no more than the
# processors this test may run on.
job_processors() {
  fb_busy=$(($1 * $(share_of_host "$1")))
  fb_own=$(own_processors)
  [ "$fb_busy" -gt "$fb_own" ] && fb_busy=$fb_own
  echo "$fb_busy"
}

# trials_lasting SECONDS PROCESSORS [COMMAND...]: how many trials of
# (2^31 - 1, 54562, 2) keep PROCESSORS processors busy for about SECONDS
# here, from the processor time that frequenza, started through COMMAND
# (taskset -c 0: on one processor), takes for 4000 of them. Processor time,
# not the wall clock's: a test beside this one may keep the processors
# busy while this one measures and not while it runs. Runs sized so take as
# long with AVX-512 as with AVX2 alone (four times the draws' cost there),
# and as long on 64 processors as on 2. The measure is repeated until it
# takes at least a fifth of a second (the clock's ticks are hundredths).
trials_lasting() {
  fb_lasting=$1
  fb_processors=$2
  shift 2
  fb_measured=4000
  while :; do
    # times: the children's user and system time on its second line, "XmY.YYs XmY.YYs".
    fb_used=$(printf '%s\n2147483647\n54562\n2\nx\n' "$fb_measured" | "$@" "$program_at" 0 >/dev/null 2>&1 ||
      echo "trials_lasting: frequenza did not run through $*" >&2
      times)
    fb_used=$(echo "$fb_used" | awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/)
                                        print int(1000 * (60 * u[1] + u[2] + 60 * s[1] + s[2])) }')
    if [ "${fb_used:-0}" -le 0 ]; then
      echo "trials_lasting: no processor time measured for $fb_measured trials; runs sized as if they took a second" >&2
      fb_used=1000
      break
    fi
    [ "$fb_used" -ge 200 ] || [ "$fb_measured" -ge 256000 ] && break
    fb_measured=$((fb_measured * 4))
  done
  echo $((fb_lasting * fb_processors * fb_measured * 1000 / fb_used))
}

# fault_mid_run NAME: a case that fails where the job's output
# ($work/mpi.out) already holds the result line, so that a fault meant for
# the middle of a run came after its end.
fault_mid_run() {
  cases=$((cases + 1))
  if grep -q "La frequenza" "$work/mpi.out"; then
    fail "$1: the run had ended before it"
  else
    echo "ok $1 came mid-run"
  fi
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
