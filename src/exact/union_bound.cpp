#include "exact/union_bound.hpp"

namespace frequenza {

namespace {

// Terms summed at most; the rest is bounded by a geometric series.
constexpr std::uint64_t max_terms = 1 << 20;

// log of n (n-1) ... (n-z+1): z log n plus the log1p of each -i/n where z
// is short (the log-gamma values of a huge n would cancel), else the
// difference of the log-gamma values.
void log_falling_factorial(arb_t out, const whole_number& n, std::uint64_t z, slong wp) {
    real_ball x;
    if (z <= 4096) {
        arb_log_fmpz(out, n.get(), wp);
        arb_mul_ui(out, out, z, wp);
        for (std::uint64_t i = 1; i < z; ++i) {
            arb_set_ui(x.v, i);
            arb_div_fmpz(x.v, x.v, n.get(), wp);
            arb_neg(x.v, x.v);
            arb_log1p(x.v, x.v, wp);
            arb_add(out, out, x.v, wp);
        }
        return;
    }
    log_factorial(out, n, wp);
    log_factorial(x.v, n - whole_number::of_unsigned(z), wp);
    arb_sub(out, out, x.v, wp);
}

// P(Bin(n, 1/v) >= z) where the terms fall from z on, their ratio
// (n-j) / ((j+1)(v-1)) below one: the sum until a term is below 2^-wp of it,
// the rest within term q/(1-q), q the next ratio. False where the ratio at z
// is not below one. (Bin(n, 1) is n.)
bool binomial_upper_tail(arb_t tail, const whole_number& n, const whole_number& v, std::uint64_t z, slong wp) {
    const whole_number run = whole_number::of_unsigned(z);
    if (run > n || v == 1) {
        arb_set_ui(tail, run <= n ? 1 : 0);
        return true;
    }
    const double nd = n.to_double();
    const double vd = v.to_double();
    const auto ratio_at = [&](std::uint64_t j) {
        return (nd - static_cast<double>(j)) / (static_cast<double>(j + 1) * (vd - 1.0));
    };
    if (ratio_at(z) >= 1.0) return false;
    // C(n, z) (1/v)^z ((v-1)/v)^(n-z) = n (n-1) ... (n-z+1) / z! v^-z (1 - 1/v)^(n-z)
    real_ball term, x;
    log_falling_factorial(term.v, n, z, wp);
    log_factorial(x.v, z, wp);
    arb_sub(term.v, term.v, x.v, wp);
    arb_log_fmpz(x.v, v.get(), wp);
    arb_mul_ui(x.v, x.v, z, wp);
    arb_sub(term.v, term.v, x.v, wp);
    arb_one(x.v);
    arb_div_fmpz(x.v, x.v, v.get(), wp);
    arb_neg(x.v, x.v);
    arb_log1p(x.v, x.v, wp);
    const whole_number rest = n - run;
    arb_mul_fmpz(x.v, x.v, rest.get(), wp);
    arb_add(term.v, term.v, x.v, wp);
    arb_exp(term.v, term.v, wp);
    arb_set(tail, term.v);
    const whole_number below = v - 1;
    whole_number left = rest;  // n - j
    for (std::uint64_t j = z; left.sign() > 0; ++j) {
        // term_(j+1) = term_j (n-j) / ((j+1)(v-1))
        arb_mul_fmpz(term.v, term.v, left.get(), wp);
        arb_div_ui(term.v, term.v, j + 1, wp);
        arb_div_fmpz(term.v, term.v, below.get(), wp);
        arb_add(tail, tail, term.v, wp);
        left -= 1;
        if ((negligible_beside(term.v, tail, wp) || j - z + 1 >= max_terms) && left.sign() > 0) {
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

bool at_least_by_union_bound(arb_t hit, arb_t miss, const whole_number& m, const whole_number& k, std::uint64_t z,
                             slong goal) {
    const slong wp = goal + 64 + bits_of(m) + bits_of(k);
    real_ball single, pair;
    if (!binomial_upper_tail(single.v, k, m, z, wp)) return false;
    if (!binomial_upper_tail(pair.v, k - whole_number::of_unsigned(z), m - 1, z, wp)) return false;
    arb_mul_fmpz(single.v, single.v, m.get(), wp);  // S1
    // S2 bound = S1 (m-1)/2 P(...); needed below 2^-goal S1
    const whole_number others = m - 1;
    arb_mul_fmpz(pair.v, pair.v, others.get(), wp);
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
