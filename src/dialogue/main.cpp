// The program's entry point: wires the dialogue to standard input, standard
// output (flushed after every write when it is a terminal), standard error and
// the system clock. A reader of standard output that goes away must not kill
// the program, so SIGPIPE is ignored and a refused write only marks the output failed.
#include <cerrno>
#include <csignal>
#include <ctime>

#include <unistd.h>

#include "dialogue/dialogue.hpp"

namespace {

std::size_t read_descriptor(void* context, char* data, std::size_t capacity) {
    const int fd = *static_cast<const int*>(context);
    for (;;) {
        const ssize_t got = ::read(fd, data, capacity);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return 0;  // a read error ends the input
    }
}

bool write_descriptor(void* context, const char* data, std::size_t size) {
    const int fd = *static_cast<const int*>(context);
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

std::int64_t system_clock_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    int input_fd = STDIN_FILENO;
    int output_fd = STDOUT_FILENO;
    int error_fd = STDERR_FILENO;
    using namespace frequenza;
    console_output out = make_console_output({write_descriptor, &output_fd}, ::isatty(output_fd) == 1);
    console_input in = make_console_input({read_descriptor, &input_fd}, &out);
    return run_dialogue(in, out, {write_descriptor, &error_fd}, system_clock_seconds);
}
