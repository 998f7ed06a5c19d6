/*
 * Builds the series whose coefficients b_j the grouped classes of the contour share, and sizes the
 * circle on which they may be used. The ball routines give enclosures that enter the proof, while
 * the floating-point pair only picks a radius. plan_grouping takes its rho from that pair, and
 * place_group then bounds |u| at rho again in balls.
 */
#include "exact/value_log_series.hpp"

#include <cmath>

#include "exact/log_gamma.hpp"
#include "exact/saddle.hpp"

namespace frequenza {

namespace {

// 1 - u(x) to length n: u_j = (-1)^(j-z) / (z! (j-z)!) for exactly Z,
// (-1)^(j-z) / ((z-1)! (j-z)! j) for at least Z.
void one_less_u(arb_poly_t out, const weighted_event& e, slong n, slong wp) {
    const bool exactly = e.event == occupancy_event::exactly;
    arb_poly_fit_length(out, n);
    _arb_vec_zero(out->coeffs, n);
    arb_one(out->coeffs);
    real_ball a;
    arb_fac_ui(a.v, exactly ? e.z : e.z - 1, wp);
    arb_inv(a.v, a.v, wp);
    // a carries the sign and 1/(j-z)! from one step to the next; for exactly Z with z = 3, a = 1/6
    // then -1/6 gives -x^3/6 + x^4/6. If n <= z the loop does not run and the series is just 1.
    for (slong j = static_cast<slong>(e.z); j < n; ++j) {
        if (j > static_cast<slong>(e.z)) {
            arb_div_ui(a.v, a.v, static_cast<ulong>(j) - e.z, wp);
            arb_neg(a.v, a.v);
        }
        arb_ptr coefficient = out->coeffs + j;
        if (exactly) {
            arb_neg(coefficient, a.v);
        } else {
            // The 1/j goes into the coefficient, not into a, which the next step still needs
            // without it.
            arb_div_ui(coefficient, a.v, static_cast<ulong>(j), wp);
            arb_neg(coefficient, coefficient);
        }
    }
    _arb_poly_set_length(out, n);
    _arb_poly_normalise(out);
}

}  // namespace

// log |u|(x) in floating point.
double log_absolute_u(const weighted_event& e, double x) {
    const double z = static_cast<double>(e.z);
    if (e.event == occupancy_event::exactly) return z * std::log(x) + x - log_gamma(z + 1.0);
    // T(x) = e^x (1 - allowed), hence 2x; expm1 keeps 1 - allowed accurate where allowed is close
    // to 1.
    return 2.0 * x + std::log(-std::expm1(log_allowed_at(occupancy_event::at_least, x, e.z)));
}

// An upper bound on |u|(x).
void absolute_u(arb_t out, const weighted_event& e, const arb_t x, slong wp) {
    real_ball tail, factorial;
    arb_exp(out, x, wp);
    const bool far = 2.0 * arf_get_d(arb_midref(x), ARF_RND_UP) > static_cast<double>(e.z) + 1.0;
    if (e.event == occupancy_event::at_least && far) {
        arb_sqr(out, out, wp);
        return;
    }
    arb_pow_ui(tail.v, x, e.z, wp);
    arb_fac_ui(factorial.v, e.z, wp);
    arb_div(tail.v, tail.v, factorial.v, wp);
    if (e.event == occupancy_event::at_least) {
        arb_div_ui(factorial.v, x, e.z + 1, wp);
        arb_sub_ui(factorial.v, factorial.v, 1, wp);
        arb_neg(factorial.v, factorial.v);
        arb_div(tail.v, tail.v, factorial.v, wp);
    }
    arb_mul(out, out, tail.v, wp);
}

double absolute_u_radius(const weighted_event& e, double level) {
    const double target = std::log(level);
    double low = 0.0, high = 1.0;
    // Doubling stops at 2^20 even if the level is not reached.
    while (log_absolute_u(e, high) < target && high < 1e6) {
        low = high;
        high *= 2.0;
    }
    for (int i = 0; i < 60; ++i) {
        const double middle = 0.5 * (low + high);
        (log_absolute_u(e, middle) < target ? low : high) = middle;
    }
    // The lower end keeps |u| under the level.
    return low;
}

void value_log_series(arb_poly_t out, const weighted_event& e, slong n, slong wp) {
    ball_series base;
    one_less_u(base.v, e, n, wp);
    arb_poly_log_series(out, base.v, n, wp);
    // The logarithm may come back shorter than n, yet place_group reads coefficients by index up
    // to n-1.
    arb_poly_fit_length(out, n);
    _arb_vec_zero(out->coeffs + out->length, n - out->length);
}

}  // namespace frequenza
