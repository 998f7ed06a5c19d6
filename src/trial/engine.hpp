// The tuned trial engine: the same hit count as count_hits_reference (trial.hpp)
// for every seed, N, K, Z and trial count, and the same generator state after.
//
// Why it can be faster and still exact: a trial's outcome depends only on how
// many times each value was drawn. With m = |N| (m = 2^31 for N = -2^31) the
// draws lie in 0..m-1 and the sentinel N+1 differs from all of them unless
// N = -1, so for every other N a trial is a hit exactly when some value was
// drawn exactly Z times. And every trial takes exactly K generator steps, so
// the state after T trials is the state K*T steps on, whatever was skipped.
//
// The strategies, chosen per (N, K, Z) by choose_trial_strategy:
// - known_answer: K <= 1, Z <= 0, Z > K, N = -1 (never a hit); N = 0 or |N| = 1
//   (every draw is 0), or K = 1: a hit exactly when Z = K. Nothing is drawn.
// - packed: few values and at most 63 draws: all counts in bit fields of one
//   64-bit word, tested for a field equal to Z at once.
// - histogram: few values (m <= 16) and long draws: blocks of draws counted
//   value by value with vector compares.
// - tally: a count per value, the table small next to K: one increment per
//   draw, the table scanned after the trial or after a block of m draws or more.
// - sparse_tally: a table large next to K (up to 2^20 values): a running count
//   of the values at exactly Z, and a list of touched values to reset.
// - sort: more values than a table may hold: the draw is sorted (radix sort up
//   to 2^22 slots, std::sort otherwise) and scanned for a run of Z.
// Long trials end early: a hit is certain once more values stand at Z than
// draws remain, a miss once no value can still end at Z; the rest of the trial
// is then skipped by a generator jump (checked after blocks of draws).
// Draws come from draw_kernels.hpp: many at a time, remainders by multiplication.
#pragma once

#include <cstdint>

namespace frequenza {

enum class trial_strategy { known_answer, packed, histogram, tally, sparse_tally, sort };

// The strategy count_hits uses for these parameters.
trial_strategy choose_trial_strategy(std::int32_t n, std::int32_t k, std::int32_t z);

// A short lower-case name of strategy, for benchmark labels.
const char* trial_strategy_name(trial_strategy strategy);

// The hit count of trial_count trials, equal to count_hits_reference's, and
// random_state advanced as that would; may use draw_buffer[0..k-1] (k+1 slots,
// slot k untouched) as working memory; 0 when trial_count <= 0.
std::int32_t count_hits(std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                        std::int32_t trial_count, std::int32_t* draw_buffer);

}  // namespace frequenza
