/*
 * Converts whole_number to floating point and decimal text, and provides floor division and powers
 * of two through FLINT.
 */
#include "exact/whole_number.hpp"

#include <flint/flint.h>

#include <cmath>
#include <limits>

namespace frequenza {

double whole_number::to_double() const {
    if (fmpz_bits(v_) <= 1023) return fmpz_get_d(v_);  // rounded towards 0 past 53 bits; near enough
    return fmpz_sgn(v_) < 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

std::string whole_number::text() const {
    char* digits = fmpz_get_str(nullptr, 10, v_);
    // Copied before the release, since FLINT allocated the buffer.
    std::string text = digits;
    flint_free(digits);
    return text;
}

whole_number floor_divide(const whole_number& a, const whole_number& b) {
    whole_number q;
    // Floors rather than truncates: -7 by 2 gives -4, not -3.
    fmpz_fdiv_q(q.get(), a.get(), b.get());
    return q;
}

whole_number power_of_two(std::uint64_t e) {
    whole_number p = 1;
    fmpz_mul_2exp(p.get(), p.get(), static_cast<ulong>(e));
    return p;
}

}  // namespace frequenza
