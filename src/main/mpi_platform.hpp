// What frequenza-mpi needs of the platform beyond frequenza's
// (platform.hpp): the journal's file, the stop signal, an end that waits
// for no one, and the patience from the environment.
#pragma once

#include <chrono>

#include "cluster/cluster_runner.hpp"
#include "cluster/run_journal.hpp"
#include "main/platform.hpp"

namespace frequenza {

struct process_journal {
    int descriptor;
    journal_file file;  // on descriptor
};

// Opens the journal named name for reading and appending, making it where
// it is missing, and locks it for the process's life, before anything is
// read. False where it cannot be had, the file as it was (one made here
// taken away again where its lock cannot be had): *what says so for the
// message ("cannot be made", "cannot be read", "cannot be written", "is not a regular file",
// "is in use by another run", "cannot be locked") and *why gives the
// system's reason, or "".
bool open_process_journal(const char* name, process_journal& journal, const char** what, const char** why);

// From now on SIGTERM moves stop's phase (ask_stop): before the run there
// is nothing to keep, and it ends the process at once with
// exit_run_stopped, saying that nothing was written to the journal named
// journal_name; once the run has its result it ends console's input, so
// that the closing prompt ends as it would at the input's end; while a run
// is counted, and once the dialogue has its status, it is noted for the
// run and the job's end to see. stop and console must live to the
// process's end.
void catch_stop_signal(stop_request* stop, const char* journal_name, process_console& console);

// Ends the process with status at once: no exit handlers, no MPI_Finalize,
// which would wait for a process that is lost.
[[noreturn]] void end_process_now(int status);

// The least silence that loses a process holding a chunk:
// FREQUENZA_MPI_PATIENCE seconds (tests lower it), else 30 seconds.
std::chrono::milliseconds patience_from_environment();

}  // namespace frequenza
