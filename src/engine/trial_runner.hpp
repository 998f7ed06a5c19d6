// How the dialogue has a run's trials counted: through a trial_runner, by
// the engine on this process within what the process may use of the
// machine, or by the processes of a cluster (src/cluster).
#pragma once

#include <cstdint>

#include "limits/machine_limits.hpp"

namespace frequenza {

// Counts the hits of a run as count_hits does (engine.hpp): the same hits and
// final random_state, in draw_buffer (k+1 slots, slot k untouched) and
// whatever else it has. The local engine, or a cluster's processes. A
// cluster's runner may give the run up instead (stopped, or its journal
// unusable), after saying why on its own: it returns no_count_status(s),
// and the program ends with status s and no result line.
struct trial_runner {
    std::int32_t (*count)(void* context, std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                          std::int32_t trial_count, std::int32_t* draw_buffer);
    void* context;
};

// A runner's return for a run given up, ending the program with status s (> 0).
constexpr std::int32_t no_count_status(int status) { return -status; }

// count_hits on this process within limits: its processors, and its memory
// room less the draw buffer of k+1 slots.
std::int32_t count_hits_within(const machine_limits& limits, std::uint64_t& random_state, std::int32_t n,
                               std::int32_t k, std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer);

// A runner that counts with count_hits_within(*limits); limits must outlive it.
trial_runner local_trial_runner(machine_limits* limits);

}  // namespace frequenza
