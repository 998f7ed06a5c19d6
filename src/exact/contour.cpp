#include "exact/contour.hpp"

#include <acb_dft.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "exact/exact_threads.hpp"
#include "exact/split_dft.hpp"
#include "exact/term_window.hpp"

namespace frequenza {

namespace {

// Points on the circle at most where every point is evaluated: past this
// the aliases' bound is taken as it stands, and the enclosure is wider.
constexpr std::uint64_t max_points = std::uint64_t{1} << 22;
// Doublings of the points at most where only those near the peak are
// evaluated (the aliases' bound falls like e^(-n^2/2V): a few suffice).
constexpr int max_doublings = 64;
// The most terms of a value's weights a point takes (more than 2^31 draws
// on few values, whose counts spread over millions), and the most terms
// all points near the peak take: past these the method declines, so that
// no question runs for hours before saying it cannot be proven.
constexpr double max_window_terms = 0x1p24;
constexpr double max_pointwise_work = 0x1p26;
// The most points near the peak the neighbouring counts' bound may leave:
// where it holds only far out beside the peak's width ("exactly 1", each
// count's neighbours both drawn twice or more) the method declines.
constexpr double max_neighbour_points = 0x1p14;

struct circle {
    occupancy_event event;
    const whole_number& m;
    const whole_number& k;
    std::uint64_t z;
    slong wp;
    real_ball r;
    real_ball log_r;
    real_ball log_g;      // log g(r)
    real_ball inverse;    // 1/(g(r) e^-r) for exactly Z, 1/g(r) for at least Z
    real_ball log_power;  // exactly Z: log(r^z / z!)
    term_window terms;    // at least Z: the terms r^j/j! that matter
};

// out = x^m for the circle's m: by squarings where m is a machine word, else
// as exp(m log x), x near its real positive axis.
void power_of_values(acb_t out, const acb_t x, const circle& c, slong wp) {
    if (c.m.fits_uint64()) {
        acb_pow_ui(out, x, c.m.to_uint64(), wp);
        return;
    }
    acb_log(out, x, wp);
    acb_mul_fmpz(out, out, c.m.get(), wp);
    acb_exp(out, out, wp);
}

// t = 2 pi j / n.
void angle_of(arb_t t, std::uint64_t j, const whole_number& n, slong wp) {
    real_ball x;
    arb_set_ui(x.v, 2 * j);
    arb_div_fmpz(x.v, x.v, n.get(), wp);
    arb_const_pi(t, wp);
    arb_mul(t, t, x.v, wp);
}

// out = e^(-i K t) at t = 2 pi j / n, from K j reduced modulo n exactly, so
// that a K of hundreds of bits costs no bits of the angle.
void turn_back(acb_t out, const circle& c, std::uint64_t j, const whole_number& n, slong wp) {
    whole_number turns;
    fmpz_mul_ui(turns.get(), c.k.get(), j);
    fmpz_fdiv_r(turns.get(), turns.get(), n.get());
    real_ball x;
    arb_set_fmpz(x.v, turns.get());
    arb_mul_2exp_si(x.v, x.v, 1);
    arb_div_fmpz(x.v, x.v, n.get(), wp);
    arb_neg(x.v, x.v);
    arb_sin_cos_pi(acb_imagref(out), acb_realref(out), x.v, wp);
}

// x = r e^it.
void circle_point(acb_t x, const circle& c, const arb_t t, slong wp) {
    arb_sin_cos(acb_imagref(x), acb_realref(x), t, wp);
    acb_mul_arb(x, x, c.r.v, wp);
}

// Exactly Z: h(t) = (g(r e^it) / g(r))^m e^-iKt at t = 2 pi j/n, as
// e^(m (x - r)) ((1 - w)/(1 - w(0)))^m e^-iKt, x = r e^it, w = x^z e^-x / z!.
void exactly_integrand_at(acb_t out, const circle& c, std::uint64_t j, const whole_number& n, slong wp) {
    real_ball t;
    complex_ball x, ratio, phase, shift;
    angle_of(t.v, j, n, wp);
    circle_point(x.v, c, t.v, wp);
    // 1 - x^z e^-x / z! = 1 - e^(log_power + izt - x)
    arb_mul_ui(acb_imagref(ratio.v), t.v, c.z, wp);
    arb_set(acb_realref(ratio.v), c.log_power.v);
    acb_sub(ratio.v, ratio.v, x.v, wp);
    acb_exp(ratio.v, ratio.v, wp);
    acb_sub_ui(ratio.v, ratio.v, 1, wp);
    acb_neg(ratio.v, ratio.v);
    acb_mul_arb(ratio.v, ratio.v, c.inverse.v, wp);
    power_of_values(ratio.v, ratio.v, c, wp);
    acb_sub_arb(shift.v, x.v, c.r.v, wp);
    acb_mul_fmpz(shift.v, shift.v, c.m.get(), wp);
    acb_exp(shift.v, shift.v, wp);
    turn_back(phase.v, c, j, n, wp);
    acb_mul(out, ratio.v, shift.v, wp);
    acb_mul(out, out, phase.v, wp);
}

// At least Z: h(t) at t = 2 pi j/n from the window's terms one at a time,
// each turned by its own angle 2 pi i j / n: reduced exactly (i j mod n)
// every 16 terms, and between those by one product with e^it, which widens
// the ball by at most (|cos t| + |sin t|)^15, a few bits near the peak;
// the others' bound on both parts.
void at_least_integrand_at(acb_t out, const circle& c, std::uint64_t j, const whole_number& n, slong wp) {
    constexpr std::uint64_t exact_every = 16;
    complex_ball sum, turn, step, x_term;
    real_ball x;
    whole_number turns;
    const auto exact_turn = [&](acb_t into, std::uint64_t i) {
        fmpz_set_ui(turns.get(), i);
        fmpz_mul_ui(turns.get(), turns.get(), j);
        fmpz_fdiv_r(turns.get(), turns.get(), n.get());
        arb_set_fmpz(x.v, turns.get());
        arb_mul_2exp_si(x.v, x.v, 1);
        arb_div_fmpz(x.v, x.v, n.get(), wp);
        arb_sin_cos_pi(acb_imagref(into), acb_realref(into), x.v, wp);
    };
    exact_turn(step.v, 1);
    walk_term_window(c.terms, c.r.v, c.log_r.v, wp, [&](std::uint64_t i, const arb_t term) {
        if ((i - c.terms.first) % exact_every == 0) {
            exact_turn(turn.v, i);
        } else {
            acb_mul(turn.v, turn.v, step.v, wp);
        }
        acb_mul_arb(x_term.v, turn.v, term, wp);
        acb_add(sum.v, sum.v, x_term.v, wp);
    });
    arb_add_error(acb_realref(sum.v), c.terms.others.v);
    arb_add_error(acb_imagref(sum.v), c.terms.others.v);
    acb_mul_arb(sum.v, sum.v, c.inverse.v, wp);
    power_of_values(sum.v, sum.v, c, wp);
    turn_back(turn.v, c, j, n, wp);
    acb_mul(out, sum.v, turn.v, wp);
}

// sum_{|j| <= last} h(2 pi j/n) (h(-t) is h(t)'s conjugate), the n - 1 -
// 2 last points left out each below e^tail. The points are evaluated over
// the processors a chunk at a time, each into its own slot, and summed in
// their order: the same sum whatever their number.
void point_sum(arb_t sum, const circle& c, const whole_number& n, std::uint64_t last, double tail) {
    constexpr std::uint64_t chunk = 4096;
    arb_one(sum);
    acb_ptr values = _acb_vec_init(static_cast<slong>(std::min(last, chunk)));
    for (std::uint64_t from = 1; from <= last; from += chunk) {
        const std::uint64_t count = std::min(chunk, last - from + 1);
        for_each_split(count, [&](std::size_t i) {
            const std::uint64_t j = from + i;
            acb_ptr value = values + static_cast<slong>(i);
            if (c.event == occupancy_event::exactly) {
                exactly_integrand_at(value, c, j, n, c.wp);
            } else {
                at_least_integrand_at(value, c, j, n, c.wp);
            }
        });
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t j = from + i;
            arb_ptr real = acb_realref(values + static_cast<slong>(i));
            const bool opposite = whole_number::of_unsigned(2 * j) == n;  // t = pi is its own mirror image
            if (!opposite) arb_mul_2exp_si(real, real, 1);
            arb_add(sum, sum, real, c.wp);
        }
    }
    _acb_vec_clear(values, static_cast<slong>(std::min(last, chunk)));
    whole_number skipped = n - whole_number::of_unsigned(1 + 2 * last);
    if (whole_number::of_unsigned(2 * last) == n) skipped += 1;
    if (skipped.sign() > 0) {
        real_ball x;
        arb_set_d(x.v, tail);
        arb_exp(x.v, x.v, 64);
        arb_mul_fmpz(x.v, x.v, skipped.get(), 64);
        arb_add_error(sum, x.v);
    }
}

// At least Z: sum_{j<n} h(2 pi j/n) with g at all n points at once (n a
// power of two): the discrete Fourier transform of g's terms r^j/j! folded
// modulo n gives the conjugates of g(r e^(2 pi i j/n)). Its error is a part
// of g(r) at every point, so each ratio g(x)/g(r) stays sharp, and the
// transform's butterflies turn the balls only log2 n times.
void at_least_dft_sum(arb_t sum, const circle& c, std::uint64_t n) {
    const slong wp = c.wp;
    const slong length = static_cast<slong>(n);
    acb_ptr folded = _acb_vec_init(length);
    acb_ptr values = _acb_vec_init(length);
    walk_term_window(c.terms, c.r.v, c.log_r.v, wp, [&](std::uint64_t j, const arb_t term) {
        arb_ptr slot = acb_realref(folded + static_cast<slong>(j % n));
        arb_add(slot, slot, term, wp);
    });
    split_dft(values, folded, n, wp);

    // each point's h into the transform's own slot, over the processors,
    // then summed in order
    const std::uint64_t k_modulo_n = fmpz_fdiv_ui(c.k.get(), n);
    for_each_split(64, [&](std::size_t block) {
        complex_ball phase;
        real_ball turn;
        for (std::uint64_t j = block * (n / 2 + 1) / 64; j < (block + 1) * (n / 2 + 1) / 64; ++j) {
            acb_ptr ratio = values + static_cast<slong>(j);
            arb_add_error(acb_realref(ratio), c.terms.others.v);
            arb_add_error(acb_imagref(ratio), c.terms.others.v);
            acb_mul_arb(ratio, ratio, c.inverse.v, wp);
            power_of_values(ratio, ratio, c, wp);
            // e^(2 pi i jK/n), the conjugate of h's e^-iKt
            arb_set_ui(turn.v, 2 * ((j * k_modulo_n) % n));
            arb_div_ui(turn.v, turn.v, n, wp);
            arb_sin_cos_pi(acb_imagref(phase.v), acb_realref(phase.v), turn.v, wp);
            acb_mul(ratio, ratio, phase.v, wp);
            const bool single = j == 0 || 2 * j == n;
            if (!single) arb_mul_2exp_si(acb_realref(ratio), acb_realref(ratio), 1);
        }
    });
    arb_zero(sum);
    for (std::uint64_t j = 0; j <= n / 2; ++j) arb_add(sum, sum, acb_realref(values + static_cast<slong>(j)), wp);
    _acb_vec_clear(folded, length);
    _acb_vec_clear(values, length);
}

// An upper bound of log x for a ball x >= 0 as a double: -inf for 0, +inf
// where x is not finite; past a double's range below as well.
double log_upper_bound_of(const arb_t x, slong wp) {
    if (!arb_is_finite(x)) return std::numeric_limits<double>::infinity();
    real_ball upper;
    arf_t u;
    arf_init(u);
    arb_get_ubound_arf(u, x, wp);
    const bool zero = arf_sgn(u) <= 0;
    arb_set_arf(upper.v, u);
    arf_clear(u);
    if (zero) return -std::numeric_limits<double>::infinity();
    arb_log(upper.v, upper.v, 64);
    return upper_bound_of(upper.v);
}

// An upper bound on log|h| over [from, pi] in one evaluation, or +inf:
// |g(x)| <= e^(r cos t) + (e^r - g(r)) term by term (g's coefficients are
// those of e^x less some), which falls with t, so with G(r) = g(r) e^-r,
//   log|h(t)| <= m log((e^(-r (1 - cos from)) + 1 - G(r)) / G(r)).
// Sharp where g(r) is nearly e^r and K(1 - cos from) passes the expected
// number of values the event counts: few values at Z, or far from the peak.
double falling_tail_bound(const circle& c, double from, slong wp) {
    real_ball bound, x, peak;
    arb_sub(peak.v, c.log_g.v, c.r.v, wp);
    arb_exp(peak.v, peak.v, wp);  // G(r)
    arb_set_d(x.v, from);
    arb_cos(x.v, x.v, wp);
    arb_sub_ui(x.v, x.v, 1, wp);
    arb_mul(x.v, x.v, c.r.v, wp);
    arb_exp(bound.v, x.v, wp);
    arb_sub(bound.v, bound.v, peak.v, wp);
    arb_add_ui(bound.v, bound.v, 1, wp);
    arb_div(bound.v, bound.v, peak.v, wp);
    arb_log(bound.v, bound.v, wp);
    arb_mul_fmpz(bound.v, bound.v, c.m.get(), wp);
    return upper_bound_of(bound.v);
}

// The bound on log|h| near the peak: with p_j = r^j/j! / g(r) over the
// counts a value may take, |g(r e^it)/g(r)|^2 = sum_{j,l} p_j p_l cos((j-l)t),
// and cos u <= 1 - 2u^2/pi^2 for |u| <= pi, so for |t| <= pi/D, D the
// span of the window's counts,
//   log|h(t)| <= -(m/pi^2) S t^2,  S = sum_{j,l in the window} p_j p_l (j-l)^2
// (the pairs outside the window taken at cos <= 1). Unlike the falling
// bound it holds whatever the number of values at Z: the peak's own width.
struct peak_bound {
    double spread = 0.0;  // a lower bound of m S / pi^2, 0 where none is known
    double reach = 0.0;   // pi / D: where it holds
};

peak_bound near_peak_bound(const circle& c, slong wp) {
    term_window own;
    const term_window* window = &c.terms;
    peak_bound bound;
    if (c.event == occupancy_event::exactly) {
        // The window spans about 2 sqrt(2 r (wp + 30) log 2) counts: past
        // max_window_terms (and past 2^53, where a double's count no longer
        // steps) no bound is sought.
        const double r = arf_get_d(arb_midref(c.r.v), ARF_RND_NEAR);
        const double span = 2.0 * std::sqrt(2.0 * r * static_cast<double>(wp + 30) * M_LN2) + 2.0;
        if (!(span <= max_window_terms)) return bound;
        choose_term_window(own, c.event, c.z, r, c.r.v, wp);
        window = &own;
    }
    const std::uint64_t span = window->last - window->first;
    if (span == 0) return bound;
    // S = 2 (A0 B - C^2) / g(r)^2 with A0 = sum w_j, C = sum w_j (j - a),
    // B = sum w_j (j - a)^2 about a near the mean: no cancellation.
    const double centre = static_cast<double>(window->first + window->last) / 2.0;
    real_ball a0, c1, b2, x, d;
    walk_term_window(*window, c.r.v, c.log_r.v, wp, [&](std::uint64_t j, const arb_t term) {
        if (c.event == occupancy_event::exactly && j == c.z) return;
        arb_add(a0.v, a0.v, term, wp);
        arb_set_d(d.v, static_cast<double>(j) - centre);
        arb_mul(x.v, term, d.v, wp);
        arb_add(c1.v, c1.v, x.v, wp);
        arb_mul(x.v, x.v, d.v, wp);
        arb_add(b2.v, b2.v, x.v, wp);
    });
    arb_mul(a0.v, a0.v, b2.v, wp);
    arb_mul(c1.v, c1.v, c1.v, wp);
    arb_sub(a0.v, a0.v, c1.v, wp);
    arb_mul_2exp_si(a0.v, a0.v, 1);
    arb_mul_2exp_si(x.v, c.log_g.v, 1);
    arb_neg(x.v, x.v);
    arb_exp(x.v, x.v, wp);
    arb_mul(a0.v, a0.v, x.v, wp);  // S
    arb_mul_fmpz(a0.v, a0.v, c.m.get(), wp);
    arb_const_pi(x.v, wp);
    arb_mul(x.v, x.v, x.v, wp);
    arb_div(a0.v, a0.v, x.v, wp);
    const double spread = lower_bound_of(a0.v);
    if (spread > 0.0) bound.spread = spread * (1.0 - 0x1p-40);
    bound.reach = M_PI / static_cast<double>(span) * (1.0 - 0x1p-40);
    return bound;
}

// A bound on log|h| over [from, pi] from the neighbouring counts alone.
// Of |g(r e^it)/g(r)|^2 = 1 - sum_{j,l} p_j p_l (1 - cos((j-l)t)) every
// pair's part is >= 0, and those of the counts j, j + 1 a value may take
// (neither Z for exactly Z, both below Z for at least Z) rise with t up
// to pi, so with A = sum of p_j p_(j+1) over some of them,
//   log|h(t)| <= (m/2) log(1 - 4 A sin^2(from/2))  for from <= t <= pi.
// Sharp where every value is drawn a few times at most and there are many
// values (2^64 values, 2^60 draws), where the falling bound holds only far
// from the peak and the peak bound only close to it. The pairs are those
// within 64 of the most likely count: a lower bound of A, as any of them
// is. Gives m A's lower bound, 0 where none is known.
struct neighbour_bound {
    double pairs = 0.0;  // a lower bound of m A, 0 where none is known
};

neighbour_bound neighbour_pairs(const circle& c, slong wp) {
    neighbour_bound bound;
    const double r = arf_get_d(arb_midref(c.r.v), ARF_RND_NEAR);
    if (!(r < 0x1p40)) return bound;
    const std::uint64_t mode = static_cast<std::uint64_t>(r);
    term_window pairs;
    pairs.first = mode > 64 ? mode - 64 : 0;
    pairs.last = mode + 65;
    if (c.event == occupancy_event::at_least) {  // the counts below Z
        if (c.z < 2) return bound;
        pairs.first = std::min(pairs.first, c.z - 2);
        pairs.last = std::min(pairs.last, c.z - 1);
    }
    real_ball sum, previous, x;
    bool have_previous = false;
    walk_term_window(pairs, c.r.v, c.log_r.v, wp, [&](std::uint64_t j, const arb_t term) {
        if (j == c.z) {
            have_previous = false;
            return;
        }
        if (have_previous) arb_addmul(sum.v, previous.v, term, wp);
        arb_set(previous.v, term);
        have_previous = true;
    });
    // p_j p_(j+1) = t_j t_(j+1) / g(r)^2
    arb_mul_2exp_si(x.v, c.log_g.v, 1);
    arb_neg(x.v, x.v);
    arb_exp(x.v, x.v, wp);
    arb_mul(sum.v, sum.v, x.v, wp);
    arb_mul_fmpz(sum.v, sum.v, c.m.get(), wp);
    const double pairs_lower = lower_bound_of(sum.v);
    if (pairs_lower > 0.0) bound.pairs = pairs_lower * (1.0 - 0x1p-40);
    return bound;
}

// The neighbours' bound at from, as a ball: (m/2) log1p(-4 A sin^2(from/2)),
// A = pairs / m; +inf where it is not below 0.
double neighbour_tail_bound(const circle& c, double pairs, double from, slong wp) {
    real_ball x, s;
    arb_set_d(x.v, from / 2.0);
    arb_sin(s.v, x.v, wp);
    arb_mul(s.v, s.v, s.v, wp);
    arb_set_d(x.v, pairs);
    arb_mul(s.v, s.v, x.v, wp);
    arb_mul_2exp_si(s.v, s.v, 2);
    arb_div_fmpz(s.v, s.v, c.m.get(), wp);  // 4 A sin^2(from/2)
    arb_neg(s.v, s.v);
    arb_log1p(s.v, s.v, wp);
    arb_mul_fmpz(s.v, s.v, c.m.get(), wp);
    arb_mul_2exp_si(s.v, s.v, -1);
    return upper_bound_of(s.v);
}

// log g(rho) for a real rho > 0 (rho_ball the same value), g the value's
// weight function: e^rho - rho^z/z! for exactly Z; for at least Z, the
// terms of its own window at rho, the others' bound added to their sum and
// to its radius.
void log_g_at(arb_t out, const circle& c, double rho, const arb_t rho_ball, slong wp) {
    real_ball log_rho, x, term, sum;
    arb_log(log_rho.v, rho_ball, wp);
    if (c.event == occupancy_event::exactly) {
        // rho + log(1 - rho^z e^-rho / z!)
        log_factorial(x.v, c.z, wp);
        arb_mul_ui(term.v, log_rho.v, c.z, wp);
        arb_sub(term.v, term.v, x.v, wp);
        arb_sub(term.v, term.v, rho_ball, wp);
        arb_exp(term.v, term.v, wp);
        arb_sub_ui(term.v, term.v, 1, wp);
        arb_neg(term.v, term.v);
        arb_log(out, term.v, wp);
        arb_add(out, out, rho_ball, wp);
        return;
    }
    term_window window;
    choose_term_window(window, c.event, c.z, rho, rho_ball, wp);
    arb_zero(sum.v);
    walk_term_window(window, rho_ball, log_rho.v, wp,
                     [&](std::uint64_t, const arb_t t) { arb_add(sum.v, sum.v, t, wp); });
    arb_add(sum.v, sum.v, window.others.v, wp);
    arb_add_error(sum.v, window.others.v);
    arb_log(out, sum.v, wp);
}

// An upper bound on the aliases with n points, sum over j = K + l n, l != 0,
// of c_j r^j / F(r): Chernoff's bounds sum_{j >= J} c_j r^j <= F(r e^s) e^-sJ
// and sum_{j <= J} c_j r^j <= F(r e^-s) e^sJ, any s > 0, each at its best
// s, where the mean count is J/m. Where n is too small beside V for doubles
// to tell that radius from r, s is n/V, the best s's first order: every s
// gives a bound, the best only the least.
void alias_bound(arb_t alias, const circle& c, const whole_number& n, double radius, double variance, slong wp) {
    arb_zero(alias);
    const double nd = n.to_double();
    const whole_number degree = c.m * whole_number::of_unsigned(c.z - 1);
    for (const int side : {1, -1}) {
        const whole_number bound_at = side > 0 ? c.k + n : c.k - n;
        if (bound_at.sign() <= 0) continue;  // no coefficients there
        if (c.event == occupancy_event::at_least && bound_at > degree) continue;
        real_ball rho, exponent, x;
        double shifted = 0.0;
        if (nd > 1e-6 * variance) {
            shifted = radius_for_mean(c.event, bound_at.to_double() / c.m.to_double(), c.z);
            arb_set_d(rho.v, shifted);
            arb_log(x.v, rho.v, wp);
            arb_sub(x.v, x.v, c.log_r.v, wp);  // log(rho / r)
        } else {
            arb_set_d(x.v, side * nd / variance);
            arb_exp(rho.v, x.v, wp);
            arb_mul(rho.v, rho.v, c.r.v, wp);
            shifted = radius * std::exp(side * nd / variance);
        }
        log_g_at(exponent.v, c, shifted, rho.v, wp);
        arb_sub(exponent.v, exponent.v, c.log_g.v, wp);  // log g(rho) - log g(r)
        arb_mul_fmpz(exponent.v, exponent.v, c.m.get(), wp);
        // - J log(rho / r)
        arb_mul_fmpz(x.v, x.v, bound_at.get(), wp);
        arb_sub(exponent.v, exponent.v, x.v, wp);
        arb_exp(exponent.v, exponent.v, wp);
        arb_add(alias, alias, exponent.v, wp);
    }
}

// n from a double, at least 1.
whole_number points_of(double n) {
    whole_number w;
    fmpz_set_d(w.get(), std::ceil(std::max(n, 1.0)));
    return w;
}

// The least power of two not below n.
whole_number power_of_two_from(const whole_number& n) {
    const whole_number less = n - 1;
    return power_of_two(less.bits());
}

// The mean count at radius rho for the circle's event, at wp bits: rho (1 -
// z w/rho)/(1 - w), w = rho^z e^-rho / z!, for exactly Z; sum j t_j / sum
// t_j over the window's terms t_j = rho^j/j! for at least Z.
void mean_at(arb_t mean, const circle& c, const arb_t rho, slong wp) {
    real_ball log_rho, w, x;
    arb_log(log_rho.v, rho, wp);
    if (c.event == occupancy_event::exactly) {
        log_factorial(x.v, c.z, wp);
        arb_mul_ui(w.v, log_rho.v, c.z, wp);
        arb_sub(w.v, w.v, x.v, wp);
        arb_sub(w.v, w.v, rho, wp);
        arb_exp(w.v, w.v, wp);
        arb_mul_ui(x.v, w.v, c.z, wp);  // z w
        arb_sub(x.v, rho, x.v, wp);
        arb_sub_ui(w.v, w.v, 1, wp);
        arb_neg(w.v, w.v);
        arb_div(mean, x.v, w.v, wp);
        return;
    }
    real_ball weights, counts;
    walk_term_window(c.terms, rho, log_rho.v, wp, [&](std::uint64_t j, const arb_t t) {
        arb_add(weights.v, weights.v, t, wp);
        arb_addmul_ui(counts.v, t, j, wp);
    });
    arb_div(mean, counts.v, weights.v, wp);
}

// Moves the circle's radius onto the saddle to the bits K needs: there the
// coefficients peak at K itself. A double's r is off by a part in 2^53,
// which puts the peak K 2^-53 from K: past 2^90 draws more than the peak's
// own width sqrt(V), and the aliases' bound is then lost. Newton's steps on
// log r for m mean(r) = K, the slope from a step of 2^-(bits of K / 2 + 64)
// in log r (a double's V is not sharp enough for them).
void refine_radius(circle& c) {
    real_ball mean, shifted, value, slope, x, step;
    const slong small = bits_of(c.k) / 2 + 64;
    for (int iteration = 0; iteration < 8; ++iteration) {
        mean_at(mean.v, c, c.r.v, c.wp);
        arb_mul_fmpz(value.v, mean.v, c.m.get(), c.wp);
        arb_sub_fmpz(value.v, value.v, c.k.get(), c.wp);  // F(log r)
        arb_one(x.v);
        arb_mul_2exp_si(x.v, x.v, -small);
        arb_exp(x.v, x.v, c.wp);
        arb_mul(shifted.v, c.r.v, x.v, c.wp);
        mean_at(mean.v, c, shifted.v, c.wp);
        arb_mul_fmpz(slope.v, mean.v, c.m.get(), c.wp);
        arb_sub_fmpz(slope.v, slope.v, c.k.get(), c.wp);
        arb_sub(slope.v, slope.v, value.v, c.wp);
        arb_mul_2exp_si(slope.v, slope.v, small);  // F's slope
        arb_div(step.v, value.v, slope.v, c.wp);
        if (!arb_is_finite(step.v)) return;
        arb_neg(x.v, step.v);
        arb_exp(x.v, x.v, c.wp);
        arb_mul(x.v, c.r.v, x.v, c.wp);
        arb_set_arf(c.r.v, arb_midref(x.v));  // a point: any radius gives the coefficient
        if (arf_cmpabs_2exp_si(arb_midref(step.v), -(bits_of(c.k) / 2 + 40)) < 0) return;
    }
}

}  // namespace

bool miss_by_contour(arb_t miss, occupancy_event event, const whole_number& m, const whole_number& k, std::uint64_t z,
                     slong goal) {
    const saddle_point saddle = find_saddle_point(event, m.to_double(), k.to_double(), z);
    circle c{event, m, k, z, 0, {}, {}, {}, {}, {}, {}};
    const auto bits = [](std::uint64_t v) { return static_cast<slong>(64 - __builtin_clzll(v | 1)); };
    c.wp = goal + 40 + bits_of(m) + bits_of(k) + bits(z);
    arb_set_d(c.r.v, saddle.radius);
    if (event == occupancy_event::at_least) choose_term_window(c.terms, event, z, saddle.radius, c.r.v, c.wp);
    if (k.bits() > 64) {
        refine_radius(c);
        if (event == occupancy_event::at_least) choose_term_window(c.terms, event, z, saddle.radius, c.r.v, c.wp);
    }
    arb_log(c.log_r.v, c.r.v, c.wp);
    if (event == occupancy_event::exactly) {
        real_ball x;
        log_factorial(c.log_power.v, z, c.wp);
        arb_mul_ui(x.v, c.log_r.v, z, c.wp);
        arb_sub(c.log_power.v, x.v, c.log_power.v, c.wp);
    }
    log_g_at(c.log_g.v, c, saddle.radius, c.r.v, c.wp);
    if (event == occupancy_event::exactly) {
        arb_sub(c.inverse.v, c.r.v, c.log_g.v, c.wp);
    } else {
        arb_neg(c.inverse.v, c.log_g.v);
    }
    arb_exp(c.inverse.v, c.inverse.v, c.wp);

    // The average is about 1/sqrt(2 pi V); everything left out must stay
    // below 2^-(goal+8) of it: e^-budget.
    const double variance = saddle.variance;
    const double budget = static_cast<double>(goal + 8) * M_LN2 + 0.5 * std::log(2.0 * M_PI * variance + 1.0);
    const slong tail_wp = 64 + bits_of(m) + bits_of(k) + bits(z);

    // Angles past the cut are left out where a bound on |h| past it allows:
    // the falling bound (few values the event counts), else the peak's own
    // width up to pi/D and the falling bound past that.
    double cut = 1.5 * std::sqrt(2.0 * budget / variance);
    double tail = cut < 3.0 ? falling_tail_bound(c, cut, tail_wp) : 0.0;
    bool cut_holds = cut < 3.0 && tail <= -budget;
    if (!cut_holds) {
        const peak_bound peak = near_peak_bound(c, tail_wp);
        if (peak.spread > 0.0) {
            const double peak_cut = std::sqrt(1.25 * budget / peak.spread);
            if (peak_cut < peak.reach && peak_cut < 3.0) {
                const double beyond = peak.reach < M_PI ? falling_tail_bound(c, peak.reach, tail_wp) : -HUGE_VAL;
                tail = std::max(-peak.spread * peak_cut * peak_cut, beyond);
                cut_holds = tail <= -budget;
                if (cut_holds) cut = peak_cut;
            }
        }
    }
    // Points: the coefficients c_j r^j fall like exp(-(j-K)^2 / 2V) near K,
    // so the aliases K +- n are negligible from about n = sqrt(2 V budget);
    // more where they fall slower (few values, a count capped near K/m).
    const double points = 1.25 * std::sqrt(2.0 * variance * budget) + 16.0;
    if (!std::isfinite(points) || !std::isfinite(saddle.radius) || !(saddle.radius > 0.0)) return false;
    // At least Z sums its terms at the points near the peak one at a time
    // where that costs less than the transform at every point (each term
    // turned takes about what four of the transform's steps take).
    const double terms = static_cast<double>(c.terms.last - c.terms.first + 1);
    if (event == occupancy_event::at_least && terms > max_window_terms) return false;
    whole_number n = points_of(points);
    const whole_number most = whole_number::of_unsigned(max_points);
    if (!cut_holds && n > most * 2) {
        // Too many points to evaluate every one: the neighbouring counts'
        // bound, which holds from the cut on up to pi.
        const neighbour_bound neighbours = neighbour_pairs(c, tail_wp);
        if (neighbours.pairs > 0.0) {
            // m A (1 - cos a) >= budget, a quarter more
            const double versine = 1.25 * budget / neighbours.pairs;
            if (versine < 1.0) {
                const double neighbour_cut = 2.0 * std::asin(std::sqrt(versine / 2.0));
                const double bound = neighbour_tail_bound(c, neighbours.pairs, neighbour_cut, tail_wp);
                if (bound <= -budget && neighbour_cut * points / (2.0 * M_PI) <= max_neighbour_points) {
                    cut = neighbour_cut;
                    tail = bound;
                    cut_holds = true;
                }
            }
        }
    }
    const double near_points = cut * points / (2.0 * M_PI) + 1.0;
    const bool pointwise = event == occupancy_event::exactly ||
                           (cut_holds && 4.0 * near_points * terms < points * std::log2(points));
    const bool near_peak_only = pointwise && cut_holds;
    if (!pointwise) n = power_of_two_from(n);  // the transform's
    real_ball alias, sum, x;
    for (int doubling = 0;; ++doubling) {
        alias_bound(alias.v, c, n, saddle.radius, variance, tail_wp);
        if (log_upper_bound_of(alias.v, tail_wp) <= -budget) break;
        if (near_peak_only ? doubling == max_doublings : n > most) break;
        n *= 2;
    }
    if (!near_peak_only && n > most * 2) return false;
    if (pointwise) {
        const whole_number half = floor_divide(n, 2);
        const double reached = cut * n.to_double() / (2.0 * M_PI) + 1.0;
        std::uint64_t last = 0;
        if (near_peak_only && reached < half.to_double()) {
            if (!(reached < 0x1p62)) return false;
            last = static_cast<std::uint64_t>(reached);
        } else {
            if (!half.fits_uint64()) return false;
            last = half.to_uint64();
        }
        if (event == occupancy_event::at_least && static_cast<double>(last) * terms > max_pointwise_work &&
            near_peak_only) {
            return false;
        }
        point_sum(sum.v, c, n, last, tail);
    } else {
        at_least_dft_sum(sum.v, c, n.to_uint64());
    }
    arb_div_fmpz(sum.v, sum.v, n.get(), c.wp);

    // average - [0, alias] = (average - alias/2) +- alias/2
    arb_mul_2exp_si(alias.v, alias.v, -1);
    arb_sub(sum.v, sum.v, alias.v, c.wp);
    arb_add_error(sum.v, alias.v);

    // K!/m^K g(r)^m r^-K = exp(lgamma(K+1) - K log m + m log g(r) - K log r).
    real_ball scale;
    log_factorial(scale.v, k, c.wp);
    arb_log_fmpz(x.v, m.get(), c.wp);
    arb_mul_fmpz(x.v, x.v, k.get(), c.wp);
    arb_sub(scale.v, scale.v, x.v, c.wp);
    arb_mul_fmpz(x.v, c.log_g.v, m.get(), c.wp);
    arb_add(scale.v, scale.v, x.v, c.wp);
    arb_mul_fmpz(x.v, c.log_r.v, k.get(), c.wp);
    arb_sub(scale.v, scale.v, x.v, c.wp);
    arb_exp(scale.v, scale.v, c.wp);
    arb_mul(miss, sum.v, scale.v, c.wp);
    return true;
}

}  // namespace frequenza
