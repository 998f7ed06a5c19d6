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

// The values as the integral takes them: classes of count values, each
// drawn with probability weight / total (one class of m values of weight 1
// for m equal ones).
struct wait_values {
    std::vector<whole_number> counts, weights;
    whole_number total;
    whole_number values;  // m, the counts' sum
};

// The integral of prod_c Q(p_c x)^(n_c) over x = unit u > 0: each class's
// s = scale u, scale = p unit.
struct wait_question {
    const wait_values& v;
    std::uint64_t z;
    double unit;
    arb_ptr scales;                      // each class's, as balls
    std::vector<double> scale_estimates;  // and in floating point
    arb_ptr terms;                       // 1/j! for j < z: e(s)'s coefficients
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
void log_q_series(arb_ptr out, const wait_question& w, const arb_t scale, const arb_t at, double at_least, slong count,
                  slong wp) {
    arb_ptr x = _arb_vec_init(2);
    arb_mul(x, at, scale, wp);  // s = scale (at + t)
    arb_set(x + 1, scale);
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
            arb_mul(power, power, scale, wp);
        }
        arb_clear(power);
        arb_neg(falling, x);
        arb_exp(falling, falling, wp);  // e^-s0 (-scale)^k / k!
        for (slong k = 1; k < count; ++k) {
            arb_mul(falling + k, falling + k - 1, scale, wp);
            arb_div_si(falling + k, falling + k, -k, wp);
        }
        _arb_poly_mullow(series, rising, width, falling, count, count, wp);
        _arb_vec_scalar_mul(series, series, count, scale, wp);  // d/dt = scale p(s)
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
            arb_mul(power, power, scale, wp);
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

// The first count terms of the Taylor series of prod_c Q(scale_c u)^(n_c)
// at u = at: exp(sum_c n_c log Q). at_least: the least u the point or ball
// reaches, in floating point, which chooses each log Q's form.
void integrand_series(arb_ptr out, const wait_question& w, const arb_t at, double at_least, slong count, slong wp) {
    arb_ptr sum = _arb_vec_init(count);
    arb_ptr series = _arb_vec_init(count);
    for (std::size_t c = 0; c < w.v.counts.size(); ++c) {
        arb_srcptr scale = w.scales + c;
        log_q_series(series, w, scale, at, at_least * w.scale_estimates[c], count, wp);
        if (c == 0) {
            _arb_vec_scalar_mul_fmpz(sum, series, count, w.v.counts[c].get(), wp);
        } else {
            _arb_vec_scalar_mul_fmpz(series, series, count, w.v.counts[c].get(), wp);
            _arb_vec_add(sum, sum, series, count, wp);
        }
    }
    _arb_poly_exp_series(out, sum, count, count, wp);
    _arb_vec_clear(series, count);
    _arb_vec_clear(sum, count);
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

// -log Q(s) in floating point, from the upper tail summed from z where s
// is below z, else from the lower sum in logs: s - log of e^s Q(s), the
// terms s^j/j! for j < z from the last, the largest, down by j/s, so that
// no e^-s underflows (s past 745; U was once taken where it did, and the
// rest past it was the whole error).
double minus_log_q(double z, double s) {
    double tail = 0.0;
    if (s < z) {
        double term = std::exp(z * std::log(s) - s - log_gamma(z + 1.0));
        for (double j = z; term > 0x1p-60 * tail && j < z + 1e6; j += 1.0) {
            tail += term;
            term *= s / (j + 1.0);
        }
        return -std::log1p(-tail);
    }
    double term = 1.0;  // s^j/j! over s^(z-1)/(z-1)!, from j = z - 1 down
    double lower = 0.0;
    for (double j = z - 1.0; j >= 0.0 && term > 0x1p-60 * lower; j -= 1.0) {
        lower += term;
        term *= j / s;
    }
    return s - (z - 1.0) * std::log(s) + log_gamma(z) - std::log(lower);
}

// -log of the integrand at u in floating point: sum_c -n_c log Q(scale_c u).
double minus_log_integrand(const wait_question& w, double u) {
    double sum = 0.0;
    for (std::size_t c = 0; c < w.v.counts.size(); ++c) {
        sum += w.v.counts[c].to_double() * minus_log_q(static_cast<double>(w.z), w.scale_estimates[c] * u);
    }
    return sum;
}

// The unit of u in floating point, where the integrand falls from 1: the x
// at which the expected number of values drawn Z times, sum_c n_c (p_c
// x)^Z / Z!, is 1 ((Z!/m)^(1/Z) m for m equal values).
double unit_of(const wait_values& v, std::uint64_t z) {
    const double zd = static_cast<double>(z);
    const double log_total = std::log(v.total.to_double());
    double largest = -HUGE_VAL;  // log n_c + Z log p_c, summed as its largest times the rest
    std::vector<double> logs;
    for (std::size_t c = 0; c < v.counts.size(); ++c) {
        logs.push_back(std::log(v.counts[c].to_double()) + zd * (std::log(v.weights[c].to_double()) - log_total));
        largest = std::max(largest, logs.back());
    }
    double rest = 0.0;
    for (const double l : logs) rest += std::exp(l - largest);
    return std::exp((log_gamma(zd + 1.0) - largest - std::log(rest)) / zd);
}

// Encloses E T at goal bits: unit (the integral over [0, U] + the rest).
void enclose_wait(arb_t out, const wait_values& v, std::uint64_t z, slong goal) {
    const slong wp =
        goal + 64 + static_cast<slong>(std::max(v.values.bits(), v.total.bits())) + 64 - __builtin_clzll(z);
    const auto classes = static_cast<slong>(v.counts.size());
    wait_question w{v, z, unit_of(v, z), _arb_vec_init(classes), {}, _arb_vec_init(static_cast<slong>(z))};
    real_ball unit;
    arb_set_d(unit.v, w.unit);
    for (slong c = 0; c < classes; ++c) {  // scale = (weight / total) unit
        arb_mul_fmpz(w.scales + c, unit.v, v.weights[static_cast<std::size_t>(c)].get(), wp);
        arb_div_fmpz(w.scales + c, w.scales + c, v.total.get(), wp);
        w.scale_estimates.push_back(arf_get_d(arb_midref(w.scales + c), ARF_RND_DOWN));
    }
    arb_one(w.terms);
    for (std::uint64_t j = 1; j < z; ++j) arb_div_ui(w.terms + j, w.terms + j - 1, j, wp);
    // U where the integrand's -log passes the goal's bits and the integral's own size
    const double budget = static_cast<double>(goal + 16) * M_LN2 + std::log(w.unit + 1.0);
    double upper = 1.0;
    while (minus_log_integrand(w, upper) < budget && upper < 1e6) upper *= 1.25;
    integrate(out, w, 0.0, upper, goal, wp);

    // The rest past U: the integrand is log-concave (each Q is the survival
    // function of a Gamma(Z) time, whose density is log-concave), so past U
    // it is at most its value at U times e^(f'(U)(u - U)), f its log: the
    // rest is at most e^f(U) / -f'(U), -f'(U) = sum_c n_c scale_c p(s_c) /
    // Q(s_c), s_c = scale_c U, p the Poisson probability of Z - 1.
    real_ball log_value, slope, log_q, x, s;
    real_ball end;
    arb_set_d(end.v, upper);
    for (slong c = 0; c < classes; ++c) {
        const whole_number& count = v.counts[static_cast<std::size_t>(c)];
        log_q_series(log_q.v, w, w.scales + c, end.v, upper * w.scale_estimates[static_cast<std::size_t>(c)], 1, wp);
        arb_addmul_fmpz(log_value.v, log_q.v, count.get(), wp);
        // log p(s) - log Q(s) = (z-1) log s - s - log (z-1)! - log Q(s)
        arb_mul(s.v, w.scales + c, end.v, wp);  // exactly where the integral ends
        arb_log(x.v, s.v, wp);
        arb_mul_ui(x.v, x.v, z - 1, wp);
        arb_sub(x.v, x.v, s.v, wp);
        arb_sub(x.v, x.v, log_q.v, wp);
        arb_exp(x.v, x.v, wp);
        arb_mul(x.v, x.v, w.terms + z - 1, wp);  // times 1/(z-1)!
        arb_mul(x.v, x.v, w.scales + c, wp);
        arb_addmul_fmpz(slope.v, x.v, count.get(), wp);
    }
    arb_exp(log_value.v, log_value.v, wp);
    arb_div(log_value.v, log_value.v, slope.v, wp);
    arb_add_error(out, log_value.v);
    arb_mul(out, out, unit.v, wp);
    _arb_vec_clear(w.scales, classes);
    _arb_vec_clear(w.terms, static_cast<slong>(z));
}

// E T exactly, sum over K of K! [x^K] prod_c e(p_c x)^(n_c), where m (z-1)
// is small.
void exact_wait(fmpq_t out, const wait_values& v, std::uint64_t z) {
    fmpq_poly_t product, e, power;
    fmpq_poly_init(product);
    fmpq_poly_init(e);
    fmpq_poly_init(power);
    fmpq_poly_one(product);
    fmpz_t factorial;
    fmpz_init(factorial);
    fmpq_t c, p;
    fmpq_init(c);
    fmpq_init(p);
    for (std::size_t i = 0; i < v.counts.size(); ++i) {
        fmpq_set_fmpz_frac(p, v.weights[i].get(), v.total.get());
        fmpq_poly_zero(e);
        fmpq_one(c);
        fmpz_one(factorial);
        for (std::uint64_t j = 0; j < z; ++j) {  // (p x)^j / j!
            if (j > 0) {
                fmpz_mul_ui(factorial, factorial, j);
                fmpq_mul(c, c, p);
            }
            fmpq_t term;
            fmpq_init(term);
            fmpq_div_fmpz(term, c, factorial);
            fmpq_poly_set_coeff_fmpq(e, static_cast<slong>(j), term);
            fmpq_clear(term);
        }
        fmpq_poly_pow(power, e, v.counts[i].to_uint64());
        fmpq_poly_mul(product, product, power);
    }
    fmpq_zero(out);
    fmpz_one(factorial);
    const std::uint64_t most = v.values.to_uint64() * (z - 1);
    for (std::uint64_t k = 0; k <= most; ++k) {
        if (k > 0) fmpz_mul_ui(factorial, factorial, k);
        fmpq_poly_get_coeff_fmpq(c, product, static_cast<slong>(k));
        fmpq_mul_fmpz(c, c, factorial);
        fmpq_add(out, out, c);
    }
    fmpq_clear(c);
    fmpq_clear(p);
    fmpz_clear(factorial);
    fmpq_poly_clear(product);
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

// E T for at least two values and 2 <= z <= max_wait_run.
wait_result wait_of(const wait_values& v, std::uint64_t z) {
    real_ball wait;
    const whole_number draws = v.values * whole_number::of_unsigned(z - 1);
    const bool exact_at_hand = draws <= whole_number::of_unsigned(max_exact_draws);
    for (slong goal = first_goal; goal <= last_goal; goal *= 2) {
        enclose_wait(wait.v, v, z, goal);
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
            exact_wait(exact, v, z);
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
    const std::optional<decimal> low = round_decimal(wait.v, rounding::down);
    const std::optional<decimal> high = round_decimal(wait.v, rounding::up);
    if (!low || !high) return bounds(v.values, whole_number::of_unsigned(z));
    wait_result result;
    result.proven = false;
    result.text = "tra " + count_text(*low) + " e " + count_text(*high);
    result.token = "[" + count_text(*low) + "," + count_text(*high) + "]";
    return result;
}

// The known waits of m values (1 for Z <= 1, Z for one value) and the
// bounds past max_wait_run; else null.
std::optional<wait_result> known_wait(const whole_number& m, const whole_number& z) {
    const whole_number one = 1;
    if (z <= one) return known(one);
    if (m == one) return known(z);
    if (!z.fits_uint64() || z.to_uint64() > max_wait_run) return bounds(m, z);
    return std::nullopt;
}

}  // namespace

wait_result expected_wait(const whole_number& n, const whole_number& z) {
    const occupancy_question q = occupancy_question_for(n, 1, z);
    if (const std::optional<wait_result> known = known_wait(q.values, z)) return *known;
    return wait_of({{q.values}, {1}, q.values, q.values}, z.to_uint64());
}

wait_result weighted_expected_wait(const weighted_values& v, const whole_number& z) {
    const whole_number m = whole_number::of_unsigned(v.values());
    if (v.equal()) return expected_wait(m, z);
    if (const std::optional<wait_result> known = known_wait(m, z)) return *known;
    wait_values classes;
    for (std::size_t c = 0; c < v.classes(); ++c) {
        classes.counts.push_back(whole_number::of_unsigned(v.count(c)));
        whole_number weight;
        fmpz_set(weight.get(), v.weight(c));
        classes.weights.push_back(std::move(weight));
    }
    fmpz_set(classes.total.get(), v.total());
    classes.values = m;
    return wait_of(classes, z.to_uint64());
}

}  // namespace frequenza
