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

// The bits before the point of log n! for n of the given bits: n log n
// is below 2^(bits + log2 bits).
slong log_gamma_bits(slong bits) { return bits + 64 - __builtin_clzll(static_cast<unsigned long long>(bits)) + 2; }

}  // namespace

void at_least_two(arb_t hit, arb_t miss, const whole_number& m, const whole_number& k, slong goal) {
    // log miss is at least K (K-1) / 2m in size: the bits by which it is
    // small are lost in the difference of the log-gamma values.
    const slong small_by = std::max<slong>(0, bits_of(m) + 2 - 2 * (bits_of(k) - 1));
    const slong wp = goal + 32 + log_gamma_bits(bits_of(m)) + small_by;
    real_ball log_miss, x;
    log_factorial(log_miss.v, m, wp);
    log_factorial(x.v, m - k, wp);
    arb_sub(log_miss.v, log_miss.v, x.v, wp);
    arb_log_fmpz(x.v, m.get(), wp);
    arb_mul_fmpz(x.v, x.v, k.get(), wp);
    arb_sub(log_miss.v, log_miss.v, x.v, wp);
    from_log_miss(hit, miss, log_miss.v, wp);
}

void at_least_when_all_full(arb_t hit, arb_t miss, const whole_number& m, const whole_number& k, std::uint64_t z,
                            slong goal) {
    const slong wp = goal + 32 + log_gamma_bits(bits_of(k));
    real_ball log_miss, x;
    log_factorial(log_miss.v, k, wp);
    arb_log_fmpz(x.v, m.get(), wp);
    arb_mul_fmpz(x.v, x.v, k.get(), wp);
    arb_sub(log_miss.v, log_miss.v, x.v, wp);
    log_factorial(x.v, z - 1, wp);
    arb_mul_fmpz(x.v, x.v, m.get(), wp);
    arb_sub(log_miss.v, log_miss.v, x.v, wp);
    from_log_miss(hit, miss, log_miss.v, wp);
}

}  // namespace frequenza
