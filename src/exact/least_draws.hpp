// The least number of draws K for which some value is drawn at least Z
// times with probability at least P, proven.
//
// "At least Z" can only grow with K: of K+1 draws, the first K put at least
// Z on some value whenever K draws do, and the last draw takes no count
// away. So the K that reach P are all those from the least one on, and the
// least is the one whose predecessor falls short: the probabilities at K-1
// (below P) and at K (P or above), both proven, prove it. The search runs
// in floating point (estimates.hpp) over 1 to 2^31 - 1; the exact
// calculation then evaluates that K, and the answer its proven value and
// the estimates' slope point at, with the K before it (so two or three
// evaluations where the estimate was near); where that has not settled
// it, it steps on, doubling the step until it has passed the answer, then
// halving the gap.
#pragma once

#include <cstdint>

#include "exact/decimal_probability.hpp"
#include "exact/exact_probability.hpp"

namespace frequenza {

struct least_draws_answer {
    bool found = false;      // some K up to 2^31 - 1 reaches P
    std::int32_t draws = 0;  // the least K; 2^31 - 1 where none reaches P
    event_result before;     // the at-least-Z probability at K - 1, where found
    event_result at;         // at K
};

// The least K for frequenza's inputs n and z and the probability p: the
// engine's meaning of n and z, as exact_probabilities takes them.
least_draws_answer least_draws(std::int32_t n, std::int32_t z, const decimal_probability& p);

}  // namespace frequenza
