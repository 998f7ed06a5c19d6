// A probability typed in decimal ("0.5", ".25", "1e-6", "5E-1", "1"), kept
// exactly as mantissa / 10^scale, and compared with the probabilities the
// calculation encloses: with a ball where the ball is clear of it, with the
// exact value where that is known. The scale may be huge (1e-100000000000
// is a probability too), so P is never written out as a rational unless
// the comparison needs its digits.
#pragma once

#include <flint/fmpq.h>
#include <flint/fmpz.h>

#include <cstddef>
#include <cstdint>

#include "exact/ball.hpp"

namespace frequenza {

// What reading a probability found.
enum class probability_reading { in_range, outside, malformed };

class decimal_probability {
  public:
    decimal_probability();
    ~decimal_probability();
    decimal_probability(const decimal_probability&) = delete;
    decimal_probability& operator=(const decimal_probability&) = delete;

    // Reads text: blanks around, an optional sign, digits with at most one
    // point (a digit on some side of it), an optional exponent (e or E, a
    // sign, digits). P is unchanged where text is not such a decimal
    // (malformed) or its value is not in (0, 1] (outside).
    probability_reading read(const char* text);

    // Encloses P (above_half false) or 1 - P (true) in out at precision wp.
    void enclose(arb_t out, bool complement, slong wp) const;

    // Whether P > 1/2.
    bool above_half() const;

    // The sign of x - P for a rational 0 < x <= 1.
    int compare(const fmpq_t x) const;

  private:
    // 10^scale_ where scale_ is at most max_scale, which the caller gives.
    bool power_of_ten(fmpz_t out, slong max_scale) const;

    fmpz_t mantissa_;  // P = mantissa / 10^scale, the mantissa no multiple of 10 unless the scale is 0
    fmpz_t scale_;
    std::uint64_t digits_ = 1;  // the mantissa's decimal digits
};

}  // namespace frequenza
