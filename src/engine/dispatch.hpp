// How the engine runs one strategy on one range of trials, for the engine's
// own files: the single-threaded step that count_hits_with and every thread
// of count_hits take; and a run on one thread that races its candidates.
#pragma once

#include <cstdint>

#include "engine/strategy_race.hpp"
#include "limits/machine_limits.hpp"
#include "strategies/trial_strategy.hpp"

namespace frequenza {

// Runs strategy (trial_strategy_fits(strategy, n, k, z)) for trial_count >= 1
// trials whose draws start after `start`, and returns the hits. Throws
// std::bad_alloc when a table or stream it wants cannot be had, and
// hash_set_full (hash_set.hpp) where a hash set cannot place a value; then
// the trials are left for buffer_trials.
std::int32_t run_trial_strategy(trial_strategy strategy, std::uint64_t start, std::int32_t n, std::int32_t k,
                                std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer);

// count_hits_with(strategy) on the calling thread, racing race's
// candidates (race.candidates[0] = strategy) by clock where race.count >=
// 2: the first trials raced, the rest by each race's winner, raced again as
// race_schedule says. The same hits and final state, whatever the clock.
std::int32_t count_hits_racing(trial_strategy strategy, const race_plan& race, nanosecond_clock clock,
                               std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                               std::int32_t trial_count, std::int32_t* draw_buffer);

}  // namespace frequenza
