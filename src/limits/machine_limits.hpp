// What of the machine this process may use: how many processors and how
// much memory, and the clock the engine times its strategies by. A container or a batch job shows its share in three
// places, and main reads them through the text_files seam (tests read fixtures):
//
// - the affinity (main asks the system): a batch system's cpuset shows here;
// - the CPU quota of the process's cgroup and every cgroup above it (v2
//   cpu.max, v1 cpu.cfs_quota_us over cpu.cfs_period_us), rounded up as
//   Go's runtime, the JVM and .NET count it: a quota of 1.5 processors is 2;
// - the memory limit of those cgroups less their usage (v2 memory.max and
//   memory.current, v1 memory.limit_in_bytes and memory.usage_in_bytes),
//   and MemAvailable of /proc/meminfo. A container's limit is no address
//   space limit: allocations past it succeed and the kernel ends the process
//   once its pages pass it, so the engine must keep within it by itself.
//
// The cgroups are found as the kernel lists them: /proc/self/cgroup gives
// the process's cgroup in each hierarchy (v2: "0::PATH"; v1: "ID:CONTROLLERS:
// PATH"), /proc/self/mountinfo where each hierarchy is mounted (its root
// within the hierarchy and its mount point). A file that is missing or
// unreadable sets no limit; nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace frequenza {

// No bound known on the memory the process may take.
constexpr std::uint64_t no_memory_limit = UINT64_MAX;

// A monotonic clock: read(context) gives nanoseconds from some fixed
// moment, never fewer than the last reading. main's is the system's steady
// clock; tests pass rigged ones. None where read is null.
struct nanosecond_clock {
    std::uint64_t (*read)(void* context) = nullptr;
    void* context = nullptr;
};

struct machine_limits {
    unsigned processors = 1;                      // at least 1
    std::uint64_t memory_room = no_memory_limit;  // bytes the process may still take
    nanosecond_clock clock;  // for the engine to time candidate strategies on this processor; none: its rules alone
};

// What one process sees of its processors, for a launcher's binding to be
// checked (process_binding.hpp); main asks the system.
struct processor_view {
    unsigned affinity;    // the processors it may run on (>= 1)
    unsigned host;        // the host's processors online, or its cpuset's (>= 1)
    unsigned batch_task;  // its batch task's processors; 0 where no batch system says
};

// Reads the whole text of the file at an absolute path; nullopt when it
// cannot be read.
struct text_files {
    std::optional<std::string> (*read)(void* context, const std::string& path);
    void* context;
};

// The limits of a process whose affinity holds `affinity` processors (0 when
// unknown, taken as 1): the fewer of those and the processors its cgroups'
// CPU quotas allow (rounded up), and the bytes it may still take (the least
// of its memory cgroups' limits less their usage and of MemAvailable;
// no_memory_limit when none is known).
machine_limits read_machine_limits(text_files files, unsigned affinity);

// The processors of the process's cpuset (v2 cpuset.cpus.effective of its
// cgroup, else v1 cpuset.effective_cpus): what its container or batch job
// may run on, whatever its affinity; 0 when unknown.
unsigned read_cpuset_processors(text_files files);

}  // namespace frequenza
