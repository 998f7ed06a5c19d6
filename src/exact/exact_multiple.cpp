/*
 * Turns a narrow enough enclosure of a probability into the exact fraction it must be. The
 * constructor sizes the denominator base^draws and settles whether pinning may be tried at all;
 * pin() then tests the enclosures handed to it, and its first success stays.
 */
#include "exact/exact_multiple.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace frequenza {

exact_multiple::exact_multiple(const fmpz* base, const whole_number& draws, slong most_bits)
    : draws_(draws), bits_(-1) {
    fmpz_set(base_.get(), base);
    // draws times the bits of base, where that is at most most_bits
    const auto most = static_cast<std::uint64_t>(most_bits);
    const std::uint64_t base_bits = std::max<std::uint64_t>(base_.bits(), 1);
    // Both factors are held to most_bits before they are multiplied, so the product can't wrap for
    // a limit like 2^20: 23 draws of base 365 (9 bits) give 207.
    if (draws.fits_uint64() && draws.to_uint64() <= most && base_bits <= most &&
        draws.to_uint64() * base_bits <= most) {
        bits_ = static_cast<slong>(draws.to_uint64() * base_bits);
    }
    fmpz_init(power_);
    fmpq_init(exact_);
}

exact_multiple::~exact_multiple() {
    fmpz_clear(power_);
    fmpq_clear(exact_);
}

bool exact_multiple::pin(const arb_t hit, const arb_t miss) {
    if (bits_ < 0 || pinned_) return pinned_;
    for (arb_srcptr side : {hit, miss}) {
        // side D within 1/4 of its middle: one integer at most.
        if (!arb_is_finite(side) || mag_cmp_2exp_si(arb_radref(side), -(bits_ + 2)) > 0) continue;
        if (!power_set_) {
            fmpz_pow_ui(power_, base_.get(), draws_.to_uint64());
            power_set_ = true;
        }
        real_ball scaled;
        arb_mul_fmpz(scaled.v, side, power_, bits_ + 64);
        arf_t end;
        arf_init(end);
        fmpz_t low, high;
        fmpz_init(low);
        fmpz_init(high);
        arb_get_lbound_arf(end, scaled.v, bits_ + 64);
        arf_get_fmpz(low, end, ARF_RND_CEIL);
        arb_get_ubound_arf(end, scaled.v, bits_ + 64);
        arf_get_fmpz(high, end, ARF_RND_FLOOR);
        // With the lower end rounded up and the upper end down, low equals high just where one
        // integer lies between; with none, low is high + 1.
        const bool one = fmpz_equal(low, high);
        if (one) {
            if (side == miss) fmpz_sub(low, power_, low);  // the hit's sequences
            fmpq_set_fmpz_frac(exact_, low, power_);
        }
        fmpz_clear(low);
        fmpz_clear(high);
        arf_clear(end);
        if (one) return pinned_ = true;
    }
    return false;
}

}  // namespace frequenza
