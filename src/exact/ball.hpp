// Owning wrappers for Arb's balls, so that every early return and every
// exception-free path still clears them, and what every method takes of
// them: log n!, whether a term is negligible beside a sum, and what the
// refinements (event_refinement.hpp, weighted_refinement.hpp) read of an
// enclosure. A ball holds a midpoint and a radius: the value it stands for
// lies within, whatever the rounding on the way.
#pragma once

#include <acb.h>
#include <arb.h>
#include <arb_poly.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "exact/whole_number.hpp"

namespace frequenza {

// A real ball, cleared when it goes out of scope.
struct real_ball {
    arb_t v;
    real_ball() { arb_init(v); }
    ~real_ball() { arb_clear(v); }
    real_ball(const real_ball&) = delete;
    real_ball& operator=(const real_ball&) = delete;
};

// A complex ball, cleared when it goes out of scope.
struct complex_ball {
    acb_t v;
    complex_ball() { acb_init(v); }
    ~complex_ball() { acb_clear(v); }
    complex_ball(const complex_ball&) = delete;
    complex_ball& operator=(const complex_ball&) = delete;
};

// A polynomial of real balls, cleared when it goes out of scope.
struct ball_series {
    arb_poly_t v;
    ball_series() { arb_poly_init(v); }
    ~ball_series() { arb_poly_clear(v); }
    ball_series(const ball_series&) = delete;
    ball_series& operator=(const ball_series&) = delete;
};

// Whether |x| <= 2^-bits |of| for every value of both balls.
inline bool negligible_beside(const arb_t x, const arb_t of, slong bits) {
    mag_t upper, lower;
    mag_init(upper);
    mag_init(lower);
    arb_get_mag(upper, x);
    arb_get_mag_lower(lower, of);
    mag_mul_2exp_si(lower, lower, -bits);
    const bool negligible = mag_cmp(upper, lower) <= 0;
    mag_clear(upper);
    mag_clear(lower);
    return negligible;
}

// out = log n!, as lgamma(n + 1), n + 1 exact (2^64 for the largest n).
inline void log_factorial(arb_t out, std::uint64_t n, slong wp) {
    arb_set_ui(out, n);
    arb_add_ui(out, out, 1, ARF_PREC_EXACT);
    arb_lgamma(out, out, wp);
}

inline void log_factorial(arb_t out, const whole_number& n, slong wp) {
    const whole_number next = n + 1;
    arb_set_fmpz(out, next.get());
    arb_lgamma(out, out, wp);
}

// Sets x to [0, 1]: 1/2 +- 1/2.
inline void set_unit_interval(arb_t x) {
    arb_one(x);
    arb_mul_2exp_si(x, x, -1);
    mag_one(arb_radref(x));
    mag_mul_2exp_si(arb_radref(x), arb_radref(x), -1);
}

// The b for which |x| < 2^-b for every value of x, from 0 to most.
inline slong bits_below_one(const arb_t x, slong most) {
    mag_t upper;
    mag_init(upper);
    arb_get_mag(upper, x);
    const double log2_upper = mag_is_zero(upper) ? -static_cast<double>(most) : mag_get_d_log2_approx(upper);
    mag_clear(upper);
    if (!(log2_upper < 0.0)) return 0;
    return static_cast<slong>(std::min(-std::ceil(log2_upper), static_cast<double>(most)));
}

// An upper bound of the ball x as a double, +inf where x is not finite.
inline double upper_bound_of(const arb_t x) {
    if (!arb_is_finite(x)) return std::numeric_limits<double>::infinity();
    arf_t u;
    arf_init(u);
    arb_get_ubound_arf(u, x, 64);
    const double d = arf_get_d(u, ARF_RND_UP);
    arf_clear(u);
    return d;
}

// A lower bound of the ball x as a double, -inf where x is not finite.
inline double lower_bound_of(const arb_t x) {
    if (!arb_is_finite(x)) return -std::numeric_limits<double>::infinity();
    arf_t l;
    arf_init(l);
    arb_get_lbound_arf(l, x, 64);
    const double d = arf_get_d(l, ARF_RND_DOWN);
    arf_clear(l);
    return d;
}

// The bits of a whole number's size, as a precision: at least 1.
inline slong bits_of(const whole_number& n) { return n.bits() == 0 ? 1 : static_cast<slong>(n.bits()); }

}  // namespace frequenza
