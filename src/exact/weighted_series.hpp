// The weighted probabilities by a power series: the hit and the miss both
// directly, each to an absolute accuracy, for few draws per value.
//
// With g(x) = e^x (1 - u(x)), u(x) = x^Z e^-x / Z! for "exactly Z" and
// e^-x times the sum of x^j/j! for j >= Z for "at least Z" (u' is then
// x^(Z-1) e^-x / (Z-1)!), log(1 - u(x)) = sum_{j >= Z} b_j x^j, with b_j
// the same for every value. So the log of the product over the values of
// g(p x) e^-(p x), in the variable y = x/K, is
//   L(y) = sum_j b_j S_j y^j,  S_j = sum over the values of (p K)^j,
// power sums of the probabilities, and with G(y) = exp(L(y)) as a series
// (one exponential of a series of at most K+1 terms),
//   P(miss) = K! [x^K] e^x G(x/K) = sum_{l <= K} G_l K(K-1)...(K-l+1)/K^l,
// whose terms from l = 1 on are minus the hit. That is about
// classes * J + n^2 operations, J the power sums that count and n the
// series' terms (n log n past 4096 of them), against the product's
// classes * K^2. The power sums are the weights' exact ones
// (weighted_values::power_sums) times (K/W)^j, the same for every K.
//
// The b_j alternate in sign, and the terms cancel: the hit is lost in
// them by about the log of prod over the values of 1/(1 - |u|(p K)), |u|
// the series of u with every coefficient taken positive (x^Z e^x / Z!, or
// e^x times the tail of e^x), which the working precision must carry. So
// the method pays where each value is drawn few times (pK small, the
// product near 1), and is hopeless where pK passes the radius of
// log(1 - u) (about 0.9 for Z = 2): 366 days and 1000 draws lose some
// 2000 bits, where the contour loses none.
//
// G's terms fall fast where the hit is rare (few values near Z): the
// series is cut where the rest is bounded (series_terms). Where every pK
// is below 1, the power sums past the J-th are bounded by
// S_J q^(j-J) (q the largest pK), so they are not computed: their terms of
// L are balls around 0 of that radius, and the exponential carries them.
#pragma once

#include <cstdint>

#include "exact/ball.hpp"
#include "exact/weighted_product.hpp"

namespace frequenza {

// The most draws the series is taken to: K + 1 terms are held.
inline constexpr std::uint64_t series_max_draws = std::uint64_t{1} << 20;

// Encloses hit and miss for k draws (1 <= k <= series_max_draws) at
// working precision wp; the accuracy is wp less what the terms' cancellation
// takes, as the balls show.
void weighted_by_series(arb_t hit, arb_t miss, const weighted_event& e, std::uint64_t k, slong wp);

// The terms of G the series takes for k draws at wp: K + 1, or fewer where
// a bound on the others' sum is below 2^-(wp+30) (G's every coefficient is
// at most H's, H = prod over the values of 1 + |u|(pK y), so those from n
// on add up to H(rho) / rho^n at most, for any rho >= 1).
std::uint64_t series_terms(const weighted_event& e, std::uint64_t k, slong wp);

// About the bits the series' terms cancel by for k draws: the log2 of the
// product above; +inf where some |u|(pK) is near 1 or past it.
double series_lost_bits(const weighted_event& e, std::uint64_t k);

}  // namespace frequenza
