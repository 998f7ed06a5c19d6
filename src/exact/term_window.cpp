#include "exact/term_window.hpp"

#include <algorithm>
#include <cmath>

#include "exact/log_gamma.hpp"

namespace frequenza {

namespace {

// t = r^j/j! as a ball.
void set_term(arb_t t, const arb_t log_r, std::uint64_t j, slong wp) {
    real_ball factorial;
    log_factorial(factorial.v, j, wp);
    arb_mul_ui(t, log_r, j, wp);
    arb_sub(t, t, factorial.v, wp);
    arb_exp(t, t, wp);
}

}  // namespace

void choose_term_window(term_window& window, occupancy_event event, std::uint64_t z, double r, const arb_t r_ball,
                        slong wp) {
    // Up to z-1 for at least Z; for exactly Z the terms go on for ever.
    const double top = event == occupancy_event::at_least ? static_cast<double>(z - 1) : HUGE_VAL;
    const double peak = std::min(top, std::floor(r));
    const auto log_term = [r](double j) { return j * std::log(r) - log_gamma(j + 1.0); };
    const double floor_log = log_term(peak) - static_cast<double>(wp + 30) * M_LN2;
    double first = peak;
    while (first > 0.0 && log_term(first - 1.0) >= floor_log) first -= 1.0;
    double last = peak;
    while (last < top && log_term(last + 1.0) >= floor_log) last += 1.0;
    window.first = static_cast<std::uint64_t>(first);
    window.last = static_cast<std::uint64_t>(last);

    real_ball log_r, term, x;
    arb_log(log_r.v, r_ball, wp);
    arb_zero(window.others.v);
    if (window.first > 0) {  // sum_{j < first} t_j <= t_(first-1) r / (r - (first-1)): ratios j/r below 1
        set_term(term.v, log_r.v, window.first - 1, wp);
        arb_mul(term.v, term.v, r_ball, wp);
        arb_sub_ui(x.v, r_ball, window.first - 1, wp);
        arb_div(term.v, term.v, x.v, wp);
        arb_add(window.others.v, window.others.v, term.v, wp);
    }
    if (static_cast<double>(window.last) < top) {  // sum_{j > last} t_j <= t_(last+1) (last+2) / (last+2 - r)
        set_term(term.v, log_r.v, window.last + 1, wp);
        arb_mul_ui(term.v, term.v, window.last + 2, wp);
        arb_neg(x.v, r_ball);
        arb_add_ui(x.v, x.v, window.last + 2, wp);
        arb_div(term.v, term.v, x.v, wp);
        arb_add(window.others.v, window.others.v, term.v, wp);
    }
}

}  // namespace frequenza
