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

// Calls take(j, t) for each term t = r^j/j! of the window, first to last,
// each from the one before (a real recurrence, which does not widen the
// ball as a complex one would); log_r is log r.
template <typename Take>
void walk_term_window(const term_window& window, const arb_t r, const arb_t log_r, slong wp, Take take) {
    real_ball term, factorial;
    log_factorial(factorial.v, window.first, wp);
    arb_mul_ui(term.v, log_r, window.first, wp);
    arb_sub(term.v, term.v, factorial.v, wp);
    arb_exp(term.v, term.v, wp);
    for (std::uint64_t j = window.first;; ++j) {
        take(j, term.v);
        if (j == window.last) return;
        arb_mul(term.v, term.v, r, wp);
        arb_div_ui(term.v, term.v, j + 1, wp);
    }
}

}  // namespace frequenza
