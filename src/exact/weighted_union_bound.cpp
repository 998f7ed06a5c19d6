#include "exact/weighted_union_bound.hpp"

#include <cmath>

namespace frequenza {

namespace {

// Terms of a binomial tail summed at most.
constexpr std::uint64_t max_terms = 1000000;

// out = P(Bin(n, q) = z), z <= n.
void binomial_at(arb_t out, std::uint64_t n, const arb_t q, std::uint64_t z, slong wp) {
    real_ball x;
    log_factorial(out, n, wp);
    log_factorial(x.v, z, wp);
    arb_sub(out, out, x.v, wp);
    log_factorial(x.v, n - z, wp);
    arb_sub(out, out, x.v, wp);
    arb_log(x.v, q, wp);
    arb_addmul_ui(out, x.v, z, wp);
    arb_neg(x.v, q);
    arb_log1p(x.v, x.v, wp);
    arb_addmul_ui(out, x.v, n - z, wp);
    arb_exp(out, out, wp);
}

// out = P(Bin(n, q) >= z), z <= n: the terms from z, each from the one
// before by the ratio (n - j)/(j + 1) q/(1 - q), which falls with j, until
// one is below 2^-(wp+8) of the sum with the ratio below 1/2; the rest is
// then at most that term times r/(1 - r). False where that is not reached,
// or the first ratio is not below 1 (z is not past the mean: the tail is
// no rare event).
bool binomial_tail(arb_t out, std::uint64_t n, const arb_t q, std::uint64_t z, slong wp) {
    real_ball term, odds, ratio, rest;
    binomial_at(term.v, n, q, z, wp);
    arb_sub_ui(odds.v, q, 1, wp);
    arb_div(odds.v, q, odds.v, wp);
    arb_neg(odds.v, odds.v);
    arb_set(out, term.v);
    for (std::uint64_t j = z; j < n; ++j) {
        if (j - z > max_terms) return false;
        arb_mul_ui(ratio.v, odds.v, n - j, wp);
        arb_div_ui(ratio.v, ratio.v, j + 1, wp);
        if (j == z && arf_cmpabs_2exp_si(arb_midref(ratio.v), 0) >= 0) return false;
        if (arf_cmp_2exp_si(arb_midref(ratio.v), -1) < 0 && negligible_beside(term.v, out, wp + 8)) {
            // rest <= term r / (1 - r)
            arb_sub_ui(rest.v, ratio.v, 1, wp);
            arb_neg(rest.v, rest.v);
            arb_div(rest.v, ratio.v, rest.v, wp);
            arb_mul(rest.v, rest.v, term.v, wp);
            mag_t bound;
            mag_init(bound);
            arb_get_mag(bound, rest.v);
            arb_add_error_mag(out, bound);
            mag_clear(bound);
            return true;
        }
        arb_mul(term.v, term.v, ratio.v, wp);
        arb_add(out, out, term.v, wp);
    }
    return true;  // every term summed
}

// Value j's bound given another at Z or more, for p = p_j and the largest
// probability p_max (the head of the header).
bool second_value_bound(arb_t out, const weighted_event& e, std::uint64_t k, const arb_t p, const arb_t p_max,
                        slong wp) {
    const std::uint64_t n = k - e.z;
    if (n < e.z) {
        arb_zero(out);
        return true;
    }
    real_ball high;  // p / (1 - p_max)
    arb_sub_ui(high.v, p_max, 1, wp);
    arb_div(high.v, p, high.v, wp);
    arb_neg(high.v, high.v);
    real_ball one;
    arb_one(one.v);
    if (!arb_lt(high.v, one.v)) {  // past 1 (p itself the largest, past 1/2): a chance is at most 1
        arb_one(out);
        return true;
    }
    if (e.event == occupancy_event::at_least) return binomial_tail(out, n, high.v, e.z, wp);
    // The most of P(Bin(n, q) = z) for q in [p, high]: at q = z/n where
    // that is in the interval (or cannot be told out of it), else at the
    // end nearest it.
    const double peak = static_cast<double>(e.z) / static_cast<double>(n);
    const double low_d = arf_get_d(arb_midref(p), ARF_RND_NEAR);
    const double high_d = arf_get_d(arb_midref(high.v), ARF_RND_NEAR);
    real_ball q;
    if (peak < low_d * (1.0 - 1e-9)) {
        arb_set(q.v, p);
    } else if (peak > high_d * (1.0 + 1e-9)) {
        arb_set(q.v, high.v);
    } else {
        arb_set_ui(q.v, e.z);
        arb_div_ui(q.v, q.v, n, wp);
    }
    binomial_at(out, n, q.v, e.z, wp);
    return true;
}

}  // namespace

bool union_bound_close(arb_t hit, arb_t miss, const arb_t first, arb_t second, slong goal, slong wp) {
    // T1' / 2 below 2^-goal, and the hit within [T1 - T1 T1'/2, T1]
    arb_mul_2exp_si(second, second, -1);
    real_ball limit, term;
    arb_one(limit.v);
    if (!negligible_beside(second, limit.v, goal)) return false;
    arb_mul(term.v, first, second, wp);
    arb_mul_2exp_si(term.v, term.v, -1);
    arb_sub(hit, first, term.v, wp);
    mag_t width;
    mag_init(width);
    arb_get_mag(width, term.v);
    arb_add_error_mag(hit, width);
    mag_clear(width);
    arb_sub_ui(miss, hit, 1, wp);
    arb_neg(miss, miss);
    return true;
}

bool weighted_by_union_bound(arb_t hit, arb_t miss, const weighted_event& e, std::uint64_t k, slong goal) {
    const weighted_values& v = e.values;
    if (k < e.z) return false;
    const slong wp = goal + 40 + static_cast<slong>(std::log2(static_cast<double>(k) + 2.0));
    real_ball first, second, p, p_max, term;
    v.probability(p_max.v, v.classes() - 1, wp);
    for (std::size_t c = 0; c < v.classes(); ++c) {
        v.probability(p.v, c, wp);
        if (e.event == occupancy_event::at_least) {
            if (!binomial_tail(term.v, k, p.v, e.z, wp)) return false;
        } else {
            binomial_at(term.v, k, p.v, e.z, wp);
        }
        arb_addmul_ui(first.v, term.v, v.count(c), wp);
        if (!second_value_bound(term.v, e, k, p.v, p_max.v, wp)) return false;
        arb_addmul_ui(second.v, term.v, v.count(c), wp);
    }
    return union_bound_close(hit, miss, first.v, second.v, goal, wp);
}

}  // namespace frequenza
