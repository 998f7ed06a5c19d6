#include "exact/expected_wait.hpp"

#include <arb_poly.h>
#include <flint/fmpq_poly.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "exact/ball.hpp"
#include "exact/decimal_text.hpp"
#include "exact/log_gamma.hpp"
#include "exact/occupancy.hpp"

namespace frequenza {

namespace {

constexpr slong first_goal = 64;
constexpr slong last_goal = 4096;
// The most draws to the pigeonhole whose exact value is made.
constexpr std::uint64_t max_exact_draws = 256;

// Taylor terms a piece takes, and the pieces at most in all.
constexpr slong taylor_terms = 32;
constexpr int max_pieces = 4096;

struct wait_question {
    const whole_number& m;
    std::uint64_t z;
    arb_t scale;    // s = scale u
    arb_ptr terms;  // 1/j! for j < z: e(s)'s coefficients
};

// P(Poisson(s) >= z) at a point s below z: e^-s s^z/z! times the sum of
// the ratios s/(z+1), s/(z+2), ..., until a term is below 2^-wp of the
// sum, the rest within the next term's geometric series.
void poisson_upper_tail_at(arb_t out, const wait_question& w, const arb_t s, slong wp) {
    real_ball term, sum, q;
    arb_log(term.v, s, wp);
    arb_mul_ui(term.v, term.v, w.z, wp);
    arb_sub(term.v, term.v, s, wp);
    arb_exp(term.v, term.v, wp);
    arb_mul(term.v, term.v, w.terms + w.z - 1, wp);  // s^z e^-s / z!
    arb_div_ui(term.v, term.v, w.z, wp);
    arb_set(sum.v, term.v);
    for (std::uint64_t j = w.z + 1;; ++j) {
        arb_mul(term.v, term.v, s, wp);
        arb_div_ui(term.v, term.v, j, wp);
        arb_add(sum.v, sum.v, term.v, wp);
        if (negligible_beside(term.v, sum.v, wp) || j > w.z + 100000) {
            arb_div_ui(q.v, s, j + 1, wp);  // every later ratio is smaller
            arb_sub_ui(out, q.v, 1, wp);
            arb_neg(out, out);
            arb_div(q.v, q.v, out, wp);
            arb_mul(q.v, q.v, term.v, wp);
            arb_add_error(sum.v, q.v);
            break;
        }
    }
    arb_swap(out, sum.v);
}

// P(Poisson(s) >= z) over the ball s (below z): at its two ends, since it
// rises with s, so that the ball's width costs nothing but P's own change.
void poisson_upper_tail(arb_t out, const wait_question& w, const arb_t s, slong wp) {
    if (arb_is_exact(s)) {
        poisson_upper_tail_at(out, w, s, wp);
        return;
    }
    real_ball end, high;
    arf_t bound;
    arf_init(bound);
    arb_get_lbound_arf(bound, s, wp);
    arb_set_arf(end.v, bound);
    if (arf_sgn(bound) <= 0) {
        arb_zero(out);
    } else {
        poisson_upper_tail_at(out, w, end.v, wp);
    }
    arb_get_ubound_arf(bound, s, wp);
    arb_set_arf(end.v, bound);
    poisson_upper_tail_at(high.v, w, end.v, wp);
    arb_union(out, out, high.v, wp);
    arf_clear(bound);
}

// The first count terms of the Taylor series of log Q(s) in t, s = scale
// (at + t), at a point or a ball (then each coefficient encloses those at
// every point of it). Where Q is near 1 (s below z - 1, the bell of many
// values), log1p(-P(z, s)), P the regularized lower gamma function, whose
// series Arb takes from its derivative, a product with no difference in
// it: neither m nor the ball's width then costs bits. Past that, where P
// is near 1 and 1 - P would lose the bits by which Q is small, -s + log
// e(s), e's coefficients shifted to s0.
void log_q_series(arb_ptr out, const wait_question& w, const arb_t at, double at_least, slong count, slong wp) {
    arb_ptr x = _arb_vec_init(2);
    arb_mul(x, at, w.scale, wp);  // s = scale (at + t)
    arb_set(x + 1, w.scale);
    if (at_least < static_cast<double>(w.z) - 1.0) {
        // -P(z, s0 + v): its value at s0, and past it the integral of the
        // Poisson probability of z - 1, p(s) = s^(z-1) e^-s / (z-1)!: with
        // v = scale t, the series of (s0 + v)^(z-1) times e^-(s0 + v).
        arb_ptr series = _arb_vec_init(count);
        arb_ptr rising = _arb_vec_init(count);
        arb_ptr falling = _arb_vec_init(count);
        const slong z = static_cast<slong>(w.z);
        const slong width = std::min(z, count);
        arb_t power;
        arb_init(power);
        arb_one(power);
        for (slong j = 0; j < width; ++j) {  // C(z-1, j) s0^(z-1-j) scale^j / (z-1)!
            arb_pow_ui(rising + j, x, static_cast<ulong>(z - 1 - j), wp);
            arb_mul(rising + j, rising + j, w.terms + z - 1 - j, wp);
            arb_mul(rising + j, rising + j, w.terms + j, wp);
            arb_mul(rising + j, rising + j, power, wp);
            arb_mul(power, power, w.scale, wp);
        }
        arb_clear(power);
        arb_neg(falling, x);
        arb_exp(falling, falling, wp);  // e^-s0 (-scale)^k / k!
        for (slong k = 1; k < count; ++k) {
            arb_mul(falling + k, falling + k - 1, w.scale, wp);
            arb_div_si(falling + k, falling + k, -k, wp);
        }
        _arb_poly_mullow(series, rising, width, falling, count, count, wp);
        _arb_vec_scalar_mul(series, series, count, w.scale, wp);  // d/dt = scale p(s)
        _arb_poly_integral(rising, series, count, wp);  // in t, from 0
        poisson_upper_tail(rising, w, x, wp);
        _arb_vec_neg(rising, rising, count);
        _arb_poly_log1p_series(out, rising, count, count, wp);
        _arb_vec_clear(series, count);
        _arb_vec_clear(rising, count);
        _arb_vec_clear(falling, count);
    } else {
        // e's k-th derivative is the truncated exponential of z - k terms:
        // the k-th coefficient of e(s0 + v) is e_(z-1-k)(s0)/k!, all of them
        // from the prefix sums of s0^j/j!.
        const slong z = static_cast<slong>(w.z);
        const slong width = std::min(z, count);
        arb_ptr e = _arb_vec_init(count);
        real_ball term, sum;
        arb_one(term.v);
        for (slong j = 0; j < z; ++j) {
            if (j > 0) {
                arb_mul(term.v, term.v, x, wp);
                arb_div_ui(term.v, term.v, static_cast<ulong>(j), wp);
            }
            arb_add(sum.v, sum.v, term.v, wp);
            const slong k = z - 1 - j;  // sum holds e_j(s0), the k-th derivative's
            if (k < width) arb_mul(e + k, sum.v, w.terms + k, wp);
        }
        arb_t power;
        arb_init(power);
        arb_one(power);
        for (slong k = 1; k < width; ++k) {  // in t: v = scale t
            arb_mul(power, power, w.scale, wp);
            arb_mul(e + k, e + k, power, wp);
        }
        arb_clear(power);
        _arb_poly_log_series(out, e, width, count, wp);
        arb_sub(out, out, x, wp);
        if (count > 1) arb_sub(out + 1, out + 1, x + 1, wp);
        _arb_vec_clear(e, count);
    }
    _arb_vec_clear(x, 2);
}

// The first count terms of the Taylor series of Q(scale u)^m at u = at:
// exp(m log Q). at_least: the least u the point or ball reaches, in
// floating point, which chooses log Q's form.
void integrand_series(arb_ptr out, const wait_question& w, const arb_t at, double at_least, slong count, slong wp) {
    arb_ptr series = _arb_vec_init(count);
    log_q_series(series, w, at, at_least * arf_get_d(arb_midref(w.scale), ARF_RND_DOWN), count, wp);
    _arb_vec_scalar_mul_fmpz(series, series, count, w.m.get(), wp);
    _arb_poly_exp_series(out, series, count, count, wp);
    _arb_vec_clear(series, count);
}

// The integral of Q(scale u)^m over [from, to] by Taylor models: on each
// piece of centre c and half-width h, the series at c to degree n-1
// integrated exactly, the rest within the n-th coefficient over the whole
// piece times 2 h^(n+1)/(n+1); a piece whose rest passes its share of
// 2^-(goal+8) is halved. Real arithmetic only: no bound on complex
// ellipses, where Q^m of a large m is huge.
void integrate(arb_t out, const wait_question& w, double from, double to, slong goal, slong wp) {
    arb_zero(out);
    const slong n = taylor_terms;
    arb_ptr series = _arb_vec_init(n + 1);
    real_ball centre, half, piece, power, term, rest;
    struct span {
        double from, to;
    };
    std::vector<span> spans;
    const int start = static_cast<int>(std::ceil(to - from)) * 2 + 1;
    for (int i = 0; i < start; ++i) {
        spans.push_back({from + (to - from) * i / start, from + (to - from) * (i + 1) / start});
    }
    const double share = std::ldexp(1.0, static_cast<int>(-(goal + 8))) / (to - from);
    int pieces = 0;
    while (!spans.empty()) {
        const span sp = spans.back();
        spans.pop_back();
        // the piece exactly [from, to]: its centre and half-width in balls of
        // radius 0, so that the pieces tile the span without a gap
        const double h = (sp.to - sp.from) / 2.0;
        arb_set_d(centre.v, sp.from);
        arb_set_d(half.v, sp.to);
        arb_add(piece.v, half.v, centre.v, wp);
        arb_sub(half.v, half.v, centre.v, wp);
        arb_mul_2exp_si(half.v, half.v, -1);
        arb_mul_2exp_si(centre.v, piece.v, -1);
        // the rest: the n-th coefficient over the piece, times 2 h^(n+1)/(n+1)
        arb_set(piece.v, centre.v);
        arb_add_error(piece.v, half.v);
        integrand_series(series, w, piece.v, sp.from, n + 1, wp);
        arb_pow_ui(power.v, half.v, static_cast<ulong>(n + 1), wp);
        arb_mul(rest.v, series + n, power.v, wp);
        arb_mul_2exp_si(rest.v, rest.v, 1);
        arb_div_ui(rest.v, rest.v, static_cast<ulong>(n + 1), wp);
        mag_t bound;
        mag_init(bound);
        arb_get_mag(bound, rest.v);
        const bool small = mag_cmp_2exp_si(bound, 0) < 0 && mag_get_d(bound) <= share * (sp.to - sp.from);
        const double middle = sp.from + h;  // any point inside splits it
        if (!small && middle > sp.from && middle < sp.to && pieces + static_cast<int>(spans.size()) < max_pieces) {
            spans.push_back({sp.from, middle});
            spans.push_back({middle, sp.to});
            mag_clear(bound);
            continue;
        }
        ++pieces;
        // the series at the centre, its even terms integrated: 2 a_k h^(k+1)/(k+1)
        integrand_series(series, w, centre.v, sp.from, n, wp);
        for (slong k = 0; k < n; k += 2) {
            arb_pow_ui(power.v, half.v, static_cast<ulong>(k + 1), wp);
            arb_mul(term.v, series + k, power.v, wp);
            arb_mul_2exp_si(term.v, term.v, 1);
            arb_div_ui(term.v, term.v, static_cast<ulong>(k + 1), wp);
            arb_add(out, out, term.v, wp);
        }
        arb_add_error_mag(out, bound);
        mag_clear(bound);
    }
    _arb_vec_clear(series, n + 1);
}

// -m log Q(s) in floating point, from the upper tail summed from z where s
// is below z, else 1 minus the lower sum.
double minus_log_power(double m, double z, double s) {
    double tail = 0.0;
    if (s < z) {
        double term = std::exp(z * std::log(s) - s - log_gamma(z + 1.0));
        for (double j = z; term > 0x1p-60 * tail && j < z + 1e6; j += 1.0) {
            tail += term;
            term *= s / (j + 1.0);
        }
        return -m * std::log1p(-tail);
    }
    double term = std::exp(-s);
    double lower = 0.0;
    for (double j = 0.0; j < z; j += 1.0) {
        lower += term;
        term *= s / (j + 1.0);
    }
    return -m * std::log(lower);
}

// Encloses E T at goal bits: m scale (the integral over [0, U]) + m (the rest).
void enclose_wait(arb_t out, const whole_number& m, std::uint64_t z, slong goal) {
    const slong wp = goal + 64 + static_cast<slong>(m.bits()) + 64 - __builtin_clzll(z);
    const double md = m.to_double();
    const double zd = static_cast<double>(z);
    const double scale = std::exp((log_gamma(zd + 1.0) - std::log(md)) / zd);
    // U where -m log Q passes the goal's bits and the integral's own size
    const double budget = static_cast<double>(goal + 16) * M_LN2 + std::log(md * scale + 1.0);
    double upper = 1.0;
    while (minus_log_power(md, zd, scale * upper) < budget && upper < 1e6) upper *= 1.25;

    wait_question w{m, z, {}, _arb_vec_init(static_cast<slong>(z))};
    arb_init(w.scale);
    arb_set_d(w.scale, scale);
    arb_one(w.terms);
    for (std::uint64_t j = 1; j < z; ++j) arb_div_ui(w.terms + j, w.terms + j - 1, j, wp);
    integrate(out, w, 0.0, upper, goal, wp);
    arb_mul(out, out, w.scale, wp);

    // The rest past s0 = scale U: at most Q(s0)^(m+1) / (m p(s0)).
    real_ball rest, x, s0;
    arb_set_d(s0.v, upper);
    arb_mul(s0.v, s0.v, w.scale, wp);  // exactly where the integral ends
    real_ball end;
    arb_set_d(end.v, upper);
    log_q_series(rest.v, w, end.v, scale * upper, 1, wp);  // log Q(s0)
    const whole_number more = m + 1;
    arb_mul_fmpz(rest.v, rest.v, more.get(), wp);
    // - log p(s0) = s0 - (z-1) log s0 + log (z-1)!
    arb_log(x.v, s0.v, wp);
    arb_mul_ui(x.v, x.v, z - 1, wp);
    arb_sub(rest.v, rest.v, x.v, wp);
    arb_add(rest.v, rest.v, s0.v, wp);
    log_factorial(x.v, z - 1, wp);
    arb_add(rest.v, rest.v, x.v, wp);
    arb_exp(rest.v, rest.v, wp);
    arb_div_fmpz(rest.v, rest.v, m.get(), wp);
    arb_add_error(out, rest.v);
    arb_mul_fmpz(out, out, m.get(), wp);
    arb_clear(w.scale);
    _arb_vec_clear(w.terms, static_cast<slong>(z));
}

// E T exactly, sum over K of K!/m^K [x^K] e(x)^m, where m (z-1) is small.
void exact_wait(fmpq_t out, std::uint64_t m, std::uint64_t z) {
    fmpq_poly_t e, power;
    fmpq_poly_init(e);
    fmpq_poly_init(power);
    fmpz_t factorial, m_power;
    fmpz_init_set_ui(factorial, 1);
    fmpz_init_set_ui(m_power, 1);
    fmpq_t c;
    fmpq_init(c);
    for (std::uint64_t j = 0; j < z; ++j) {
        if (j > 0) fmpz_mul_ui(factorial, factorial, j);
        fmpq_one(c);
        fmpq_div_fmpz(c, c, factorial);  // 1/j!
        fmpq_poly_set_coeff_fmpq(e, static_cast<slong>(j), c);
    }
    fmpq_poly_pow(power, e, m);
    fmpq_zero(out);
    fmpz_one(factorial);
    for (std::uint64_t k = 0; k <= m * (z - 1); ++k) {
        if (k > 0) {
            fmpz_mul_ui(factorial, factorial, k);
            fmpz_mul_ui(m_power, m_power, m);
        }
        fmpq_poly_get_coeff_fmpq(c, power, static_cast<slong>(k));
        fmpq_mul_fmpz(c, c, factorial);
        fmpq_div_fmpz(c, c, m_power);
        fmpq_add(out, out, c);
    }
    fmpq_clear(c);
    fmpz_clear(factorial);
    fmpz_clear(m_power);
    fmpq_poly_clear(e);
    fmpq_poly_clear(power);
}

wait_result known(const whole_number& value) {
    wait_result result;
    result.text = result.token = value.text();
    return result;
}

// The bounds Z <= E T <= m (Z-1) + 1, where nothing closer is proven.
wait_result bounds(const whole_number& m, const whole_number& z) {
    wait_result result;
    result.proven = false;
    const whole_number most = m * (z - 1) + 1;
    result.text = "tra " + z.text() + " e " + most.text();
    result.token = "[" + z.text() + "," + most.text() + "]";
    return result;
}

}  // namespace

wait_result expected_wait(const whole_number& n, const whole_number& z) {
    const occupancy_question q = occupancy_question_for(n, 1, z);
    const whole_number one = 1;
    if (z <= one) return known(one);
    if (q.values == one) return known(z);
    if (!z.fits_uint64() || z.to_uint64() > max_wait_run) return bounds(q.values, z);
    const std::uint64_t run = z.to_uint64();
    real_ball wait;
    const whole_number draws = q.values * (z - one);
    const bool exact_at_hand = draws <= whole_number::of_unsigned(max_exact_draws);
    for (slong goal = first_goal; goal <= last_goal; goal *= 2) {
        enclose_wait(wait.v, q.values, run, goal);
        if (const std::optional<decimal> digits = round_decimal(wait.v, rounding::nearest)) {
            wait_result result;
            result.text = result.token = count_text(*digits);
            return result;
        }
        // Undecided past 128 bits: a value halfway between two 17-digit
        // numbers, or within 2^-128 of one, which the exact value decides
        // where it is at hand.
        if (exact_at_hand && goal >= 128) {
            fmpq_t exact;
            fmpq_init(exact);
            exact_wait(exact, q.values.to_uint64(), run);
            const std::optional<decimal> digits = round_exact(exact);
            fmpq_clear(exact);
            if (digits) {
                wait_result result;
                result.text = result.token = count_text(*digits);
                return result;
            }
        }
        // An enclosure far short of its goal (its pieces at their limit)
        // gains nothing from more bits.
        if (arb_rel_accuracy_bits(wait.v) < goal / 2) break;
    }
    wait_result result;
    result.proven = false;
    const std::optional<decimal> low = round_decimal(wait.v, rounding::down);
    const std::optional<decimal> high = round_decimal(wait.v, rounding::up);
    if (!low || !high) return bounds(q.values, z);
    result.text = "tra " + count_text(*low) + " e " + count_text(*high);
    result.token = "[" + count_text(*low) + "," + count_text(*high) + "]";
    return result;
}

}  // namespace frequenza
