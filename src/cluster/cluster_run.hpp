// A dialogue's run spread over the processes of an MPI job, with exactly the
// hits of one thread: the first process holds the dialogue and hands out
// chunks of trials (process_chunks.hpp); every process, the first among
// them, runs its chunks on its own threads with the engine, within what it
// may use of its machine, and the hits add up.
//
// Why these messages: the first process answers every request itself, from
// its main thread, between short sleeps, while a thread of its own counts
// its share. Two-sided messages alone, so the hand-out goes on whatever
// one-sided transport the MPI library has, and no process spins at full
// speed on a processor that another one counts on (a blocking receive spins
// in most MPI libraries): every wait is a test of a request, then a sleep.
// Only the main thread of a process calls MPI (MPI_THREAD_FUNNELED).
//
// Few long histogram trials are handed out as pieces of trials instead,
// where whole trials would leave threads idle (engine_threads.cpp does the
// same with its threads): each process sends back the counts of its pieces,
// and the first process adds up each trial's to decide it.
//
// A process may go silent: stopped, swapping, or on a host cut off the
// network. The first process never waits on one: its sends are tested, not
// waited for, and it watches how long each process holding a chunk has
// been quiet against what its chunks should take at its measured speed
// (four times that, and never less than the patience: a busy machine is not
// a dead one). Past that its chunks are handed again to live processes
// (chunk_ledger.hpp); chunks are kept to a few seconds of work (an eighth
// of the patience) so that little is counted twice. The result is written
// as soon as every chunk is counted, and the first process then ends
// without the silent ones (the caller ends it without MPI_Finalize, which
// would wait on them).
//
// With a journal (run_journal.hpp) the first process writes down the run
// and each chunk as it is counted, synced at most once a second, and takes
// a run up again from it; on a stop request (SIGTERM) it records what its
// own thread is counting and gives the run up.
//
// Messages, all of 64-bit integers:
// - run (first -> each): run or stop, N, K, Z, the trial count, the
//   generator state of the run's first trial. Stop ends the process's part.
// - threads (each -> first), then layout (first -> each): the process's
//   threads; the pieces of a trial, 0 where whole trials are handed out.
// - request (each -> first): the hits, first unit and count of its last
//   chunk of whole trials (count 0: none), its threads, and whether it
//   wants another chunk (no: it is done, or cannot take part, its buffers
//   could not be had; the chunks it holds go to others).
// - chunk (first -> each): the first unit and the count of the next chunk;
//   a count of 0 when none is left: that process's part of the run is over;
//   -1 when none can be handed yet: it sends the hits of the chunk it is
//   counting as soon as they are counted, and waits.
// - pieces (each -> first): the first piece and the count of a chunk, then
//   their piece_counts (engine.hpp) in a message of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "cluster/process_binding.hpp"
#include "cluster/run_journal.hpp"
#include "console/console.hpp"
#include "console/exit_status.hpp"
#include "engine/trial_runner.hpp"
#include "limits/machine_limits.hpp"

namespace frequenza {

// The first process's view of the other processes during a run, and after
// it until end_cluster_runs (cluster_run.cpp).
struct cluster_watch;

// The first process of a job of `processes` processes, its own limits, and
// what it needs to watch the others and keep a journal.
struct cluster_first {
    machine_limits limits;
    int processes;
    std::chrono::milliseconds patience;  // the least silence that loses a process holding a chunk
    const journal_file* journal;         // null: no journal
    const char* journal_name;            // for messages
    journal_reading reading;             // of the journal, sound, read before the dialogue
    const std::atomic<bool>* stop;       // set when the run should stop (SIGTERM); null: never
    byte_sink error;
    cluster_watch* watch;  // null before the first run
    bool lost;             // a process was left silent: the job ends without it
};

// A runner for the first process's dialogue: runs long enough to pay are
// handed out to every process; short runs and known answers stay on the
// first process. first must outlive it.
trial_runner cluster_trial_runner(cluster_first* first);

// Tells every other process that the dialogue is over, once each is done
// with its last chunk, or silent past the patience (first.lost is then set).
void end_cluster_runs(cluster_first& first);

// Every process's binding (its view, against the job's processes on its
// host) gathered on the first process, which gets binding_warning's text
// for them; the others get nothing. Every process calls it once, first.
std::string check_process_binding(const processor_view& own);

// The part of every other process: runs the chunks the first process hands
// it, within limits, until the first process says the dialogue is over.
void serve_cluster_runs(const machine_limits& limits);

}  // namespace frequenza
