#include "exact/weighted_series.hpp"

#include <arb_poly.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "exact/log_gamma.hpp"
#include "exact/value_log_series.hpp"

namespace frequenza {

namespace {

// A vector of balls owned for a scope.
struct ball_vector {
    arb_ptr v;
    slong length;
    explicit ball_vector(slong n) : v(_arb_vec_init(n)), length(n) {}
    ~ball_vector() { _arb_vec_clear(v, length); }
    ball_vector(const ball_vector&) = delete;
    ball_vector& operator=(const ball_vector&) = delete;
};

// log2 of an upper bound of |x|; -inf for 0.
double log2_upper(const arb_t x) {
    mag_t m;
    mag_init(m);
    arb_get_mag(m, x);
    const double l = mag_is_zero(m) ? -HUGE_VAL : mag_is_inf(m) ? HUGE_VAL : mag_get_d_log2_approx(m) + 1e-9;
    mag_clear(m);
    return l;
}

// The values' sizes the series' choices and bounds take: q, the largest
// pK, and S_z, the sum over the values of (pK)^z, from the weights' exact
// power sum where it is kept. Then, as log(1 + |u|) <= |u| and every pK is
// at most q, the sum over the values of |u|(pK r) is at most
//   A(r) = S_z r^z e^(q r) / z!,
// times 1/(1 - q r/(z+1)) for at least Z (T(x) <= x^z / (z! (1 - x/(z+1)))
// below z + 1), which the sizes give at once for any number of values.
struct series_sizes {
    real_ball q, first;  // q and S_z, upper bounds where not exact
    bool closed = false; // S_z kept: A(r) stands for the per-value sums
};

void sizes_of(series_sizes& s, const weighted_event& e, std::uint64_t k) {
    const weighted_values& v = e.values;
    const slong wp = 64;
    real_ball ratio;
    arb_set_ui(ratio.v, k);
    arb_div_fmpz(ratio.v, ratio.v, v.total(), wp);  // K / W
    arb_mul_fmpz(s.q.v, ratio.v, v.weight(v.classes() - 1), wp);
    v.with_power_sums(static_cast<std::size_t>(e.z), wp, [&](const fmpz* sums) {
        s.closed = sums != nullptr;
        if (s.closed) {
            arb_pow_ui(s.first.v, ratio.v, e.z, wp);
            arb_mul_fmpz(s.first.v, s.first.v, sums + e.z, wp);
        }
    });
}

// An upper bound on A(r), or false where it does not stand (no S_z, or
// q r past (z+1)/2 for at least Z).
bool closed_bound(arb_t out, const weighted_event& e, const series_sizes& s, const arb_t r, slong wp) {
    if (!s.closed) return false;
    real_ball x, t;
    arb_mul(x.v, s.q.v, r, wp);
    if (e.event == occupancy_event::at_least &&
        !(2.0 * arf_get_d(arb_midref(x.v), ARF_RND_UP) < static_cast<double>(e.z) + 1.0)) {
        return false;
    }
    arb_exp(out, x.v, wp);
    arb_pow_ui(t.v, r, e.z, wp);
    arb_mul(out, out, t.v, wp);
    arb_mul(out, out, s.first.v, wp);
    arb_fac_ui(t.v, e.z, wp);
    arb_div(out, out, t.v, wp);
    if (e.event == occupancy_event::at_least) {
        arb_div_ui(t.v, x.v, e.z + 1, wp);
        arb_sub_ui(t.v, t.v, 1, wp);
        arb_neg(t.v, t.v);
        arb_div(out, out, t.v, wp);
    }
    return true;
}

// log H(r), the sum over the values of log(1 + |u|(pK r)), at most, in
// floating point: A(r) where it stands, else value by value.
double log_h_estimate(const weighted_event& e, std::uint64_t k, const series_sizes& s, double r) {
    real_ball rb, bound;
    arb_set_d(rb.v, r);
    if (closed_bound(bound.v, e, s, rb.v, 64)) return arf_get_d(arb_midref(bound.v), ARF_RND_UP);
    const weighted_values& v = e.values;
    double log_h = 0.0;
    for (std::size_t c = 0; c < v.classes(); ++c) {
        const double log_u = log_absolute_u(e, v.probability(c) * static_cast<double>(k) * r);
        log_h += static_cast<double>(v.count(c)) * (log_u > 30.0 ? log_u : std::log1p(std::exp(log_u)));
    }
    return log_h;
}

// The series' length for k draws at wp (series_terms), and the rho its
// bound takes: the least n of a few rho, or K + 1. 1 - u is bounded term
// by term by 1 + |u|, and a product by the product of the bounds.
slong series_length(const weighted_event& e, std::uint64_t k, const series_sizes& s, slong wp, double& rho) {
    double best = static_cast<double>(k) + 1.0;
    rho = 0.0;
    for (const double r : {1.1, 1.25, 1.5, 2.0, 3.0, 5.0, 10.0}) {
        const double n = std::ceil((log_h_estimate(e, k, s, r) + static_cast<double>(wp + 30) * M_LN2) / std::log(r)) + 1.0;
        if (n < best) {
            best = n;
            rho = r;
        }
    }
    return static_cast<slong>(best);
}

// Adds to sum the bound H(rho) / rho^n on G's terms from n on: log H(rho)
// is at most A(rho), or the sum over the classes of log(1 + |u|).
void add_length_bound(arb_t sum, const weighted_event& e, std::uint64_t k, const series_sizes& s, slong n,
                      double rho) {
    const weighted_values& v = e.values;
    const slong wp = 64;
    real_ball r, x, u, log_h;
    arb_set_d(r.v, rho);
    if (!closed_bound(log_h.v, e, s, r.v, wp)) {
        for (std::size_t c = 0; c < v.classes(); ++c) {
            v.probability(x.v, c, wp);
            arb_mul_ui(x.v, x.v, k, wp);
            arb_mul(x.v, x.v, r.v, wp);
            absolute_u(u.v, e, x.v, wp);
            arb_log1p(u.v, u.v, wp);
            arb_addmul_ui(log_h.v, u.v, v.count(c), wp);
        }
    }
    arb_log(r.v, r.v, wp);
    arb_submul_ui(log_h.v, r.v, static_cast<ulong>(n), wp);
    arb_exp(log_h.v, log_h.v, wp);
    mag_t bound;
    mag_init(bound);
    arb_get_mag(bound, log_h.v);
    arb_add_error_mag(sum, bound);
    mag_clear(bound);
}

// log2 of S_z = sum over the values of (pK)^z, in floating point.
double log2_first_sum(const weighted_event& e, std::uint64_t k, const series_sizes& s) {
    if (s.closed) return log2_upper(s.first.v);
    const weighted_values& v = e.values;
    const double z = static_cast<double>(e.z);
    double top = -HUGE_VAL;
    std::vector<double> logs(v.classes());
    for (std::size_t c = 0; c < v.classes(); ++c) {
        logs[c] = std::log2(static_cast<double>(v.count(c))) +
                  z * std::log2(v.probability(c) * static_cast<double>(k));
        top = std::max(top, logs[c]);
    }
    double sum = 0.0;
    for (const double l : logs) sum += std::exp2(l - top);
    return top + std::log2(sum);
}

// J: the first j >= z after which the terms' bound |b_i| S_z q^(i-z) is
// below 2^-(wp+30) for every i > j, or n - 1.
slong last_power_sum(arb_srcptr b, slong n, slong z, double log2_q, double log2_s, slong wp) {
    // later: the most, over i > j, of log2 |b_i| + (i - z) log2 q
    double later = -HUGE_VAL;
    std::vector<double> most(static_cast<std::size_t>(n) + 1, -HUGE_VAL);
    for (slong i = n - 1; i >= z; --i) {
        later = std::max(later, log2_upper(b + i) + static_cast<double>(i - z) * log2_q);
        most[static_cast<std::size_t>(i)] = later;
    }
    for (slong j = z; j + 1 < n; ++j) {
        if (most[static_cast<std::size_t>(j) + 1] + log2_s < -static_cast<double>(wp + 30)) return j;
    }
    return n - 1;
}

// S_j = sum over the values of (pK)^j for j from z to last into sums:
// the weights' exact power sums times (K/W)^j where those are kept (the
// same for every K and precision), else from each class's powers.
void power_sums(arb_ptr sums, const weighted_event& e, const arb_t ratio, slong z, slong last, slong wp) {
    const weighted_values& v = e.values;
    bool kept = false;
    v.with_power_sums(static_cast<std::size_t>(last), wp, [&](const fmpz* exact) {
        kept = exact != nullptr;
        if (!kept) return;
        real_ball scale;
        arb_pow_ui(scale.v, ratio, static_cast<ulong>(z), wp);
        for (slong j = z; j <= last; ++j) {
            if (j > z) arb_mul(scale.v, scale.v, ratio, wp);
            arb_mul_fmpz(sums + j, scale.v, exact + j, wp);
        }
    });
    if (kept) return;
    real_ball x, power;
    for (std::size_t c = 0; c < v.classes(); ++c) {
        arb_mul_fmpz(x.v, ratio, v.weight(c), wp);
        arb_pow_ui(power.v, x.v, static_cast<ulong>(z), wp);
        for (slong j = z; j <= last; ++j) {
            if (j > z) arb_mul(power.v, power.v, x.v, wp);
            arb_addmul_ui(sums + j, power.v, v.count(c), wp);
        }
    }
}

// g = exp(l) to n terms: by the recurrence n g_n = sum_k k l_k g_(n-k)
// where n is at most 4096, whose balls grow only as the terms' cancellation
// does; Newton's iteration past that, whose balls grow faster (10^6 values
// and K = 10^4 took 500 bits more than the cancellation's 100).
void exponential(arb_poly_t g, const arb_poly_t l, slong n, slong wp) {
    if (n > 4096) {
        arb_poly_exp_series(g, l, n, wp);
        return;
    }
    arb_poly_fit_length(g, n);
    _arb_poly_exp_series_basecase(g->coeffs, l->coeffs, l->length, n, wp);
    _arb_poly_set_length(g, n);
    _arb_poly_normalise(g);
}

}  // namespace

void weighted_by_series(arb_t hit, arb_t miss, const weighted_event& e, std::uint64_t k, slong wp) {
    const weighted_values& v = e.values;
    series_sizes sizes;
    sizes_of(sizes, e, k);
    double rho = 0.0;
    const slong n = std::min(series_length(e, k, sizes, wp, rho), static_cast<slong>(k) + 1);
    const slong z = static_cast<slong>(e.z);
    ball_series b, l, g;
    value_log_series(b.v, e, n, wp);

    // q, the largest pK, and the power sums S_j from j = z to J, the
    // first j past which what S_J q^(i-J) bounds of the later terms is
    // negligible (S_J taken as at most S_z q^(J-z) for the choice).
    real_ball q, ratio;
    arb_set_ui(ratio.v, k);
    arb_div_fmpz(ratio.v, ratio.v, v.total(), wp);  // K / W
    arb_mul_fmpz(q.v, ratio.v, v.weight(v.classes() - 1), wp);
    const double log2_q = log2_upper(q.v);
    const slong last = last_power_sum(b.v->coeffs, n, z, log2_q, log2_first_sum(e, k, sizes), wp);
    ball_vector sums(last + 1);
    power_sums(sums.v, e, ratio.v, z, last, wp);

    // L_j = b_j S_j to J; past it |b_i| S_J q^(i-J) around 0.
    arb_poly_fit_length(l.v, n);
    _arb_vec_zero(l.v->coeffs, n);
    for (slong j = z; j <= last; ++j) arb_mul(l.v->coeffs + j, b.v->coeffs + j, sums.v + j, wp);
    mag_t radius, q_upper, coefficient;
    mag_init(radius);
    mag_init(q_upper);
    mag_init(coefficient);
    arb_get_mag(radius, sums.v + last);
    arb_get_mag(q_upper, q.v);
    for (slong i = last + 1; i < n; ++i) {
        mag_mul(radius, radius, q_upper);
        arb_get_mag(coefficient, b.v->coeffs + i);
        mag_mul(coefficient, coefficient, radius);
        mag_set(arb_radref(l.v->coeffs + i), coefficient);
    }
    mag_clear(radius);
    mag_clear(q_upper);
    mag_clear(coefficient);
    _arb_poly_set_length(l.v, n);
    _arb_poly_normalise(l.v);
    exponential(g.v, l.v, n, wp);

    // sum_{l >= z} G_l K(K-1)...(K-l+1)/K^l, the terms from n on bounded
    real_ball falling, sum, kb;
    arb_set_ui(kb.v, k);
    arb_one(falling.v);
    const slong length = std::min(n, g.v->length);
    for (slong j = 1; j < length; ++j) {
        arb_mul_ui(falling.v, falling.v, k - static_cast<std::uint64_t>(j) + 1, wp);
        arb_div(falling.v, falling.v, kb.v, wp);
        if (j < z) continue;
        arb_addmul(sum.v, g.v->coeffs + j, falling.v, wp);
    }
    if (n <= static_cast<slong>(k)) add_length_bound(sum.v, e, k, sizes, n, rho);
    arb_neg(hit, sum.v);
    arb_add_ui(miss, sum.v, 1, wp);
}

std::uint64_t series_terms(const weighted_event& e, std::uint64_t k, slong wp) {
    series_sizes sizes;
    sizes_of(sizes, e, k);
    double rho = 0.0;
    return std::min(static_cast<std::uint64_t>(series_length(e, k, sizes, wp, rho)), k + 1);
}

double series_lost_bits(const weighted_event& e, std::uint64_t k) {
    // -sum log(1 - |u|) <= sum |u| / (1 - |u|(q)), the largest |u|; that
    // sum at most A(1), or value by value.
    series_sizes sizes;
    sizes_of(sizes, e, k);
    const double largest = log_absolute_u(e, arf_get_d(arb_midref(sizes.q.v), ARF_RND_UP));
    if (!(largest < std::log(0.9))) return HUGE_VAL;
    real_ball one, bound;
    arb_one(one.v);
    if (closed_bound(bound.v, e, sizes, one.v, 64)) {
        return arf_get_d(arb_midref(bound.v), ARF_RND_UP) / (1.0 - std::exp(largest)) / M_LN2;
    }
    const weighted_values& v = e.values;
    double lost = 0.0;
    for (std::size_t c = 0; c < v.classes(); ++c) {
        const double log_u = log_absolute_u(e, v.probability(c) * static_cast<double>(k));
        lost -= static_cast<double>(v.count(c)) * std::log1p(-std::exp(log_u));
    }
    return lost / M_LN2;
}

}  // namespace frequenza
