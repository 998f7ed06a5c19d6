// One value's series that the weighted methods take beside its weights:
// with g(x) = e^x (1 - u(x)), u(x) = x^Z e^-x / Z! for "exactly Z" and
// e^-x times the sum of x^j/j! for j >= Z for "at least Z" (u' is then
// x^(Z-1) e^-x / (Z-1)!),
//   log(1 - u(x)) = sum_{j >= Z} b_j x^j,
// the same b_j for every value; and |u|, the series of u with each
// coefficient taken positive (x^Z e^x / Z!, or e^x times the tail of
// e^x), which bounds |u| and so |log(1 - u)| <= -log(1 - |u|(|x|)) on any
// circle where |u| stays below 1. The power series (weighted_series.hpp)
// sums them over the values as power sums; the contour
// (weighted_contour.hpp) so sums the values it finds well inside that
// circle, at each point at once.
#pragma once

#include <arb_poly.h>

#include "exact/ball.hpp"
#include "exact/weighted_product.hpp"

namespace frequenza {

// b_0 ... b_(n-1), the coefficients of log(1 - u), into out (length n,
// every coefficient there, the zeros too).
void value_log_series(arb_poly_t out, const weighted_event& e, slong n, slong wp);

// log |u|(x) in floating point: log(x^z e^x / z!), or for at least Z
// x + log T(x), T the tail of e^x from z on.
double log_absolute_u(const weighted_event& e, double x);

// An upper bound on |u|(x), x a ball: x^z e^x / z!; for at least Z e^x
// times T(x) <= x^z / (z! (1 - x/(z+1))) up to (z+1)/2 (where that factor
// is at most 2), else e^x.
void absolute_u(arb_t out, const weighted_event& e, const arb_t x, slong wp);

// The x at which |u|(x) is level (0 < level), in floating point, from
// below (|u| rises with x): by Cauchy's bound on that circle,
// |b_j| <= -log(1 - level) / x^j where level < 1.
double absolute_u_radius(const weighted_event& e, double level);

}  // namespace frequenza
