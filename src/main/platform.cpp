// The platform's own calls, for both programs.
//
// - POSIX: the file descriptors 0, 1 and 2. A reader of standard output that
//   goes away must not kill the program, so SIGPIPE is ignored and a refused
//   write only marks the output failed.
// - Windows: the standard handles, read and written with ReadFile and
//   WriteFile. No C runtime stream stands between them and the console layer,
//   which keeps the CR LF text rules itself, so nothing translates twice. A
//   missing handle or a pipe whose reader has gone only makes a call fail.
// - Processors: on Linux those in the process's affinity (sched_getaffinity:
//   taskset -c 0 runs one thread; a batch system's cpuset shows here) within
//   its cgroups' CPU quota; on Windows those of the process's affinity in
//   every processor group it may run in; on other POSIX systems (macOS, the
//   BSDs), which have neither, the processors online. 1 when a call fails.
// - Memory: on Linux what the cgroups' limits leave and MemAvailable
//   (machine_limits.hpp reads the files); on Windows the physical memory
//   available; elsewhere the pages available where the system tells them.
// - The engine's clock for timing its strategies: the steady clock, in
//   nanoseconds.
// - A job's process also tells how many processors it may run on, the
//   host's online and its batch task's (Slurm's SLURM_CPUS_PER_TASK), so
//   that frequenza-mpi can say where a launcher bound it to fewer.
// FREQUENZA_GENERIC_POSIX builds the path of the other POSIX systems on
// Linux too, so that it is built and tested here.
#include "main/platform.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__) && !defined(FREQUENZA_GENERIC_POSIX)
#define FREQUENZA_LINUX_LIMITS 1
#include <sched.h>
#endif
#endif

namespace frequenza {

namespace {

#ifdef _WIN32

constexpr line_ends platform_line_ends = line_ends::crlf;

HANDLE handle_of(void* context) { return reinterpret_cast<HANDLE>(*static_cast<const std::intptr_t*>(context)); }

// Caps a request at what one ReadFile or WriteFile call takes.
DWORD call_size(std::size_t size) { return size < MAXDWORD ? static_cast<DWORD>(size) : MAXDWORD; }

std::size_t read_stream(void* context, char* data, std::size_t capacity) {
    DWORD got = 0;
    // A failed read (a closed pipe, no handle) ends the input.
    if (!ReadFile(handle_of(context), data, call_size(capacity), &got, nullptr)) return 0;
    return got;
}

bool write_stream(void* context, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(handle_of(context), data, call_size(size), &put, nullptr) || put == 0) return false;
        data += put;
        size -= put;
    }
    return true;
}

bool is_terminal(std::intptr_t handle) {
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

void prepare_process() {}

std::intptr_t standard_handle(int which) {
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return reinterpret_cast<std::intptr_t>(GetStdHandle(ids[which]));
}

// Whether a process left free runs on every processor group: so since
// Windows 11 and Server 2022 (build 20348); before, on its first group only.
bool processes_span_groups() {
    using version_fn = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return false;
    const auto get_version =
        reinterpret_cast<version_fn>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    return get_version != nullptr && get_version(&version) == 0 && version.dwBuildNumber >= 20348;
}

unsigned affinity_processors() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
    // Masks of 0: the process's threads sit in several groups. A free
    // process may run on every group where processes span them.
    if (process_mask == 0 || (process_mask == system_mask && processes_span_groups())) {
        return static_cast<unsigned>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    }
    unsigned count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    return count;
}

std::uint64_t available_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return no_memory_limit;
    return status.ullAvailPhys < status.ullAvailVirtual ? status.ullAvailPhys : status.ullAvailVirtual;
}

machine_limits limits_of_process() { return {affinity_processors(), available_memory(), {}}; }

processor_view processors_seen() {
    return {affinity_processors(), static_cast<unsigned>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)), 0};
}

#else

constexpr line_ends platform_line_ends = line_ends::lf;

int descriptor_of(void* context) { return static_cast<int>(*static_cast<const std::intptr_t*>(context)); }

std::size_t read_stream(void* context, char* data, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::read(descriptor_of(context), data, capacity);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return 0;  // a read error ends the input
    }
}

bool write_stream(void* context, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(descriptor_of(context), data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool is_terminal(std::intptr_t fd) { return ::isatty(static_cast<int>(fd)) == 1; }

void prepare_process() { std::signal(SIGPIPE, SIG_IGN); }

std::intptr_t standard_handle(int which) { return which; }

// The processors online, 1 when the system does not say.
unsigned online_processors() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

#ifdef FREQUENZA_LINUX_LIMITS

// The text of a file of /proc or /sys, at most 1 MiB; nullopt when it cannot be read.
std::optional<std::string> read_system_file(void*, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char block[4096];
    ssize_t got = 0;
    while (text.size() < (std::size_t{1} << 20) &&
           ((got = ::read(fd, block, sizeof block)) > 0 || (got < 0 && errno == EINTR))) {
        if (got > 0) text.append(block, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (got < 0) return std::nullopt;
    return text;
}

unsigned affinity_processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    return static_cast<unsigned>(CPU_COUNT(&allowed));
}

machine_limits limits_of_process() { return read_machine_limits({read_system_file, nullptr}, affinity_processors()); }

// The host's processors: its cpuset's where a container or batch job has one.
processor_view processors_seen() {
    const unsigned cpuset = read_cpuset_processors({read_system_file, nullptr});
    return {affinity_processors(), cpuset > 0 ? cpuset : online_processors(), 0};
}

#else

machine_limits limits_of_process() {
    machine_limits limits{online_processors(), no_memory_limit, {}};
#ifdef _SC_AVPHYS_PAGES
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
        limits.memory_room = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }
#endif
    return limits;
}

// What a process of these systems can tell: no affinity, so the processors online.
processor_view processors_seen() { return {online_processors(), online_processors(), 0}; }

#endif
#endif

// The processors of a batch task, from Slurm's SLURM_CPUS_PER_TASK: 0
// where it is not set or not a positive decimal number.
unsigned batch_task_processors() {
    const char* text = std::getenv("SLURM_CPUS_PER_TASK");
    if (text == nullptr || *text == '\0') return 0;
    unsigned long value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9' || value > 1'000'000) return 0;
        value = value * 10 + static_cast<unsigned long>(*text - '0');
    }
    return static_cast<unsigned>(value);
}

std::uint64_t steady_nanoseconds(void*) {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

}  // namespace

void open_process_console(process_console& console) {
    prepare_process();
    for (int which = 0; which < 3; ++which) console.handles[which] = standard_handle(which);
    console.out =
        make_console_output({write_stream, &console.handles[1]}, is_terminal(console.handles[1]), platform_line_ends);
    console.in = make_console_input({read_stream, &console.handles[0]}, &console.out, platform_line_ends);
    console.error = {write_stream, &console.handles[2]};
    console.error_is_terminal = is_terminal(console.handles[2]);
}

std::int64_t system_clock_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

machine_limits process_limits() {
    machine_limits limits = limits_of_process();
    if (limits.processors == 0) limits.processors = 1;
    limits.clock = {steady_nanoseconds, nullptr};
    return limits;
}

processor_view process_processors() {
    processor_view view = processors_seen();
    view.affinity = view.affinity > 0 ? view.affinity : 1;
    view.host = view.host > 0 ? view.host : 1;
    view.batch_task = batch_task_processors();
    return view;
}

}  // namespace frequenza
