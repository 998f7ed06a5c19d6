#include "exact/union_bound.hpp"

namespace frequenza {

namespace {

// Terms summed at most; the rest is bounded by a geometric series.
constexpr std::uint64_t max_terms = 1 << 20;

// P(Bin(n, 1/v) >= z) where the terms fall from z on, their ratio
// (n-j) / ((j+1)(v-1)) below one: the sum until a term is below 2^-wp of it,
// the rest within term q/(1-q), q the next ratio. False where the ratio at z
// is not below one. (Bin(n, 1) is n.)
bool binomial_upper_tail(arb_t tail, std::uint64_t n, std::uint64_t v, std::uint64_t z, slong wp) {
    if (z > n || v == 1) {
        arb_set_ui(tail, z <= n ? 1 : 0);
        return true;
    }
    const auto ratio_at = [&](std::uint64_t j) {
        return static_cast<double>(n - j) / (static_cast<double>(j + 1) * static_cast<double>(v - 1));
    };
    if (ratio_at(z) >= 1.0) return false;
    // C(n, z) (1/v)^z ((v-1)/v)^(n-z)
    real_ball term, x;
    log_factorial(term.v, n, wp);
    log_factorial(x.v, z, wp);
    arb_sub(term.v, term.v, x.v, wp);
    log_factorial(x.v, n - z, wp);
    arb_sub(term.v, term.v, x.v, wp);
    arb_log_ui(x.v, v, wp);
    arb_mul_ui(x.v, x.v, n, wp);
    arb_sub(term.v, term.v, x.v, wp);
    arb_log_ui(x.v, v - 1, wp);
    arb_mul_ui(x.v, x.v, n - z, wp);
    arb_add(term.v, term.v, x.v, wp);
    arb_exp(term.v, term.v, wp);
    arb_set(tail, term.v);
    for (std::uint64_t j = z; j < n; ++j) {
        // term_(j+1) = term_j (n-j) / ((j+1)(v-1))
        arb_mul_ui(term.v, term.v, n - j, wp);
        arb_div_ui(term.v, term.v, j + 1, wp);
        arb_div_ui(term.v, term.v, v - 1, wp);
        arb_add(tail, tail, term.v, wp);
        if ((negligible_beside(term.v, tail, wp) || j - z + 1 >= max_terms) && j + 1 < n) {
            const double q = ratio_at(j + 1);  // every later ratio is smaller
            arb_set_d(x.v, q / (1.0 - q) * (1.0 + 0x1p-40));  // above its double's rounding
            arb_mul(x.v, x.v, term.v, 64);
            arb_add_error(tail, x.v);
            break;
        }
    }
    return true;
}

}  // namespace

bool at_least_by_union_bound(arb_t hit, arb_t miss, std::uint64_t m, std::uint64_t k, std::uint64_t z, slong goal) {
    const slong wp = goal + 64;
    real_ball single, pair;
    if (!binomial_upper_tail(single.v, k, m, z, wp)) return false;
    if (!binomial_upper_tail(pair.v, k - z, m - 1, z, wp)) return false;
    arb_mul_ui(single.v, single.v, m, wp);  // S1
    // S2 bound = S1 (m-1)/2 P(...); needed below 2^-goal S1
    arb_mul_ui(pair.v, pair.v, m - 1, wp);
    arb_mul_2exp_si(pair.v, pair.v, -1);
    mag_t bound;
    mag_init(bound);
    arb_get_mag(bound, pair.v);
    const bool sharp = mag_cmp_2exp_si(bound, -goal - 4) <= 0;
    if (sharp) {
        // hit in [S1 - S2, S1]: S1 - S2/2 +- S2/2
        arb_mul(pair.v, pair.v, single.v, wp);
        arb_mul_2exp_si(pair.v, pair.v, -1);
        arb_sub(hit, single.v, pair.v, wp);
        arb_add_error(hit, pair.v);
        arb_sub_ui(miss, hit, 1, wp);
        arb_neg(miss, miss);
    }
    mag_clear(bound);
    return sharp;
}

}  // namespace frequenza
