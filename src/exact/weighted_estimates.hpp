// A weighted question's sizes in floating point, for the choice of the
// method, its first precision and the search of the least K, which the
// exact calculation then proves: log2 of the hit and of the miss.
//
// Where the expected number of values that hit, S1 (the sum over the
// values of P(Bin(K, p) = Z), or >= Z), is below 1/10, the values hit
// nearly independently and the miss is about e^-S1. Else the miss is the
// saddle-point approximation K! F(r) / (r^K sqrt(2 pi V)) of the values'
// product (weighted_product.hpp), where the classes are few enough for its
// search (at most saddle_max_classes); past that, e^-S1 still, the
// Poisson approximation, which the search's shifts then correct.
#pragma once

#include <cstdint>

#include "exact/estimates.hpp"
#include "exact/weighted_product.hpp"

namespace frequenza {

inline constexpr std::size_t saddle_max_classes = 10000;

// The estimate for k draws of a computed event (1 <= k; at least Z: k <= m (Z-1)).
at_least_estimate estimate_weighted(const weighted_event& e, std::uint64_t k);

}  // namespace frequenza
