// The question's sizes in floating point, for choices and searches that the
// exact calculation then proves: the expected number of values drawn
// exactly Z times, the bits by which a small at-least-Z hit is small, and
// the at-least-Z hit itself.
#pragma once

#include "exact/occupancy.hpp"

namespace frequenza {

// The expected number of values drawn exactly z times (q computed).
double expected_at(const occupancy_question& q);

// About log2 of the at-least-Z hit where it is small (m times one value's
// chance of exactly z), 0 where it is not (q computed).
double log2_small_hit(const occupancy_question& q);

// About log2 of the at-least-Z hit and miss of q.
struct at_least_estimate {
    double log2_hit;
    double log2_miss;
};

// The estimate for q, known (-inf and 0 for never, 0 and -inf for always)
// or computed: for Z = 2 from the product's Stirling series; else from
// e^-S1 where S1, m times one value's chance of Z or more (the union
// bound), is below 1/10, else from the miss's saddle-point approximation
// (or its product formula where every value is drawn Z-1 times).
at_least_estimate log2_at_least_estimate(const occupancy_question& q);

}  // namespace frequenza
