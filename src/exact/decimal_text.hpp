// Probabilities as text with every digit proven: 17 significant digits,
// correctly rounded (half up) from a ball that encloses the true value, or
// nothing when the ball straddles a rounding boundary; or from the exact
// value, a rational, which decides a value halfway between two 17-digit
// numbers as well. A probability above 0.99 is written as 1 minus its
// complement, so that 1 - 3e-40 shows as such.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <flint/fmpq.h>

#include "exact/ball.hpp"

namespace frequenza {

inline constexpr int significant_digits = 17;

// digits * 10^(exponent - 16): digits has 17 digits, the first not 0.
struct decimal {
    std::string digits;
    std::int64_t exponent = 0;
};

enum class rounding { nearest, down, up };

// x (0 < x < 1) to 17 significant digits: nearest, when every value in the
// ball rounds alike; down or up, from the ball's lower or upper end.
std::optional<decimal> round_decimal(const arb_t x, rounding mode);

// "0.xxxxx" for 1e-5 <= value < 1, else "d.dddde-NN".
std::string decimal_text(const decimal& d);

// The text of a probability enclosed by hit (and its complement by miss),
// 0 < p < 1: the digits of hit if they round to at most 0.99, else "1 - "
// and those of miss. Null when the balls do not decide them.
std::optional<std::string> probability_text(const arb_t hit, const arb_t miss);

// The text of the probability hit, 0 <= hit <= 1, known exactly: "0", "1",
// or as probability_text would write it from a ball of radius 0 (halves
// rounded up). Null only past the exponents a decimal holds.
std::optional<std::string> exact_probability_text(const fmpq_t hit);

// The enclosure as bounds, "tra A e B": its lower and upper end rounded
// outwards, in the form probability_text would choose for the ball's middle.
std::string probability_bounds(const arb_t hit, const arb_t miss);

// A text of probability_text or probability_bounds as one word for the
// command line: "1-c" for "1 - c", "[A,B]" for "tra A e B".
std::string command_line_form(const std::string& text);

}  // namespace frequenza
