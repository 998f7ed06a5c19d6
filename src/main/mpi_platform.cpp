// The journal's file is a POSIX descriptor opened with O_APPEND, so that a
// record goes on the end in one write(2); fdatasync makes the records
// durable (at a rate the caller bounds), pread reads them back, and
// ftruncate cuts a torn tail off before a run resumes. Only a regular file
// is opened: a device (/dev/zero) would be read for ever, a FIFO would
// block, and neither can be cut or synced.
//
// Two runs must never write one journal (a batch script submitted twice, a
// job requeued while its first copy lingers): each chunk would be written
// twice, and the cut of a torn tail could cut what the other has just
// written. So the journal is locked with flock(2), before it is read, for
// the process's life. The lock belongs to the open file, so the system
// drops it when the process ends, however it ends: a killed run leaves no
// stale lock. A lock already held refuses the journal at once; so does a
// file system that refuses locks, where two runs could not be kept apart.
// Linux's NFS client has the server hold a flock lock, for every client
// (unless it is mounted with local locks); Lustre holds it across its
// clients where it is mounted with flock (docs/cluster.md says more).
//
// SIGTERM's handler does only what a handler may: it reads and sets
// lock-free atomics, writes a byte or a message made beforehand, and ends
// the process with _exit. It runs on whichever thread the signal reaches
// (MPI libraries start threads of their own), so it cannot count on
// interrupting the main thread's read: a stop at a prompt before the run
// ends the process from the handler itself; after the result, the handler
// writes a byte to a pipe that the input's reads wait on beside standard
// input, and the input ends there, so that the dialogue ends as at its
// input's end and the job as usual.
#include "main/mpi_platform.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/exit_status.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace frequenza {

namespace {

constexpr std::chrono::milliseconds default_patience{30'000};
// Below this the watch would take a process for lost between two looks.
constexpr std::chrono::milliseconds least_patience{100};

stop_request* stop_state = nullptr;
char stopped_message[1024];
std::size_t stopped_message_size = 0;
// Written once the run has its result: the input ends. -1 where it could
// not be had.
int input_end_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    switch (ask_stop(*stop_state)) {
        case before_run:
            if (::write(STDERR_FILENO, stopped_message, stopped_message_size) < 0) {
                // Nothing more can be said.
            }
            ::_exit(exit_run_stopped);
        case answered:
            // The result line is out, or on its way: the closing prompt ends
            // as at the input's end. Where the pipe is full, a byte is there
            // already; where it could not be had, the closing prompt waits
            // for its entry, as it would without a stop.
            if (input_end_pipe[1] >= 0 && ::write(input_end_pipe[1], "", 1) < 0) {
                // The input ends all the same, or cannot be ended.
            }
            return;
        default:  // noted: the run, or the job's end, looks at it
            return;
    }
}

// Standard input's read (handle at context), ending where the input-end
// pipe has been written to.
std::size_t read_until_stopped(void* context, char* data, std::size_t capacity) {
    const int input = static_cast<int>(*static_cast<const std::intptr_t*>(context));
    pollfd looks[2] = {{input, POLLIN, 0}, {input_end_pipe[0], POLLIN, 0}};  // a descriptor of -1 is left out
    while (::poll(looks, 2, -1) < 0 && errno == EINTR) {
    }
    if (looks[1].revents != 0) return 0;
    for (;;) {
        const ssize_t got = ::read(input, data, capacity);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return 0;  // a read error ends the input
    }
}

// Refuses a journal: what for the message, and the system's reason where error is not 0.
bool refused(const char* text, int error, const char** what, const char** why) {
    *what = text;
    *why = error != 0 ? std::strerror(error) : "";
    return false;
}

bool regular(int descriptor) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

int descriptor_of(void* context) { return *static_cast<const int*>(context); }

std::int64_t read_at(void* context, std::uint64_t offset, char* bytes, std::size_t size) {
    for (;;) {
        const ssize_t got = ::pread(descriptor_of(context), bytes, size, static_cast<off_t>(offset));
        if (got >= 0) return got;
        if (errno != EINTR) return -1;
    }
}

bool append(void* context, const char* bytes, std::size_t size) {
    for (;;) {
        const ssize_t put = ::write(descriptor_of(context), bytes, size);
        if (put == static_cast<ssize_t>(size)) return true;
        if (put >= 0 || errno != EINTR) return false;  // a short write leaves a torn line, dropped on reading
    }
}

bool sync(void* context) { return ::fdatasync(descriptor_of(context)) == 0; }

bool cut(void* context, std::uint64_t size) {
    return ::ftruncate(descriptor_of(context), static_cast<off_t>(size)) == 0;
}

}  // namespace

bool open_process_journal(const char* name, process_journal& journal, const char** what, const char** why) {
    constexpr const char* not_regular = "is not a regular file";
    struct stat status {};
    // Looked at before it is opened: opening a device may do something.
    if (::stat(name, &status) == 0 && !S_ISREG(status.st_mode)) return refused(not_regular, 0, what, why);
    // Made only where it is missing (and not made by another run meanwhile),
    // so that a journal made here and then refused can be taken away again.
    bool made = false;
    bool missing = false;
    journal.descriptor = -1;
    for (int attempt = 0; attempt < 2 && journal.descriptor < 0; ++attempt) {
        journal.descriptor = ::open(name, O_RDWR | O_APPEND | O_CLOEXEC);
        missing = journal.descriptor < 0 && errno == ENOENT;
        if (!missing) break;
        journal.descriptor = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        made = journal.descriptor >= 0;
        if (!made && errno != EEXIST) break;
    }
    if (journal.descriptor < 0) {
        const int error = errno;
        // One that can be read but not written: a read-only file system, another user's file.
        const bool readable = (error == EROFS || error == EACCES || error == EPERM) && ::access(name, R_OK) == 0;
        const char* text = missing    ? "cannot be made"
                           : readable ? "cannot be written"
                                      : journal_problem_text(journal_problem::unreadable);
        return refused(text, error, what, why);
    }
    int locked = -1;
    int error = 0;
    if (regular(journal.descriptor)) {  // not replaced since it was looked at
        while ((locked = ::flock(journal.descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        error = errno;
    }
    if (locked != 0) {
        // Where the lock is another run's, that run may be using the file made here: it stays.
        if (made && error != 0 && error != EWOULDBLOCK) ::unlink(name);
        ::close(journal.descriptor);
        if (error == 0) return refused(not_regular, 0, what, why);
        if (error == EWOULDBLOCK) return refused("is in use by another run", 0, what, why);
        return refused("cannot be locked", error, what, why);
    }
    journal.file = {&journal.descriptor, read_at, append, sync, cut};
    return true;
}

void catch_stop_signal(stop_request* stop, const char* journal_name, process_console& console) {
    stop_state = stop;
    const int size = std::snprintf(
        stopped_message, sizeof stopped_message,
        "frequenza-mpi: stopped with no run under way; nothing was written to the journal %s\n", journal_name);
    stopped_message_size = size > 0 ? std::min(static_cast<std::size_t>(size), sizeof stopped_message - 1) : 0;
    // Non-blocking: the handler never waits.
    if (::pipe2(input_end_pipe, O_CLOEXEC | O_NONBLOCK) != 0) input_end_pipe[0] = input_end_pipe[1] = -1;
    console.in.source = {read_until_stopped, &console.handles[0]};
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a run's reads, writes and syncs go on; the run looks at the phase
    sigaction(SIGTERM, &action, nullptr);
}

void end_process_now(int status) { ::_exit(status); }

std::chrono::milliseconds patience_from_environment() {
    const char* text = std::getenv("FREQUENZA_MPI_PATIENCE");
    if (text == nullptr || *text == '\0') return default_patience;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (*end != '\0' || !(seconds > 0) || seconds > 86400.0) return default_patience;
    return std::max(least_patience, std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)));
}

}  // namespace frequenza
