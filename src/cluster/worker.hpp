// The side of a process that counts for the first process of a job: every
// other process, and the first process's own counting thread. It tells its
// threads, hears how the run is handed out, then asks for chunks one ahead
// (so that the next is there when the last is counted), counts each on its
// own processors within its own memory, and sends the hits back with its
// next request; pieces' counts go in a message of their own. Without a draw
// buffer for whole trials, or room for a chunk's pieces, it says it is done
// and the chunks it holds go to others.
//
// It waits only on the first process, between short naps (a blocking
// receive spins in most MPI libraries, and would take a processor from a
// process that counts). A run the first process starts while this process
// is still in the last (silent past the patience, it was gone on without)
// is taken up at once.
#pragma once

#include <cstdint>

#include "cluster/cluster_transport.hpp"
#include "limits/machine_limits.hpp"

namespace frequenza {

// The hits of the trials of range, counted within limits in draw_buffer
// (k+1 slots, the sentinel in slot k).
std::int32_t count_trials_here(const machine_limits& limits, const run_parameters& run, trial_range range,
                               std::int32_t* draw_buffer);

// The counts of the pieces of range, into counts (range.count of them).
void count_pieces_here(const machine_limits& limits, const run_parameters& run, trial_range range,
                       piece_count* counts);

// Waits for the next run from the first process and counts for it until
// the run is over; draw_buffer is the caller's (k+1 slots at least, for the
// run's k), or null for one of its own. False where the first process says
// instead that the dialogue is over.
bool work_on_next_run(const cluster_transport& to_first, const machine_limits& limits, std::int32_t* draw_buffer);

// Every process but the first: counts for each run until the dialogue is
// over, then says farewell.
void serve_cluster_runs(const cluster_transport& to_first, const machine_limits& limits);

}  // namespace frequenza
