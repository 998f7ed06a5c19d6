// The expected number of draws until some value has come up Z times: for
// 365 values and Z = 2 about 24.6, the classic "how many people until a
// shared birthday", asked of identifiers as "how long until the first
// collision". With T that number, P(T > K) is the miss of "at least Z"
// after K draws, K!/m^K [x^K] e(x)^m with e(x) = sum_{j<Z} x^j/j!, and
// since K! is the integral of t^K e^-t,
//   E T = sum_K P(T > K) = integral_0^inf e^-t e(t/m)^m dt
//       = m integral_0^inf Q(s)^m ds,  Q(s) = e^-s e(s) = P(Poisson(s) < Z),
// a Laplace transform of the generating function. Where the values'
// chances p_c differ, F(x) = prod_c e(p_c x)^(n_c) (weighted_product.hpp)
// and E T = integral_0^inf e^-x F(x) dx = integral_0^inf prod_c Q(p_c
// x)^(n_c) dx, of which m equal values are one class. The integrand falls
// from 1 near x = X, where the expected number of values drawn Z times,
// sum_c n_c (p_c X)^Z / Z!, is 1 ((Z!/m)^(1/Z) m for equal values): in u =
// x / X it is a bell of width about 1. It is integrated over [0, U] by
// Taylor models in real ball arithmetic (each piece's series to degree 31
// integrated exactly, the rest within the 32nd coefficient over the whole
// piece), each class's log Q as log1p(-P(Z, s)) below s = Z - 1, P the
// regularized lower gamma function, and as -s + log e(s) past it; Arb's
// integration on complex ellipses (acb_calc_integrate) was tried first,
// and Q^m of a large m is huge off the real axis. The rest past U is
// bounded by the integrand's log-concavity (each Q is the survival function
// of a Gamma(Z) time, whose density is log-concave): at most its value at
// U over minus its logarithm's slope there.
//
// The precision doubles from 64 bits until 17 digits are decided, up to
// 4096; where they are not, the exact value, a rational, decides from 128
// bits on for up to 256 draws to the pigeonhole (2 values, Z = 10: E T is
// 16.4760589599609375, halfway between two 17-digit numbers), and past
// that the bounds are given (a value within 2^-4096 of such a half, or
// pieces at their limit short of the digits).
#pragma once

#include <string>

#include "exact/weighted_values.hpp"
#include "exact/whole_number.hpp"

namespace frequenza {

struct wait_result {
    bool proven = true;  // every digit proven; else the text gives bounds
    std::string text;    // "24.616585894616509", "5.3825090863940236e+09"; "tra A e B"
    std::string token;   // the same for the command line: "[A,B]" for bounds
};

// The largest Z whose expected wait is computed (past it the bounds Z and
// m (Z-1) + 1 are given).
inline constexpr std::uint64_t max_wait_run = 1000;

// The expected number of draws until some value is drawn z times, with
// frequenza's meaning of n and z: 1 for Z <= 1, Z for one value.
wait_result expected_wait(const whole_number& n, const whole_number& z);

// The same for the values of v, drawn with their chances (m the values of
// weight above 0); where every weight is the same, that of m equal values.
wait_result weighted_expected_wait(const weighted_values& v, const whole_number& z);

}  // namespace frequenza
