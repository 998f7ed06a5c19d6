/*
 * Sums log P(miss) in ball arithmetic from log-factorials and k log m, then from_log_miss turns
 * that one logarithm into both hit and miss, each ball carrying the rounding of the steps before
 * it.
 */
#include "exact/closed_forms.hpp"

namespace frequenza {

namespace {

// miss = e^log_miss, hit = -expm1(log_miss).
void from_log_miss(arb_t hit, arb_t miss, const arb_t log_miss, slong wp) {
    arb_exp(miss, log_miss, wp);
    // At log_miss = -1e-30, 1 - miss would cancel nearly every leading bit.
    arb_expm1(hit, log_miss, wp);
    arb_neg(hit, hit);
}

// Bits the log-gamma values of numbers up to 2^32 take before the point.
constexpr slong log_gamma_bits = 48;

}  // namespace

void at_least_two(arb_t hit, arb_t miss, std::uint64_t m, std::uint64_t k, slong goal) {
    const slong wp = goal + 32 + log_gamma_bits;
    real_ball log_miss, x;
    log_factorial(log_miss.v, m, wp);
    // Needs k <= m, or the unsigned m - k wraps; k = m gives log 0! = 0.
    log_factorial(x.v, m - k, wp);
    arb_sub(log_miss.v, log_miss.v, x.v, wp);
    arb_log_ui(x.v, m, wp);
    arb_mul_ui(x.v, x.v, k, wp);
    arb_sub(log_miss.v, log_miss.v, x.v, wp);
    from_log_miss(hit, miss, log_miss.v, wp);
}

void at_least_when_all_full(arb_t hit, arb_t miss, std::uint64_t m, std::uint64_t k, std::uint64_t z, slong goal) {
    const slong wp = goal + 32 + log_gamma_bits;
    real_ball log_miss, x;
    log_factorial(log_miss.v, k, wp);
    arb_log_ui(x.v, m, wp);
    arb_mul_ui(x.v, x.v, k, wp);
    arb_sub(log_miss.v, log_miss.v, x.v, wp);
    // With m = k = z = 2: log 2! - 2 log 2 - 2 log 1! = log(1/2).
    log_factorial(x.v, z - 1, wp);
    arb_mul_ui(x.v, x.v, m, wp);
    arb_sub(log_miss.v, log_miss.v, x.v, wp);
    from_log_miss(hit, miss, log_miss.v, wp);
}

}  // namespace frequenza
