// The two probabilities of frequenza's question when the values' chances
// differ, as exact_probability.hpp gives them for equal values: K draws
// from the values of a weighted_values, "exactly Z" and "at least Z", each
// with its 17 digits proven (weighted_refinement.hpp), or given as bounds
// where no enclosure proves them; the at-least-Z probability against a P;
// the estimate the search of the least K takes. K and Z mean what they
// mean to frequenza (occupancy.hpp), with m the number of values that can
// be drawn. Where every value has the same weight, each answer is, byte
// for byte, that of m equal values (where m is at most 2^31 - 1).
#pragma once

#include <cstdint>

#include "exact/decimal_probability.hpp"
#include "exact/estimates.hpp"
#include "exact/exact_probability.hpp"
#include "exact/least_draws.hpp"
#include "exact/weighted_values.hpp"

namespace frequenza {

// The probabilities that some value is drawn exactly z and at least z times
// in k draws.
exact_result weighted_probabilities(const weighted_values& v, std::int32_t k, std::int32_t z);

// The at-least-z probability in k draws and whether it reaches p, as
// at_least_reaching decides it.
reach_result weighted_at_least_reaching(const weighted_values& v, std::int32_t k, std::int32_t z,
                                        const decimal_probability& p);

// The at-least-z probability's estimate in k draws.
at_least_estimate weighted_at_least_estimate(const weighted_values& v, std::int32_t k, std::int32_t z);

// The question of the least K for the values and z, for least_draws; it
// refers to both, which must outlive it.
struct weighted_draws {
    const weighted_values& values;
    std::int32_t z;
    draws_question question() const;
};

}  // namespace frequenza
