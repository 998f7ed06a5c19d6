// A probability typed in decimal ("0.5", ".25", "1e-6", "5E-1", "1"), kept
// exactly as mantissa / 10^scale, and compared with the probabilities the
// calculation encloses: with a ball where the ball is clear of it, with the
// exact value where that is known.
//
// - Above 1/2 the comparison is with 1 - P, made exactly from the digits,
//   (10^scale - mantissa) / 10^scale, and rounded once: 1 - 10^-400 keeps
//   its 10^-400 to every bit asked for.
// - The scale may be huge (1e-100000000000 is a probability too). P is
//   compared with the at-least-Z hit, which for any K that puts Z on a
//   value is at least m^(1-Z), 2^-(1000 (2^32 - 1)) > 10^-(2^42) at the
//   largest m and Z computed, so a scale past the mantissa's digits by more
//   than 2^56 is taken as just that: P is then still below every such
//   hit, and every comparison comes out as it would, while 10^scale costs
//   at most 56 squarings whatever the exponent's length (an exponent of
//   20000 digits took seconds a comparison). The exponent's digits are
//   read with no arithmetic past that.
#pragma once

#include <flint/fmpq.h>
#include <flint/fmpz.h>

#include <cstdint>
#include <string_view>

#include "exact/ball.hpp"
#include "exact/decimal_text.hpp"

namespace frequenza {

// What reading a probability found.
enum class probability_reading { in_range, outside, malformed };

class decimal_probability {
  public:
    decimal_probability();
    ~decimal_probability();
    decimal_probability(const decimal_probability&) = delete;
    decimal_probability& operator=(const decimal_probability&) = delete;

    // Reads text, all of it (a NUL byte is no part of a decimal): blanks
    // around, an optional sign, digits with at most one point (a digit on
    // some side of it), an optional exponent (e or E, a sign, digits). P is
    // unchanged where text is not such a decimal (malformed) or its value
    // is not in (0, 1] (outside).
    probability_reading read(std::string_view text);

    // Encloses P (complement false) or 1 - P (true) in out at precision
    // wp, either with a relative error of about 2^-wp.
    void enclose(arb_t out, bool complement, slong wp) const;

    // Whether P > 1/2.
    bool above_half() const;

    // The sign of x - P for a probability 0 < x <= 1 of the calculation (a
    // multiple of 1/m^K).
    int compare(const fmpq_t x) const;

    // The sign of v - P for the value v of a probability's text: the
    // decimal d itself, or 1 - d where complement ("1 - d", d below 0.01).
    int compare_text(const decimal& d, bool complement) const;

  private:
    fmpz_t mantissa_;  // P = mantissa / 10^scale, the mantissa no multiple of 10 unless the scale is 0
    std::uint64_t scale_ = 0;
    std::uint64_t digits_ = 1;  // the mantissa's decimal digits
    bool above_half_ = true;
    fmpz_t complement_;  // 10^scale - mantissa, where P > 1/2
};

}  // namespace frequenza
