// The exact-Z probability by inclusion-exclusion over the values drawn exactly
// Z times (Feller's occupancy formula): with J = min(m, K/Z),
//   P(some value drawn exactly Z times) = sum_{j=1..J} (-1)^(j+1) T_j,
//   T_j = C(m, j) K! / ((K-jZ)! Z!^j) (m-j)^(K-jZ) / m^K,
// T_j being the expected number of j-sets of values each drawn exactly Z times.
// By Bonferroni's inequalities the true value lies between any two
// consecutive partial sums, so the sum may stop at any term with a rigorous
// enclosure. It pays where few terms matter: the expected number of values at
// Z (T_1) small, or few values; the terms' cancellation costs about
// 1.44 T_1 bits.
#pragma once

#include "exact/ball.hpp"

namespace frequenza {

// Encloses in hit the probability that some value is drawn exactly z times in
// k draws from m values (1 <= z <= k, m >= 2), summing until a term falls
// below 2^-goal of the sum and of 1 minus it (the miss), or all J terms, or
// max_terms terms; wp is the working precision in bits.
void exactly_by_inclusion_exclusion(arb_t hit, const whole_number& m, const whole_number& k, std::uint64_t z,
                                    slong goal, slong wp, std::uint64_t max_terms);

}  // namespace frequenza
