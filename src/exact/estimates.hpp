// The question's sizes in floating point, for the choice of method: the
// expected number of values drawn exactly Z times, and the bits by which a
// small at-least-Z hit is small.
#pragma once

#include "exact/occupancy.hpp"

namespace frequenza {

// The expected number of values drawn exactly z times (q computed).
double expected_at(const occupancy_question& q);

// About log2 of the at-least-Z hit where it is small (m times one value's
// chance of exactly z), 0 where it is not (q computed).
double log2_small_hit(const occupancy_question& q);

}  // namespace frequenza
