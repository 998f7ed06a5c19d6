// The weighted miss as the coefficient on the saddle-point circle, as
// contour.hpp takes it for equal values: with F the values' product
// (weighted_product.hpp) and r its saddle point for K draws,
//   c_K r^K / F(r) = average over n equally spaced t of
//                    h(t) = F(r e^it) e^-iKt / F(r),
// up to the aliases sum_{l != 0} c_(K+ln) r^(K+ln) / F(r), nonnegative and
// bounded by Chernoff's bounds at K +- n. |h| peaks at t = 0, about
// 1/sqrt(V) wide, so n is about sqrt(2 V bits) and only the points within
// a cut are evaluated where a bound on |h| past it allows: each value's
// |g(x e^it)| / g(x) is at most 1, at most (e^(-x (1 - cos t)) + q) /
// (1 - q), q = 1 - e^-x g(x) the part of e^x that g leaves out (g is e^x
// less nonnegative terms), and, for at least Z, at most
// sqrt(1 - 2 (1 - cos t) A), A the sum of q_j q_(j+1) over its counts'
// chances, the sharper where the counts are cut off near Z. All fall with
// t; the cut moves out until the bound past it is small enough.
//
// h(t) is summed over the classes as logarithms: a product of hundreds of
// complex balls would widen by up to |cos a| + |sin a| at each factor of
// angle a, and lose every bit. Each logarithm is taken near the positive
// real axis, and a factor whose logarithm the ball cannot tell (its ball
// meets the negative real axis) is multiplied in as it is. For "exactly
// Z", g(x e^it) / g(x) = e^(x(e^it - 1)) (1 - w(x e^it)) / (1 - w(x)),
// w(x) = x^Z e^-x / Z!: the first factor's logarithm is known, the rest is
// near 1. For "at least Z", the terms x^j/j! within 2^-(wp+30) of the
// largest (term_window.hpp) times e^i(j-d)t, d the class's mean count
// rounded (the sum turned by e^-idt), as a dot product at each point, or,
// for a class whose terms are many beside the points, at every point at
// once by the discrete Fourier transform of its terms folded modulo n (n
// then a power of two).
//
// Many classes of small x = p r (well inside the circle where |u| of
// value_log_series.hpp stays below 1) are summed as one, their
// log(g(x e^it) / g(x)) the series sum_j b_j T_j (e^ijt - 1) plus
// X (e^it - 1), T_j = sum n x^j and X = sum n x over them, at each point
// at once, the rest bounded by Cauchy's bound on b_j: the work of a point
// goes with the series' terms, not with the classes. The points run over
// the processors (exact_threads.hpp), each into its own slot, summed in
// order.
//
// The result has the miss's own relative accuracy, however small; the
// hit, 1 minus it, loses the bits by which it is small.
#pragma once

#include <cstdint>

#include "exact/ball.hpp"
#include "exact/weighted_product.hpp"

namespace frequenza {

// Encloses the miss for k draws (at least Z: k < m (Z-1)) to about 2^-goal
// relative; false where no saddle point is found (a radius past e^700) or
// the points would pass max_points.
bool weighted_miss_by_contour(arb_t miss, const weighted_event& e, std::uint64_t k, slong goal);

// About the points the contour evaluates for k draws at goal bits, times
// the classes: its cost, for the choice of the method.
double contour_cost(const weighted_event& e, std::uint64_t k, slong goal);

}  // namespace frequenza
