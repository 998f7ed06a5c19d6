// The generating function of a weighted draw and what the methods take of
// it. With g(x) the event's weights of one value's counts, e^x - x^Z/Z!
// for "exactly Z" (any count but Z) or the sum of x^j/j! for j < Z ("at
// least Z", any count below Z), a value of probability p contributes
// g(p x), and the values' product
//   F(x) = prod over the classes of g(p_c x)^(n_c)
// gives P(no value drawn exactly / at least Z times) = K! [x^K] F(x), as
// g(x)^m / m^K does for m equal values. Every coefficient of F is
// nonnegative. Its logarithm at a point is the sum of the classes' own:
// what the contour, the scale of its result and the saddle point take, as
// the expected wait (expected_wait.hpp) takes e^-x F(x), the product of
// the classes' e^(-p x) g(p x), whose integral it is.
#pragma once

#include <cstdint>

#include "exact/ball.hpp"
#include "exact/saddle.hpp"
#include "exact/weighted_values.hpp"

namespace frequenza {

struct weighted_event {
    const weighted_values& values;
    occupancy_event event;
    std::uint64_t z;  // Z, at least 1 ("at least Z": at least 2)
};

// Where the weighted circle goes, in floating point: the radius r at which
// the mean count of all values under the weights (p_c r)^j/j! is k, and
// the variance of that count there, V, the sum of the values' own.
struct weighted_saddle {
    double radius = 0.0;
    double variance = 0.0;
    bool found = false;  // false where no radius gives k (at least Z: k >= m (Z-1))
};

// The saddle point for k > 0 draws.
weighted_saddle find_weighted_saddle(const weighted_event& e, double k);

// log F(r) in floating point.
double log_product_estimate(const weighted_event& e, double r);

// Encloses log g(x) for one value at x > 0 (x_estimate is x in floating
// point, for the choice of the terms that matter).
void log_weights(arb_t out, const weighted_event& e, const arb_t x, double x_estimate, slong wp);

// Encloses log F(r) at r > 0.
void log_product(arb_t out, const weighted_event& e, const arb_t r, double r_estimate, slong wp);

// Encloses each class's x_c = p_c r in x (classes() balls, initialised).
void class_points(arb_ptr x, const weighted_event& e, const arb_t r, slong wp);

}  // namespace frequenza
