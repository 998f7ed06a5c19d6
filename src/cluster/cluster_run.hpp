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
// Few long trials of histogram are handed out as pieces of trials instead,
// where whole trials would leave threads idle (engine_threads.cpp does the
// same with its threads): each process sends back the counts of its pieces,
// and the first process adds up each trial's to decide it.
//
// Messages, all of 64-bit integers:
// - run (first -> each): run or stop, N, K, Z, the trial count, the
//   generator state of the run's first trial. Stop ends the process's part.
// - request (each -> first): the hits of its last chunk, its threads, and
//   whether it wants another chunk (no: it cannot take part, its draw buffer
//   could not be had).
// - chunk (first -> each): the first trial (or piece) and the count of the
//   next chunk, a count of 0 when none is left: that process's part of the
//   run is over.
// - pieces (each -> first): the first piece and the count of a range, then
//   their piece_counts (engine.hpp) in a message of their own.
//
// A process that dies ends the whole job (mpirun's rule): the first process
// writes a result only once every chunk's hits have come back.
#pragma once

#include <string>

#include "cluster/process_binding.hpp"
#include "engine/trial_runner.hpp"
#include "limits/machine_limits.hpp"

namespace frequenza {

// The first process of a job of `processes` processes, and its own limits.
struct cluster_first {
    machine_limits limits;
    int processes;
};

// A runner for the first process's dialogue: runs long enough to pay are
// handed out to every process; short runs and known answers stay on the
// first process. first must outlive it.
trial_runner cluster_trial_runner(cluster_first* first);

// Tells every other process that the dialogue is over.
void end_cluster_runs(const cluster_first& first);

// Every process's binding (its view, against the job's processes on its
// host) gathered on the first process, which gets binding_warning's text
// for them; the others get nothing. Every process calls it once, first.
std::string check_process_binding(const processor_view& own);

// The part of every other process: runs the chunks the first process hands
// it, within limits, until the first process says the dialogue is over.
void serve_cluster_runs(const machine_limits& limits);

}  // namespace frequenza
