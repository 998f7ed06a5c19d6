// The methods that enclose a computed event's hit and miss, and the choice
// among them:
// - exactly Z: inclusion-exclusion where the expected number of values at Z
//   is at most 192, or 1024 with more values than draws (few terms, little
//   cancellation, and a small hit keeps its relative accuracy); else the
//   coefficient on the saddle-point circle;
// - at least Z: the product formulas for Z = 2 and for K = m (Z-1); the
//   union bound where a hit is so rare that it decides alone, or where two
//   values cannot both reach Z (then it is exact); else the
//   coefficient on the saddle-point circle, with the precision raised by the
//   bits a small hit loses in 1 - P(miss).
// How far the precision goes, and which method takes over from one that
// cannot decide, is event_refinement's.
#pragma once

#include "exact/ball.hpp"
#include "exact/occupancy.hpp"
#include "exact/saddle.hpp"

namespace frequenza {

// power_series: the weighted values' power sums (weighted_series.hpp).
enum class exact_method { known, inclusion_exclusion, contour, product, union_bound, power_series };

// The method chosen first for a computed event of question q.
exact_method method_for(occupancy_event event, const occupancy_question& q);

// Encloses hit and miss of a computed event of q by method at goal bits; false
// where the method does not apply, would take too long (inclusion-exclusion
// past 4096 values expected at Z, the contour past a hit of 2^-4096 or where
// it would evaluate every point of more than 2^23, any method for Z past
// 2^32) or falls short (union_bound).
bool enclose_event(arb_t hit, arb_t miss, exact_method method, occupancy_event event, const occupancy_question& q,
                   slong goal);

}  // namespace frequenza
