// The weighted "exactly Z" hit by inclusion-exclusion over the sets of
// values, where the values are few: with E_i the event that value i is
// drawn exactly Z times,
//   P(hit) = sum over the sets S of values, S not empty, of
//            (-1)^(|S|+1) P(every value of S drawn exactly Z times),
//   P(...) = K! / ((K - sZ)! Z!^s) prod_{i in S} p_i^Z (1 - p_S)^(K - sZ),
// s = |S| (0 where sZ > K), p_S the sum of S's probabilities. The sets are
// taken class by class (s_c of a class's n_c values, C(n_c, s_c) ways), so
// the terms are the products over the classes of n_c + 1 choices. Every
// term is exact, so the sum is the hit itself, however small, where the
// union bound's second term is not small beside the first (two values and
// 2Z <= K: given one at Z, the other's count is K - Z).
#pragma once

#include <cstdint>

#include "exact/ball.hpp"
#include "exact/weighted_product.hpp"

namespace frequenza {

// The most terms summed: the product over the classes of n_c + 1.
inline constexpr std::uint64_t inclusion_exclusion_max_sets = 4096;

// Encloses hit and miss of "exactly Z" for k draws at working precision wp
// and returns true, or false where the sets are more than
// inclusion_exclusion_max_sets (or the event is not exactly Z).
bool weighted_by_inclusion_exclusion(arb_t hit, arb_t miss, const weighted_event& e, std::uint64_t k, slong wp);

}  // namespace frequenza
