/*
 * Opens, reads and closes a weights file through callbacks that share one static open_file.
 * open_weights turns each failure into a state and fills source only for a regular file; read_some
 * then supplies the bytes, and close_weights tells whether every read succeeded. Each successful
 * open needs its close before the next open.
 */
#include "main/weights_source.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace frequenza {

namespace {

// The file open, and whether a read has failed.
struct open_file {
    int descriptor = -1;
    bool failed = false;
};

open_file weights_file;

std::size_t read_some(void* context, char* data, std::size_t capacity) {
    auto* file = static_cast<open_file*>(context);
    for (;;) {
        const ssize_t got = ::read(file->descriptor, data, capacity);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        // A return of 0 also marks the end of the file, so the failure is remembered here for
        // close_weights to report.
        file->failed = true;
        return 0;
    }
}

weights_file_state open_weights(void* context, const char* path, byte_source& source) {
    auto* file = static_cast<open_file*>(context);
    // Without waiting: a FIFO with no writer would hold the open.
    const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        // ENOTDIR counts as missing too: for a/b where a is a regular file, no b can exist.
        if (errno == ENOENT || errno == ENOTDIR) return weights_file_state::missing;
        return errno == EACCES || errno == EPERM ? weights_file_state::denied : weights_file_state::unreadable;
    }
    struct stat status {};
    weights_file_state state = weights_file_state::opened;
    // Asked of the descriptor, not the path, so the answer holds for the very file read_some will
    // read.
    if (::fstat(descriptor, &status) != 0) {
        state = weights_file_state::unreadable;
    } else if (S_ISDIR(status.st_mode)) {
        state = weights_file_state::folder;
    } else if (!S_ISREG(status.st_mode)) {
        state = weights_file_state::not_a_file;
    }
    if (state != weights_file_state::opened) {
        ::close(descriptor);
        return state;
    }
    file->descriptor = descriptor;
    file->failed = false;
    source = {read_some, file};
    return state;
}

bool close_weights(void* context) {
    auto* file = static_cast<open_file*>(context);
    const bool whole = !file->failed;
    ::close(file->descriptor);
    file->descriptor = -1;
    return whole;
}

}  // namespace

weights_files process_weights_files() { return {open_weights, close_weights, &weights_file}; }

}  // namespace frequenza
