// What frequenza-mpi needs of the platform beyond frequenza's: the
// journal's file, the stop signal, an end that waits for no one, and the
// patience from the environment.
#pragma once

#include <atomic>
#include <chrono>

#include "cluster/run_journal.hpp"

namespace frequenza {

struct process_journal {
    int descriptor;
    journal_file file;  // on descriptor
};

// Opens the journal named name for reading and appending, making it where
// it is missing; false where it cannot be, with the system's reason in why.
bool open_process_journal(const char* name, process_journal& journal, const char** why);

// From now on SIGTERM sets *stop instead of ending the process.
void catch_stop_signal(std::atomic<bool>* stop);

// Ends the process with status at once: no exit handlers, no MPI_Finalize,
// which would wait for a process that is lost.
[[noreturn]] void end_process_now(int status);

// The least silence that loses a process holding a chunk:
// FREQUENZA_MPI_PATIENCE seconds (tests lower it), else 30 seconds.
std::chrono::milliseconds patience_from_environment();

}  // namespace frequenza
