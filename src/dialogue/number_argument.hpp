// A number on frequenza-esatta's command line: N, K, Z and the curve's K1,
// K2 and PASSO, typed as people write them. Within 32 bits it is what
// frequenza reads (decimal, octal with a leading 0, hexadecimal with 0x, a
// sign; -2147483648 is 2^31 values, as there); past them it is taken as
// written, never wrapped: 4294967296, 18446744073709551616. A power of any
// of those, 2^64, 16^32, 0x10^8, 36^6, and a decimal with an exponent,
// 1e9, 5E12, are numbers too, the sign before them all (-2^31). The prompts
// keep frequenza's own reading (console.hpp), so that typing frequenza's
// answers asks what frequenza estimates.
#pragma once

#include <cstdint>
#include <string>

#include "exact/whole_number.hpp"

namespace frequenza {

// The largest number read is 2^1000 (a magnitude: -2^1000 too).
inline constexpr std::uint64_t max_number_bits = 1000;

// Reads the whole of text (blanks around are skipped, as at a prompt) into
// value; the problem, "" where it is read: "<name> non valido: '<text>',
// <why>", why being that it is empty, has no digits where a number must
// begin (after the sign, after 0x, after ^ or e), has something after the
// number (shown), or is past 2^1000 ("oltre 2^1000"). value is unchanged
// where it is not read.
std::string read_number_argument(const std::string& text, const char* name, whole_number& value);

}  // namespace frequenza
