#include "limits/machine_limits.hpp"

#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

namespace frequenza {

namespace {

// Where one cgroup hierarchy is mounted: its root within the hierarchy and
// the directory it is mounted on.
struct hierarchy_mount {
    std::string root, mount_point;
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// The whitespace-separated words of line.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A path of mountinfo with its octal escapes (\040 for a blank) undone.
std::string unescaped(const std::string& path) {
    std::string plain;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const bool escape =
            path[i] == '\\' && i + 3 < path.size() &&
            std::all_of(path.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        path.begin() + static_cast<std::ptrdiff_t>(i) + 4, [](char c) { return c >= '0' && c <= '7'; });
        if (escape) {
            plain += static_cast<char>((path[i + 1] - '0') * 64 + (path[i + 2] - '0') * 8 + (path[i + 3] - '0'));
            i += 3;
        } else {
            plain += path[i];
        }
    }
    return plain;
}

// The decimal number that text starts with (after blanks), if any; past 2^64 - 1, that.
std::optional<std::uint64_t> leading_number(const std::string& text) {
    std::size_t i = text.find_first_not_of(" \t\n");
    if (i == std::string::npos || text[i] < '0' || text[i] > '9') return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

// The process's cgroup in the v2 hierarchy (controller empty) or in the v1
// hierarchy that carries controller, from /proc/self/cgroup.
std::optional<std::string> cgroup_path(const std::string& proc_cgroup, const std::string& controller) {
    for (const std::string& line : split(proc_cgroup, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool match = controller.empty() ? line.compare(0, first, "0") == 0 && controllers.empty()
                                              : contains(split(controllers, ','), controller);
        if (match) return line.substr(second + 1);
    }
    return std::nullopt;
}

// Where the v2 hierarchy (controller empty) or the v1 hierarchy that
// carries controller is mounted, from /proc/self/mountinfo: fields 4 and 5
// are the root and the mount point; after " - " come the file system type,
// the source and the super options, which name a v1 hierarchy's controllers.
std::optional<hierarchy_mount> find_mount(const std::string& mountinfo, const std::string& controller) {
    for (const std::string& line : split(mountinfo, '\n')) {
        const std::vector<std::string> words = words_of(line);
        const auto dash = std::find(words.begin(), words.end(), "-");
        if (words.size() < 5 || dash == words.end() || words.end() - dash < 4) continue;
        const std::string& type = *(dash + 1);
        const bool match =
            controller.empty() ? type == "cgroup2" : type == "cgroup" && contains(split(*(dash + 3), ','), controller);
        if (match) return hierarchy_mount{unescaped(words[3]), unescaped(words[4])};
    }
    return std::nullopt;
}

// What the kernel tells of the process's cgroups: /proc/self/cgroup and
// /proc/self/mountinfo, read once; empty where either cannot be read.
struct process_cgroups {
    std::string memberships, mountinfo;
};

process_cgroups read_process_cgroups(text_files files) {
    std::optional<std::string> memberships = files.read(files.context, "/proc/self/cgroup");
    std::optional<std::string> mountinfo = files.read(files.context, "/proc/self/mountinfo");
    if (!memberships || !mountinfo) return {};
    return {std::move(*memberships), std::move(*mountinfo)};
}

// The directories of the process's cgroup in one hierarchy and of every
// cgroup above it up to the mount point, the process's first; none when the
// hierarchy is not mounted. A cgroup outside the mount's root (a container's
// view of its own cgroup) is taken as the mount point itself.
std::vector<std::string> cgroup_directories(const process_cgroups& cgroups, const std::string& controller) {
    const std::optional<std::string> path = cgroup_path(cgroups.memberships, controller);
    const std::optional<hierarchy_mount> mount = find_mount(cgroups.mountinfo, controller);
    if (!path || !mount) return {};
    std::string relative;
    if (mount->root == "/") {
        relative = *path;
    } else if (path->compare(0, mount->root.size(), mount->root) == 0 &&
               (path->size() == mount->root.size() || (*path)[mount->root.size()] == '/')) {
        relative = path->substr(mount->root.size());
    }
    std::vector<std::string> steps;
    for (const std::string& step : split(relative, '/')) {
        if (!step.empty()) steps.push_back(step);
    }
    std::vector<std::string> directories;
    for (std::size_t depth = steps.size() + 1; depth-- > 0;) {
        std::string directory = mount->mount_point;
        for (std::size_t i = 0; i < depth; ++i) directory += "/" + steps[i];
        directories.push_back(directory);
    }
    return directories;
}

// Processors for a quota of `quota` in each `period`, rounded up; 0 for no quota.
unsigned quota_processors(std::optional<std::uint64_t> quota, std::optional<std::uint64_t> period) {
    if (!quota || !period || *period == 0 || *quota == 0) return 0;
    const std::uint64_t processors = *quota / *period + (*quota % *period != 0 ? 1 : 0);
    return static_cast<unsigned>(std::min<std::uint64_t>(processors, UINT32_MAX));
}

// The fewer of two processor counts where 0 means no bound.
unsigned fewer_processors(unsigned a, unsigned b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// The number in the file at path, if it holds one.
std::optional<std::uint64_t> number_in(text_files files, const std::string& path) {
    const std::optional<std::string> text = files.read(files.context, path);
    return text ? leading_number(*text) : std::nullopt;
}

// A limit less its usage (no usage known: 0), none below 0.
std::uint64_t room_under(std::uint64_t limit, std::optional<std::uint64_t> usage) {
    const std::uint64_t used = usage.value_or(0);
    return limit > used ? limit - used : 0;
}

// The processors the CPU quotas of the process's cgroups allow, rounded up,
// at least 1; 0 when no quota applies.
unsigned cpu_quota_processors(text_files files, const process_cgroups& cgroups) {
    unsigned processors = 0;
    for (const std::string& directory : cgroup_directories(cgroups, "")) {
        // "max 100000" or "150000 100000": the quota, then the period.
        const std::optional<std::string> cpu_max = files.read(files.context, directory + "/cpu.max");
        if (!cpu_max) continue;
        const std::vector<std::string> words = words_of(*cpu_max);
        if (words.size() < 2) continue;
        processors = fewer_processors(processors, quota_processors(leading_number(words[0]), leading_number(words[1])));
    }
    for (const std::string& directory : cgroup_directories(cgroups, "cpu")) {
        // A quota of -1 is none, and reads as no number.
        processors = fewer_processors(processors, quota_processors(number_in(files, directory + "/cpu.cfs_quota_us"),
                                                                   number_in(files, directory + "/cpu.cfs_period_us")));
    }
    return processors;
}

// The bytes the process may still take: the least of its memory cgroups'
// limits less their usage and of MemAvailable; no_memory_limit when none is known.
std::uint64_t memory_room(text_files files, const process_cgroups& cgroups) {
    std::uint64_t room = no_memory_limit;
    for (const std::string& directory : cgroup_directories(cgroups, "")) {
        // "max" is no limit, and reads as no number.
        const std::optional<std::uint64_t> limit = number_in(files, directory + "/memory.max");
        if (limit) room = std::min(room, room_under(*limit, number_in(files, directory + "/memory.current")));
    }
    for (const std::string& directory : cgroup_directories(cgroups, "memory")) {
        const std::optional<std::uint64_t> limit = number_in(files, directory + "/memory.limit_in_bytes");
        if (limit) room = std::min(room, room_under(*limit, number_in(files, directory + "/memory.usage_in_bytes")));
    }
    if (const std::optional<std::string> meminfo = files.read(files.context, "/proc/meminfo")) {
        for (const std::string& line : split(*meminfo, '\n')) {
            if (line.compare(0, 13, "MemAvailable:") != 0) continue;
            const std::optional<std::uint64_t> kib = leading_number(line.substr(13));
            if (kib) room = std::min(room, *kib > UINT64_MAX / 1024 ? UINT64_MAX : *kib * 1024);
        }
    }
    return room;
}

// The processors of a cpuset list such as "0-3,8,10-11"; 0 when text is no such list.
unsigned processors_in_list(const std::string& text) {
    std::uint64_t count = 0;
    const std::string list = text.substr(0, text.find_first_of(" \t\n"));
    if (list.empty()) return 0;
    for (const std::string& range : split(list, ',')) {
        const std::size_t dash = range.find('-');
        const std::optional<std::uint64_t> first = leading_number(range.substr(0, dash));
        const std::optional<std::uint64_t> last =
            dash == std::string::npos ? first : leading_number(range.substr(dash + 1));
        if (!first || !last || *last < *first || *last - *first >= UINT32_MAX) return 0;
        count += *last - *first + 1;
    }
    return static_cast<unsigned>(std::min<std::uint64_t>(count, UINT32_MAX));
}

}  // namespace

unsigned read_cpuset_processors(text_files files) {
    const process_cgroups cgroups = read_process_cgroups(files);
    for (const auto& [controller, name] :
         {std::pair<const char*, const char*>{"", "cpuset.cpus.effective"}, {"cpuset", "cpuset.effective_cpus"}}) {
        const std::vector<std::string> directories = cgroup_directories(cgroups, controller);
        if (directories.empty()) continue;
        if (const std::optional<std::string> list = files.read(files.context, directories.front() + "/" + name)) {
            if (const unsigned processors = processors_in_list(*list)) return processors;
        }
    }
    return 0;
}

machine_limits read_machine_limits(text_files files, unsigned affinity) {
    const process_cgroups cgroups = read_process_cgroups(files);
    return {std::max(1u, fewer_processors(affinity, cpu_quota_processors(files, cgroups))),
            memory_room(files, cgroups),
            {}};
}

}  // namespace frequenza
