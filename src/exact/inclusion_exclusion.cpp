#include "exact/inclusion_exclusion.hpp"

#include <algorithm>


namespace frequenza {

namespace {

// Whether |term| <= 2^-goal of both |sum| and |1 - sum| (the hit and the
// miss).
bool negligible_beside_both(const arb_t term, const arb_t sum, slong goal, slong wp) {
    real_ball complement;
    arb_sub_ui(complement.v, sum, 1, wp);
    return negligible_beside(term, sum, goal) && negligible_beside(term, complement.v, goal);
}

// n (n-1) ... (n-z+1): the product for short runs, lgamma's difference for long.
void falling_factorial(arb_t out, const whole_number& n, std::uint64_t z, slong wp) {
    if (z <= 64) {
        const whole_number low = n - whole_number::of_unsigned(z - 1);
        arb_set_fmpz(out, low.get());
        arb_rising_ui(out, out, z, wp);
        return;
    }
    real_ball x;
    log_factorial(out, n, wp);
    log_factorial(x.v, n - whole_number::of_unsigned(z), wp);
    arb_sub(out, out, x.v, wp);
    arb_exp(out, out, wp);
}

}  // namespace

void exactly_by_inclusion_exclusion(arb_t hit, const whole_number& m, const whole_number& k, std::uint64_t z,
                                    slong goal, slong wp, std::uint64_t max_terms) {
    const whole_number by_runs = floor_divide(k, whole_number::of_unsigned(z));
    const whole_number& last_set = m < by_runs ? m : by_runs;
    const std::uint64_t last = last_set.fits_uint64() && last_set.to_uint64() < max_terms ? last_set.to_uint64() : max_terms;
    real_ball per_set, a, b, x, sum, previous;
    // per_set = 1 / (Z! m^Z): what each further value at Z divides by.
    log_factorial(per_set.v, z, wp);
    arb_log_fmpz(x.v, m.get(), wp);
    arb_mul_ui(x.v, x.v, z, wp);
    arb_add(per_set.v, per_set.v, x.v, wp);
    arb_neg(per_set.v, per_set.v);
    arb_exp(per_set.v, per_set.v, wp);

    arb_one(a.v);  // A_j = C(m, j) K! / ((K-jZ)! Z!^j m^(jZ))
    arb_zero(sum.v);
    whole_number left = m;  // m - j + 1
    whole_number runs_from = k;  // K - (j-1) Z
    const whole_number run = whole_number::of_unsigned(z);
    for (std::uint64_t j = 1; j <= last; ++j) {
        arb_mul_fmpz(a.v, a.v, left.get(), wp);
        arb_div_ui(a.v, a.v, j, wp);
        falling_factorial(x.v, runs_from, z, wp);  // (K-(j-1)Z) down to (K-jZ+1)
        arb_mul(a.v, a.v, x.v, wp);
        arb_mul(a.v, a.v, per_set.v, wp);
        left -= 1;
        runs_from -= run;
        // T_j = A_j (1 - j/m)^(K-jZ), as exp((K-jZ) log1p(-j/m)); 0^0 = 1
        // where every value is at Z.
        if (left.sign() == 0) {
            arb_set_ui(b.v, runs_from.sign() == 0 ? 1 : 0);
        } else {
            arb_set_ui(b.v, j);
            arb_div_fmpz(b.v, b.v, m.get(), wp);
            arb_neg(b.v, b.v);
            arb_log1p(b.v, b.v, wp);
            arb_mul_fmpz(b.v, b.v, runs_from.get(), wp);
            arb_exp(b.v, b.v, wp);
        }
        arb_mul(b.v, b.v, a.v, wp);

        arb_set(previous.v, sum.v);
        if (j % 2 == 1) {
            arb_add(sum.v, sum.v, b.v, wp);
        } else {
            arb_sub(sum.v, sum.v, b.v, wp);
        }
        if (j == last && last_set.fits_uint64() && last_set.to_uint64() == last) break;
        if (j >= max_terms || negligible_beside_both(b.v, sum.v, goal, wp)) {
            arb_union(sum.v, sum.v, previous.v, wp);  // Bonferroni: between the two
            break;
        }
    }
    arb_set(hit, sum.v);
}

}  // namespace frequenza
