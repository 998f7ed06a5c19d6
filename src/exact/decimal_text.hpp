// Probabilities as text with every digit proven: 17 significant digits (or
// as many as asked), correctly rounded (half up) from a ball that encloses
// the true value, or nothing when the ball straddles a rounding boundary;
// or from the exact value, a rational, which decides a value halfway
// between two 17-digit numbers as well. A probability above 0.99 is
// written as 1 minus its complement, so that 1 - 3e-40 shows as such. The
// exponent has as many digits as it needs: a miss of 2^128 draws from 2^256
// values is below 10^-(10^37).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <flint/fmpq.h>

#include "exact/ball.hpp"
#include "exact/whole_number.hpp"

namespace frequenza {

inline constexpr int significant_digits = 17;

// digits * 10^(exponent - (count - 1)): digits has count digits, the
// first not 0.
struct decimal {
    std::string digits;
    whole_number exponent;
};

enum class rounding { nearest, down, up };

// x (x > 0) to count significant digits: nearest, when every value in the
// ball rounds alike; down or up, from the ball's lower or upper end.
std::optional<decimal> round_decimal(const arb_t x, rounding mode, int count = significant_digits);

// The digits of the rational x > 0, rounded half up.
std::optional<decimal> round_exact(const fmpq_t x, int count = significant_digits);

// "0.xxxxx" for 1e-5 <= value < 1, else "d.dddde-NN".
std::string decimal_text(const decimal& d);

// A count, at least 1, as people write it: with the point where its digits
// reach it, "24.616585894616494", "5056937541.3774621" (no point where they
// end at it, "12345678901234567"), with an exponent past them,
// "9.9168834478911123e+18".
std::string count_text(const decimal& d);

// A probability's digits as written: d itself up to 0.99, else 1 - d
// (complement), d its complement's digits.
struct probability_digits {
    decimal d;
    bool complement = false;
};

// The digits of a probability enclosed by hit (and its complement by miss),
// 0 < p < 1, to count digits: those of hit if they round to at most 0.99,
// else those of miss. Null when the balls do not decide them.
std::optional<probability_digits> round_probability(const arb_t hit, const arb_t miss, int count = significant_digits);

// The digits of the probability hit, 0 < hit < 1, known exactly, as
// round_probability would give them from a ball of radius 0 (halves
// rounded up).
std::optional<probability_digits> round_exact_probability(const fmpq_t hit, int count = significant_digits);

// "0.xxx", "d.dddde-NN", or "1 - " and those.
std::string probability_digits_text(const probability_digits& digits);

// The digits of such a text, or of its command-line form ("1-d"); null for
// "0", "1", bounds and anything else.
std::optional<probability_digits> digits_of_text(const std::string& text);

// The text of round_probability's digits.
std::optional<std::string> probability_text(const arb_t hit, const arb_t miss, int count = significant_digits);

// The text of the probability hit, 0 <= hit <= 1, known exactly: "0", "1",
// or that of round_exact_probability's digits.
std::optional<std::string> exact_probability_text(const fmpq_t hit, int count = significant_digits);

// The enclosure as bounds, "tra A e B": its lower and upper end rounded
// outwards, in the form probability_text would choose for the ball's middle.
std::string probability_bounds(const arb_t hit, const arb_t miss);

// A text of probability_text or probability_bounds as one word for the
// command line: "1-c" for "1 - c", "[A,B]" for "tra A e B".
std::string command_line_form(const std::string& text);

}  // namespace frequenza
