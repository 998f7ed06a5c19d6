// The probability that no value is drawn exactly Z (at least Z) times, as a
// coefficient of a power: with g(x) = e^x - x^Z/Z! (exactly Z) or
// g(x) = sum_{j<Z} x^j/j! (at least Z) and F = g^m = sum_j c_j x^j,
//   P(miss) = K!/m^K c_K.
// c_K comes from F on the circle through the saddle point r (saddle.hpp),
// by the trapezoidal rule with n points, which is exact up to aliases:
//   (1/n) sum_{j<n} h(2 pi j/n) = sum_{l} c_(K+ln) r^(K+ln) / F(r),
//   h(t) = F(r e^it) e^-iKt / F(r).
// Every c_j is nonnegative, so
// - the aliases l != 0 are nonnegative and bounded by Chernoff's bounds,
//   F(r e^s) e^-s(K+n) and F(r e^-s) e^s(K-n), which fall like
//   exp(-n^2/2V) with V the peak's variance: n of a few sqrt(V) suffice;
// - |h| <= 1 with its peak at t = 0, about 1/sqrt(V) wide, so only the
//   points within a few widths are evaluated, the others bounded by a bound
//   on |h| past the cut: one that falls with t, sharp where few values take
//   the counts the event leaves out, else the peak's own width near it
//   (cos u <= 1 - 2u^2/pi^2 on the window's pairs of counts) and the
//   falling bound past that. At least Z sums a value's few terms at each
//   such point, or, with many terms (few values, long draws), takes every
//   point through the discrete Fourier transform.
// So about goal/3 points are evaluated, each once, whatever K and m: the way
// for many values at Z, where inclusion-exclusion's terms cancel, and for
// N and K of any size. Every step is in ball arithmetic, so the result
// encloses the true value.
#pragma once

#include "exact/ball.hpp"
#include "exact/saddle.hpp"

namespace frequenza {

// Encloses in miss the probability that no value is drawn exactly z (event
// exactly) or at least z (event at_least) times in k draws from m values,
// aiming at 2^-goal relative accuracy (a wider enclosure where the bounds
// fall short, never a wrong one); false where that would take every point of
// more than 2^23 (no bound near the peak holds). For at_least, 2 <= z and
// k < m (z-1).
bool miss_by_contour(arb_t miss, occupancy_event event, const whole_number& m, const whole_number& k,
                     std::uint64_t z, slong goal);

}  // namespace frequenza
