// frequenza-mpi's runner: the dialogue's run on the first process of an MPI
// job, spread over every process through the coordinator (coordinator.hpp)
// where it is long enough to pay, and kept in a journal where there is one
// (journaled_run.hpp). Short runs and known answers stay on the first
// process. The first process's own share is counted by a thread of its own,
// reached through a mailbox (mailbox.hpp), while its main thread serves the
// others between short naps; that thread and the engine's (engine_threads.cpp)
// are the only threads the programs start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "cluster/coordinator.hpp"
#include "cluster/journaled_run.hpp"
#include "cluster/mailbox.hpp"
#include "engine/trial_runner.hpp"
#include "limits/machine_limits.hpp"

namespace frequenza {

// A stop asked for (SIGTERM): the signal's handler and the runner share one
// word, the phase of the dialogue's run, and each moves it in one step
// (compare and exchange), so that a stop and the runner's own move can
// never both win. Before the run there is nothing to keep, and the handler
// ends the process at once; while a run is counted, a stop is noted and the
// run ends with what it has kept; once the run has its result (the result
// line comes next), a stop ends the dialogue's input, and the dialogue ends
// as it would at its input's end, with the run's status; once the dialogue
// has its status, a stop is noted and the job's end waits no longer.
enum stop_phase : int {
    before_run,           // at a prompt
    stopping_before_run,  // a stop came at a prompt: the handler ends the process
    counting,
    counting_stop_asked,
    answered,  // the result is in: the result line and the closing prompt come next
    over,      // the dialogue has its status
    over_stop_asked,
};

struct stop_request {
    std::atomic<int> phase{before_run};
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler moves the stop request");

// A stop: the phase moved as a stop moves it (before_run to
// stopping_before_run, counting and over to their "stop asked"), in one
// step; the phase it found. Safe in a signal handler.
stop_phase ask_stop(stop_request& stop);

// Whether a stop was asked for while counting, or once the dialogue ended.
bool stop_was_asked(const stop_request& stop);

// The dialogue has its status: the phase moved to over (or over_stop_asked
// where a stop was asked for), whatever it was.
void end_stop_phase(stop_request& stop);

// The first process of a job: its share of its host, the job, and what it
// needs to watch the others and keep a journal.
struct cluster_first {
    machine_limits limits;  // this process's share of its host
    int processes = 1;
    std::chrono::milliseconds patience{30'000};  // the least silence that loses a process holding a chunk
    journal_keeper* journal = nullptr;           // null: no journal
    stop_request* stop = nullptr;                // null: never stopped
    byte_sink error{};
    mailbox own_box;  // to its own counting thread
    // To its own counting thread as process 0; transport.others: to processes 1 .. processes-1.
    first_process_transport transport{&own_box, 1, {}};
    std::unique_ptr<coordinator> hand_out;  // null before the first run spread
    bool lost = false;                      // a process was left silent: the job ends without it
};

// A runner for the first process's dialogue; first must outlive it.
trial_runner cluster_trial_runner(cluster_first* first);

// Tells every other process that the dialogue is over, once each is done
// with its last chunk, or silent past the patience (first.lost is then set).
void end_cluster_runs(cluster_first& first);

}  // namespace frequenza
