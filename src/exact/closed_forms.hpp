// The "at least Z" cases with a product formula:
// - Z = 2, the birthday problem: no value twice is K distinct values,
//   P(miss) = m (m-1) ... (m-K+1) / m^K;
// - K = m (Z-1), every value drawn exactly Z-1 times,
//   P(miss) = K! / (m^K ((Z-1)!)^m).
// Both from log-gamma functions, with the hit as -expm1 of the logarithm,
// so that a small hit keeps its relative accuracy. The log-gamma values are
// of order m log m, and the logarithm of the miss may be as small as 1/m
// (two draws of 2^256 values): the working precision carries the bits of
// both.
#pragma once

#include "exact/ball.hpp"

namespace frequenza {

// Encloses hit and miss for Z = 2, 2 <= k <= m, to about 2^-goal relative.
void at_least_two(arb_t hit, arb_t miss, const whole_number& m, const whole_number& k, slong goal);

// Encloses hit and miss for k = m (z - 1), to about 2^-goal relative.
void at_least_when_all_full(arb_t hit, arb_t miss, const whole_number& m, const whole_number& k, std::uint64_t z,
                            slong goal);

}  // namespace frequenza
