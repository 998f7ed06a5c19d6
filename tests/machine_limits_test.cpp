/*
 * Checks what read_machine_limits and read_cpuset_processors make of the files under /proc and the
 * cgroup mounts, without touching the real ones. Each case holds a map from absolute path to text;
 * v2_tree and v1_tree fill one with a process's cgroup membership, its mounts and the machine's
 * memory, then add the limit files under test. The map goes to the code under test as the context
 * of read_fixture, which answers its lookups. The cases share no state, so their order does not
 * matter.
 */
#include "limits/machine_limits.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace frequenza {
namespace {

using file_tree = std::map<std::string, std::string>;

// The context must point to a live file_tree. Paths match exactly, so a doubled or missing slash
// in a path the reader builds finds nothing. An absent file gives nullopt, which differs from a
// file present with empty text.
std::optional<std::string> read_fixture(void* context, const std::string& path) {
    const auto& tree = *static_cast<const file_tree*>(context);
    const auto file = tree.find(path);
    if (file == tree.end()) return std::nullopt;
    return file->second;
}

// The 64-bit operand matters for the multiples below: 4 * gib is 2^32, which does not fit in 32
// bits.
constexpr std::uint64_t gib = std::uint64_t{1} << 30;
// 4194304 kB times 1024 is 4 * gib. The three figures differ, so taking MemTotal or MemFree by
// mistake would change the expected room.
const std::string meminfo_4_gib = "MemTotal:       16000000 kB\nMemFree:  1000 kB\nMemAvailable:    4194304 kB\n";
// This line has an optional field, shared:4, before the lone dash, while the v1 lines have none.
// The file system type therefore has to be found from the dash, not by a fixed column.
const std::string v2_mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
const std::string v1_mounts =
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";

// A v2 tree: the process in /batch/job, with the files given under its cgroup and its parent's.
file_tree v2_tree(const file_tree& job_files, const file_tree& batch_files = {}) {
    // The ext4 root comes first, so the cgroup mount has to be picked by its type and not by its
    // position.
    file_tree tree{{"/proc/self/cgroup", "0::/batch/job\n"},
                   {"/proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + v2_mount},
                   {"/proc/meminfo", meminfo_4_gib}};
    // Names are relative to the cgroup's directory. A file not given stays absent from the tree,
    // which is how a case leaves out a limit or a usage.
    for (const auto& [name, text] : job_files) tree["/sys/fs/cgroup/batch/job/" + name] = text;
    for (const auto& [name, text] : batch_files) tree["/sys/fs/cgroup/batch/" + name] = text;
    return tree;
}

// A v1 tree: the process in /slurm/uid_0/job_7 of the cpu and the memory hierarchies.
file_tree v1_tree(const file_tree& cpu_files, const file_tree& memory_files) {
    // Memory comes before cpu here but after it in the mounts, so the two lists can't be paired by
    // order. The systemd line names no controller, and the 0:: line has no cgroup2 mount to go
    // with it.
    file_tree tree{{"/proc/self/cgroup",
                    "12:memory:/slurm/uid_0/job_7\n4:cpu,cpuacct:/slurm/uid_0/job_7\n1:name=systemd:/\n0::/\n"},
                   {"/proc/self/mountinfo", v1_mounts},
                   {"/proc/meminfo", meminfo_4_gib}};
    // The files go only in the job's own directory; its ancestors in the hierarchy have none.
    for (const auto& [name, text] : cpu_files) tree["/sys/fs/cgroup/cpu,cpuacct/slurm/uid_0/job_7/" + name] = text;
    for (const auto& [name, text] : memory_files) tree["/sys/fs/cgroup/memory/slurm/uid_0/job_7/" + name] = text;
    return tree;
}

TEST(read_machine_limits, takes_the_affinity_within_the_cpu_quota_and_the_memory_left) {
    struct limits_case {
        const char* what;
        file_tree files;
        unsigned affinity;
        // The affinity capped by quota over period, rounded up, and at least 1: 150000 / 100000 is
        // 1.5 and gives 2, while 50000 / 100000 gives 1.
        unsigned processors;
        // The least of MemAvailable and each limit less its usage, in bytes: 1073741824 -
        // 268435456 is 3/4 gib. Usage 4096 bytes past the limit must give 0; a wrapped unsigned
        // difference would be huge and let MemAvailable win.
        std::uint64_t memory_room;
    };
    // Where a mount's root equals the process's cgroup path, as with /docker/4f1c, the files lie
    // directly under the mount point. That case also has no usage file, which counts as 0, so the
    // whole 536870912 is left. Mountinfo writes a blank as the octal escape \040, which must be
    // decoded before the path is looked up.
    const limits_case cases[] = {
        {"no /proc: the affinity, no memory bound", {}, 64, 64, no_memory_limit},
        {"an affinity unknown is one processor", {}, 0, 1, no_memory_limit},
        {"v2, no limit", v2_tree({{"cpu.max", "max 100000\n"}, {"memory.max", "max\n"}}), 64, 64, 4 * gib},
        {"v2, a quota of 1.5 below the affinity: 2", v2_tree({{"cpu.max", "150000 100000\n"}}), 64, 2, 4 * gib},
        {"v2, a quota above the affinity", v2_tree({{"cpu.max", "800000 100000\n"}}), 2, 2, 4 * gib},
        {"v2, a whole quota is not rounded up", v2_tree({{"cpu.max", "400000 100000\n"}}), 64, 4, 4 * gib},
        {"v2, the parent's quota is the tighter",
         v2_tree({{"cpu.max", "800000 100000\n"}}, {{"cpu.max", "50000 100000\n"}}), 64, 1, 4 * gib},
        {"v2, a memory limit less its usage",
         v2_tree({{"memory.max", "1073741824\n"}, {"memory.current", "268435456\n"}}), 4, 4, gib - gib / 4},
        {"v2, usage past the limit leaves nothing",
         v2_tree({{"memory.max", "1073741824\n"}, {"memory.current", "1073745920\n"}}), 4, 4, 0},
        {"v2, the parent's memory is the tighter",
         v2_tree({{"memory.max", "max\n"}}, {{"memory.max", "536870912\n"}, {"memory.current", "0\n"}}), 4, 4, gib / 2},
        {"v2, a limit above MemAvailable", v2_tree({{"memory.max", "17179869184\n"}, {"memory.current", "0\n"}}), 4, 4,
         4 * gib},
        {"v1, no limit",
         v1_tree({{"cpu.cfs_quota_us", "-1\n"}, {"cpu.cfs_period_us", "100000\n"}},
                 {{"memory.limit_in_bytes", "9223372036854771712\n"}, {"memory.usage_in_bytes", "2832519168\n"}}),
         64, 64, 4 * gib},
        {"v1, a quota of 2.5 and a memory limit",
         v1_tree({{"cpu.cfs_quota_us", "250000\n"}, {"cpu.cfs_period_us", "100000\n"}},
                 {{"memory.limit_in_bytes", "2147483648\n"}, {"memory.usage_in_bytes", "1073741824\n"}}),
         64, 3, gib},
        {"a container's own view: its cgroup is the mount's root",
         file_tree{{"/proc/self/cgroup", "0::/\n"},
                   {"/proc/self/mountinfo", "712 711 0:31 / /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw,nsdelegate\n"},
                   {"/sys/fs/cgroup/cpu.max", "200000 100000\n"},
                   {"/sys/fs/cgroup/memory.max", "2147483648\n"},
                   {"/sys/fs/cgroup/memory.current", "1073741824\n"}},
         64, 2, gib},
        {"a v1 container mounted at its own cgroup",
         file_tree{{"/proc/self/cgroup", "5:memory:/docker/4f1c\n3:cpu,cpuacct:/docker/4f1c\n"},
                   {"/proc/self/mountinfo",
                    "40 31 0:35 /docker/4f1c /sys/fs/cgroup/cpu,cpuacct ro - cgroup cgroup rw,cpu,cpuacct\n"
                    "41 31 0:36 /docker/4f1c /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "100000\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
                   {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "536870912\n"}},
         8, 1, gib / 2},
        {"a hybrid: v2 mounted without controllers beside v1",
         file_tree{{"/proc/self/cgroup", "4:memory:/process_api/14da\n1:cpu:/\n0::/\n"},
                   {"/proc/self/mountinfo",
                    "32 31 0:29 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
                    "35 31 0:32 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
                    "41 31 0:38 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"},
                   {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
                   {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
                   {"/sys/fs/cgroup/memory/process_api/14da/memory.limit_in_bytes", "3221225472\n"},
                   {"/sys/fs/cgroup/memory/process_api/14da/memory.usage_in_bytes", "1073741824\n"},
                   {"/proc/meminfo", meminfo_4_gib}},
         2, 2, 2 * gib},
        {"a mount point with a blank in its name",
         file_tree{{"/proc/self/cgroup", "0::/job\n"},
                   {"/proc/self/mountinfo", "30 25 0:26 / /mnt/c\\040g rw - cgroup2 cgroup2 rw\n"},
                   {"/mnt/c g/job/cpu.max", "100000 100000\n"}},
         4, 1, no_memory_limit},
        {"files that hold no numbers set no limit", v2_tree({{"cpu.max", "\n"}, {"memory.max", "lots\n"}}), 4, 4,
         4 * gib},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The context is a non-const pointer and c is const, so the tree is copied to a local that
        // outlives the call.
        file_tree files = c.files;
        const machine_limits limits = read_machine_limits({read_fixture, &files}, c.affinity);
        // Both expectations run even if the first fails, and the trace names the case.
        EXPECT_EQ(limits.processors, c.processors);
        EXPECT_EQ(limits.memory_room, c.memory_room);
    }
}

TEST(read_cpuset_processors, counts_the_cgroups_effective_cpus) {
    struct cpuset_case {
        const char* what;
        file_tree files;
        // 0 stands for unknown, so a missing file, an empty list and a malformed one all give it.
        unsigned processors;
    };
    // Ranges include both ends: 0-3,8,10-11 is 4 + 1 + 2 = 7. The reversed range 3-1 makes the
    // list invalid. The v1 hierarchy names its file cpuset.effective_cpus, where v2 has
    // cpuset.cpus.effective.
    const cpuset_case cases[] = {
        {"no /proc: unknown", {}, 0},
        {"v2, ranges and single processors", v2_tree({{"cpuset.cpus.effective", "0-3,8,10-11\n"}}), 7},
        {"v2, one processor", v2_tree({{"cpuset.cpus.effective", "5\n"}}), 1},
        {"v2, no cpuset file", v2_tree({}), 0},
        {"v2, an empty list", v2_tree({{"cpuset.cpus.effective", "\n"}}), 0},
        {"v2, a list that is not one", v2_tree({{"cpuset.cpus.effective", "3-1\n"}}), 0},
        {"v1, the cpuset hierarchy",
         file_tree{{"/proc/self/cgroup", "6:cpuset:/slurm/job_7\n0::/\n"},
                   {"/proc/self/mountinfo", "36 31 0:33 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n"},
                   {"/sys/fs/cgroup/cpuset/slurm/job_7/cpuset.effective_cpus", "0-31\n"}},
         32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file_tree files = c.files;
        // No affinity is passed here, so the count rests on the cgroup files alone.
        EXPECT_EQ(read_cpuset_processors({read_fixture, &files}), c.processors);
    }
}

}  // namespace
}  // namespace frequenza
