// The two probabilities of frequenza's question when the values' chances
// differ, as exact_probability.hpp gives them for equal values: K draws
// from the values of a weighted_values, "exactly Z" and "at least Z", each
// with its 17 digits proven (weighted_refinement.hpp), or given as bounds
// where no enclosure proves them; the at-least-Z probability against a P
// and beside it; what the search of the least K takes (its estimate, an
// enclosure by the method tried first). K and Z mean what they mean to
// frequenza (occupancy.hpp) for N = m, the number of values that can be
// drawn; the methods take Z below 2^32 (above, the bounds [0, 1]). Where
// every value has the same weight, each answer is, byte for byte, that of
// m equal values.
#pragma once

#include "exact/decimal_probability.hpp"
#include "exact/estimates.hpp"
#include "exact/exact_probability.hpp"
#include "exact/weighted_values.hpp"

namespace frequenza {

// The probabilities that some value is drawn exactly z and at least z times
// in k draws.
exact_result weighted_probabilities(const weighted_values& v, const whole_number& k, const whole_number& z);

// The at-least-z probability in k draws and whether it reaches p, as
// at_least_reaching decides it.
reach_result weighted_at_least_reaching(const weighted_values& v, const whole_number& k, const whole_number& z,
                                        const decimal_probability& p);

// The at-least-z probability in k draws, known to be below p (reaches
// false) or at least p, with as many digits as show it (at_least_beside).
event_result weighted_at_least_beside(const weighted_values& v, const whole_number& k, const whole_number& z,
                                      const decimal_probability& p, bool reaches);

// The at-least-z probability's estimate in k draws.
at_least_estimate weighted_at_least_estimate(const weighted_values& v, const whole_number& k, const whole_number& z);

// Encloses the at-least-z hit and miss in k draws by the method tried
// first, at goal bits (enclose_at_least); false where none applies.
bool weighted_enclose_at_least(arb_t hit, arb_t miss, const weighted_values& v, const whole_number& k,
                               const whole_number& z, slong goal);

}  // namespace frequenza
