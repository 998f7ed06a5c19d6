// "At least Z" where a hit is rare: Bonferroni's first two inequalities,
//   S1 - S2 <= P(hit) <= S1,
// with S1 = m P(Bin(K, 1/m) >= Z), the expected number of values drawn at
// least Z times, and S2, the expected number of pairs of them, bounded by
//   S2 <= S1 (m-1)/2 P(Bin(K-Z, 1/(m-1)) >= Z):
// given a first value drawn a >= Z times, a second is drawn Bin(K-a, 1/(m-1))
// times, no more than Bin(K-Z, 1/(m-1)). Where that bound is below 2^-goal
// of S1 the hit is known to that accuracy, however small: 1e-100000 as
// readily as 1e-10, where 1 - P(miss) would need as many digits.
#pragma once

#include "exact/ball.hpp"

namespace frequenza {

// Encloses hit and miss to about 2^-goal relative and returns true, or
// returns false (leaving both unspecified) where the bound does not reach
// that; for 2 <= m, 3 <= z <= k. With two values and 2Z > K the two events
// exclude each other and S1 is the hit itself.
bool at_least_by_union_bound(arb_t hit, arb_t miss, const whole_number& m, const whole_number& k, std::uint64_t z,
                             slong goal);

}  // namespace frequenza
