// The program's entry point: wires the dialogue to standard input, standard
// output (flushed after every write when it is a terminal), standard error and
// the system clock, and tells it how many processors the process may use.
// The platform's own calls live here and nowhere else.
//
// - POSIX: the file descriptors 0, 1 and 2. A reader of standard output that
//   goes away must not kill the program, so SIGPIPE is ignored and a refused
//   write only marks the output failed.
// - Windows: the standard handles, read and written with ReadFile and
//   WriteFile. No C runtime stream stands between them and the console layer,
//   which keeps the CR LF text rules itself, so nothing translates twice. A
//   missing handle or a pipe whose reader has gone only makes a call fail.
// - Processors: those in the process's affinity (sched_getaffinity, the
//   Windows process affinity mask), so that a run pinned to one processor
//   (taskset -c 0) runs on one thread; 1 when the call fails.
#include <ctime>

#include "dialogue/dialogue.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>

#include <sched.h>
#include <unistd.h>
#endif

namespace {

using namespace frequenza;

std::int64_t system_clock_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

#ifdef _WIN32

constexpr line_ends platform_line_ends = line_ends::crlf;
using stream_handle = HANDLE;

// Caps a request at what one ReadFile or WriteFile call takes.
DWORD call_size(std::size_t size) { return size < MAXDWORD ? static_cast<DWORD>(size) : MAXDWORD; }

std::size_t read_stream(void* context, char* data, std::size_t capacity) {
    DWORD got = 0;
    // A failed read (a closed pipe, no handle) ends the input.
    if (!ReadFile(*static_cast<const stream_handle*>(context), data, call_size(capacity), &got, nullptr)) return 0;
    return got;
}

bool write_stream(void* context, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(*static_cast<const stream_handle*>(context), data, call_size(size), &put, nullptr) || put == 0) {
            return false;
        }
        data += put;
        size -= put;
    }
    return true;
}

bool is_terminal(stream_handle handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

void prepare_process() {}

stream_handle standard_input() { return GetStdHandle(STD_INPUT_HANDLE); }
stream_handle standard_output() { return GetStdHandle(STD_OUTPUT_HANDLE); }
stream_handle standard_error() { return GetStdHandle(STD_ERROR_HANDLE); }

unsigned processor_count() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
    unsigned count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    return count == 0 ? 1 : count;
}

#else

constexpr line_ends platform_line_ends = line_ends::lf;
using stream_handle = int;

std::size_t read_stream(void* context, char* data, std::size_t capacity) {
    const int fd = *static_cast<const stream_handle*>(context);
    for (;;) {
        const ssize_t got = ::read(fd, data, capacity);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return 0;  // a read error ends the input
    }
}

bool write_stream(void* context, const char* data, std::size_t size) {
    const int fd = *static_cast<const stream_handle*>(context);
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool is_terminal(stream_handle fd) { return ::isatty(fd) == 1; }

void prepare_process() { std::signal(SIGPIPE, SIG_IGN); }

stream_handle standard_input() { return STDIN_FILENO; }
stream_handle standard_output() { return STDOUT_FILENO; }
stream_handle standard_error() { return STDERR_FILENO; }

unsigned processor_count() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    const int count = CPU_COUNT(&allowed);
    return count < 1 ? 1 : static_cast<unsigned>(count);
}

#endif

}  // namespace

int main() {
    prepare_process();
    stream_handle input = standard_input();
    stream_handle output = standard_output();
    stream_handle error = standard_error();
    console_output out = make_console_output({write_stream, &output}, is_terminal(output), platform_line_ends);
    console_input in = make_console_input({read_stream, &input}, &out, platform_line_ends);
    return run_dialogue(in, out, {write_stream, &error}, system_clock_seconds, processor_count());
}
