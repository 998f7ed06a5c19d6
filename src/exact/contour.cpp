#include "exact/contour.hpp"

#include <acb_dft.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "exact/term_window.hpp"

namespace frequenza {

namespace {

// Points on the circle at most: past this the aliases' bound is taken as it
// stands, and the enclosure is wider.
constexpr std::uint64_t max_points = std::uint64_t{1} << 22;

struct circle {
    occupancy_event event;
    std::uint64_t m, k, z;
    slong wp;
    real_ball r;
    real_ball log_r;
    real_ball log_g;      // log g(r)
    real_ball inverse;    // 1/(g(r) e^-r) for exactly Z, 1/g(r) for at least Z
    real_ball log_power;  // exactly Z: log(r^z / z!)
    term_window terms;    // at least Z: the terms r^j/j! that matter
};

// x = r e^it.
void circle_point(acb_t x, const circle& c, const acb_t t, slong wp) {
    acb_mul_onei(x, t);
    acb_exp(x, x, wp);
    acb_mul_arb(x, x, c.r.v, wp);
}

// Exactly Z: 1 - x^z e^-x / z! at x = r e^it, which is g(x) e^-x.
void exactly_factor(acb_t out, const circle& c, const acb_t t, const acb_t x, slong wp) {
    acb_mul_ui(out, t, c.z, wp);
    acb_mul_onei(out, out);
    acb_add_arb(out, out, c.log_power.v, wp);
    acb_sub(out, out, x, wp);
    acb_exp(out, out, wp);
    acb_sub_ui(out, out, 1, wp);
    acb_neg(out, out);
}

// Exactly Z: h(t) = (g(r e^it) / g(r))^m e^-iKt at a point t, as
// e^(m (x - r) - iKt) ((1 - w)/(1 - w(0)))^m, x = r e^it, w = x^z e^-x / z!.
void exactly_integrand_at(acb_t out, const circle& c, const acb_t t, slong wp) {
    complex_ball x, ratio, phase, shift;
    circle_point(x.v, c, t, wp);
    exactly_factor(ratio.v, c, t, x.v, wp);
    acb_mul_arb(ratio.v, ratio.v, c.inverse.v, wp);
    acb_pow_ui(ratio.v, ratio.v, c.m, wp);
    acb_mul_ui(phase.v, t, c.k, wp);
    acb_mul_onei(phase.v, phase.v);
    acb_sub_arb(shift.v, x.v, c.r.v, wp);
    acb_mul_ui(shift.v, shift.v, c.m, wp);
    acb_sub(phase.v, shift.v, phase.v, wp);
    acb_exp(phase.v, phase.v, wp);
    acb_mul(out, ratio.v, phase.v, wp);
}

// Exactly Z: sum_{|j| <= last} h(2 pi j/n) (h(-t) is h(t)'s conjugate),
// the n - 1 - 2 last points left out each below e^tail.
void exactly_point_sum(arb_t sum, const circle& c, std::uint64_t n, std::uint64_t last, double tail) {
    real_ball x;
    complex_ball t, value;
    arb_one(sum);
    for (std::uint64_t j = 1; j <= last; ++j) {
        arb_set_ui(x.v, 2 * j);
        arb_div_ui(x.v, x.v, n, c.wp);
        arb_const_pi(acb_realref(t.v), c.wp);
        arb_mul(acb_realref(t.v), acb_realref(t.v), x.v, c.wp);
        arb_zero(acb_imagref(t.v));
        exactly_integrand_at(value.v, c, t.v, c.wp);
        const bool opposite = 2 * j == n;  // t = pi is its own mirror image
        if (!opposite) arb_mul_2exp_si(acb_realref(value.v), acb_realref(value.v), 1);
        arb_add(sum, sum, acb_realref(value.v), c.wp);
    }
    const std::uint64_t skipped = n - 1 - 2 * last + (2 * last == n ? 1 : 0);
    if (skipped > 0) {
        arb_set_d(x.v, tail);
        arb_exp(x.v, x.v, 64);
        arb_mul_ui(x.v, x.v, skipped, 64);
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
    acb_dft(values, folded, length, wp);

    complex_ball ratio, phase;
    real_ball turn;
    arb_zero(sum);
    for (std::uint64_t j = 0; j <= n / 2; ++j) {
        acb_set(ratio.v, values + static_cast<slong>(j));
        arb_add_error(acb_realref(ratio.v), c.terms.others.v);
        arb_add_error(acb_imagref(ratio.v), c.terms.others.v);
        acb_mul_arb(ratio.v, ratio.v, c.inverse.v, wp);
        acb_pow_ui(ratio.v, ratio.v, c.m, wp);
        // e^(2 pi i jK/n), the conjugate of h's e^-iKt
        arb_set_ui(turn.v, 2 * ((j * c.k) % n));
        arb_div_ui(turn.v, turn.v, n, wp);
        arb_sin_cos_pi(acb_imagref(phase.v), acb_realref(phase.v), turn.v, wp);
        acb_mul(ratio.v, ratio.v, phase.v, wp);
        const bool single = j == 0 || 2 * j == n;
        if (!single) arb_mul_2exp_si(acb_realref(ratio.v), acb_realref(ratio.v), 1);
        arb_add(sum, sum, acb_realref(ratio.v), wp);
    }
    _acb_vec_clear(folded, length);
    _acb_vec_clear(values, length);
}

// An upper bound of the ball x as a double, +inf where x is not finite.
double upper_bound_of(const arb_t x) {
    if (!arb_is_finite(x)) return std::numeric_limits<double>::infinity();
    arf_t u;
    arf_init(u);
    arb_get_ubound_arf(u, x, 64);
    const double d = arf_get_d(u, ARF_RND_UP);
    arf_clear(u);
    return d;
}

// An upper bound on log|h| over [from, pi] in one evaluation, or +inf:
// |g(x)| <= e^(r cos t) + (e^r - g(r)) term by term (g's coefficients are
// those of e^x less some), which falls with t, so with G(r) = g(r) e^-r,
//   log|h(t)| <= m log((e^(-r (1 - cos from)) + 1 - G(r)) / G(r)).
// Sharp where g(r) is nearly e^r: few values at Z, or beyond Z.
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
    arb_mul_ui(bound.v, bound.v, c.m, wp);
    return upper_bound_of(bound.v);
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
// and sum_{j <= J} c_j r^j <= F(r e^-s) e^sJ, s > 0, each at its best s,
// where the mean count is J/m.
void alias_bound(arb_t alias, const circle& c, std::uint64_t n, slong wp) {
    arb_zero(alias);
    const double degree =
        c.event == occupancy_event::at_least ? static_cast<double>(c.m) * static_cast<double>(c.z - 1) : HUGE_VAL;
    for (const double side : {1.0, -1.0}) {
        const double bound_at = static_cast<double>(c.k) + side * static_cast<double>(n);
        if (bound_at <= 0.0 || bound_at > degree) continue;  // no coefficients there
        const double shifted = radius_for_mean(c.event, bound_at / static_cast<double>(c.m), c.z);
        real_ball rho, exponent, x;
        arb_set_d(rho.v, shifted);
        log_g_at(x.v, c, shifted, rho.v, wp);
        arb_sub(x.v, x.v, c.log_g.v, wp);  // log g(rho) - log g(r)
        arb_mul_ui(x.v, x.v, c.m, wp);
        // - J log(rho / r)
        arb_log(exponent.v, rho.v, wp);
        arb_sub(exponent.v, exponent.v, c.log_r.v, wp);
        arb_mul_ui(exponent.v, exponent.v, static_cast<ulong>(bound_at), wp);
        arb_sub(x.v, x.v, exponent.v, wp);
        arb_exp(x.v, x.v, wp);
        arb_add(alias, alias, x.v, wp);
    }
}

}  // namespace

void miss_by_contour(arb_t miss, occupancy_event event, std::uint64_t m, std::uint64_t k, std::uint64_t z, slong goal) {
    const saddle_point saddle = find_saddle_point(event, m, k, z);
    circle c{event, m, k, z, 0, {}, {}, {}, {}, {}, {}};
    const auto bits = [](std::uint64_t v) { return static_cast<slong>(64 - __builtin_clzll(v | 1)); };
    c.wp = goal + 40 + bits(m) + bits(k) + bits(z);
    arb_set_d(c.r.v, saddle.radius);
    arb_log(c.log_r.v, c.r.v, c.wp);
    if (event == occupancy_event::exactly) {
        real_ball x;
        log_factorial(c.log_power.v, z, c.wp);
        arb_mul_ui(x.v, c.log_r.v, z, c.wp);
        arb_sub(c.log_power.v, x.v, c.log_power.v, c.wp);
    } else {
        choose_term_window(c.terms, event, z, saddle.radius, c.r.v, c.wp);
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
    // Points: the coefficients c_j r^j fall like exp(-(j-K)^2 / 2V) near K,
    // so the aliases K +- n are negligible from about n = sqrt(2 V budget);
    // more where they fall slower (few values, a count capped near K/m).
    const slong tail_wp = 64 + bits(m) + bits(k) + bits(z);
    std::uint64_t n = static_cast<std::uint64_t>(std::ceil(1.25 * std::sqrt(2.0 * variance * budget))) + 16;
    if (event == occupancy_event::at_least) n = std::uint64_t{1} << (64 - __builtin_clzll(n - 1));  // the transform's
    real_ball alias, sum, x;
    for (;;) {
        alias_bound(alias.v, c, n, tail_wp);
        if (upper_bound_of(alias.v) <= std::exp(-budget) || n > max_points) break;
        n *= 2;
    }
    if (event == occupancy_event::at_least) {
        at_least_dft_sum(sum.v, c, n);
    } else {
        // Angles past the cut are left out where the falling bound allows;
        // else every point is evaluated.
        const double cut = 1.5 * std::sqrt(2.0 * budget / variance);
        const double tail = cut < 3.0 ? falling_tail_bound(c, cut, tail_wp) : 0.0;
        std::uint64_t last = n / 2;
        if (cut < 3.0 && tail <= -budget) {
            last = std::min<std::uint64_t>(last,
                                           static_cast<std::uint64_t>(cut * static_cast<double>(n) / (2.0 * M_PI)) + 1);
        }
        exactly_point_sum(sum.v, c, n, last, tail);
    }
    arb_div_ui(sum.v, sum.v, n, c.wp);

    // average - [0, alias] = (average - alias/2) +- alias/2
    arb_mul_2exp_si(alias.v, alias.v, -1);
    arb_sub(sum.v, sum.v, alias.v, c.wp);
    arb_add_error(sum.v, alias.v);

    // K!/m^K g(r)^m r^-K = exp(lgamma(K+1) - K log m + m log g(r) - K log r).
    real_ball scale;
    log_factorial(scale.v, k, c.wp);
    arb_log_ui(x.v, m, c.wp);
    arb_mul_ui(x.v, x.v, k, c.wp);
    arb_sub(scale.v, scale.v, x.v, c.wp);
    arb_mul_ui(x.v, c.log_g.v, m, c.wp);
    arb_add(scale.v, scale.v, x.v, c.wp);
    arb_mul_ui(x.v, c.log_r.v, k, c.wp);
    arb_sub(scale.v, scale.v, x.v, c.wp);
    arb_exp(scale.v, scale.v, c.wp);
    arb_mul(miss, sum.v, scale.v, c.wp);
}

}  // namespace frequenza
