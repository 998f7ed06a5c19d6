// A weighted hit that is rare, by Bonferroni's first two inequalities, as
// union_bound.hpp takes it for equal values: with E_i the event that value
// i is drawn exactly (at least) Z times,
//   T1 - T2 <= P(hit) <= T1,  T1 = sum_i P(E_i),  T2 = sum_{i<j} P(E_i E_j).
// Value i's count is Bin(K, p_i). Given it is a >= Z, value j's is
// Bin(K - a, p_j / (1 - p_i)), whose chance of Z or more is at most that of
// Bin(K - Z, p_j / (1 - p_max)), p_max the largest probability; its chance
// of exactly Z is at most the most Bin(K - Z, q) gives it over q from p_j
// to p_j / (1 - p_max) (the chance rises to q = Z/(K-Z), then falls). So
//   T2 <= T1 T1' / 2,  T1' the sum over the values j of that bound,
// and where T1'/2 is below 2^-goal the hit is known to that accuracy
// relative, however small: 1e-100000 as readily as 1e-20, where 1 minus
// the contour's miss would need as many bits.
#pragma once

#include <cstdint>

#include "exact/ball.hpp"
#include "exact/weighted_product.hpp"

namespace frequenza {

// Encloses hit and miss for k >= z draws to about 2^-goal relative and
// returns true, or false where the bound does not reach that (at least Z:
// also where Z is not past every value's mean count).
bool weighted_by_union_bound(arb_t hit, arb_t miss, const weighted_event& e, std::uint64_t k, slong goal);

// The bound's end from its sums over the values: first, T1, and second,
// T1' (halved here): false where T1'/2 is not below 2^-goal; else the hit
// within [T1 - T1 T1'/2, T1] and the miss, at wp bits.
bool union_bound_close(arb_t hit, arb_t miss, const arb_t first, arb_t second, slong goal, slong wp);

}  // namespace frequenza
