// The terms r^j/j! of a value's weights that matter at radius r: those within
// 2^-(wp+30) of the largest, the counts j a value may take (j != z for
// "exactly Z", j < z for "at least Z"), and a bound on the sum of the others.
// Both the contour's truncated exponential and the polynomial power sum
// only these.
#pragma once

#include <cstdint>

#include "exact/ball.hpp"
#include "exact/saddle.hpp"

namespace frequenza {

struct term_window {
    std::uint64_t first = 0;  // the first term summed
    std::uint64_t last = 0;   // the last term summed (z itself skipped for exactly Z)
    real_ball others;         // >= the sum of r^j/j! over the counts outside first..last
};

// The window at radius r (r_ball holding the same value exactly) for the
// event's counts with run z, working precision wp.
void choose_term_window(term_window& window, occupancy_event event, std::uint64_t z, double r, const arb_t r_ball,
                        slong wp);

}  // namespace frequenza
