// The expected number of draws until some value has come up Z times: for
// 365 values and Z = 2 about 24.6, the classic "how many people until a
// shared birthday", asked of identifiers as "how long until the first
// collision". With T that number, P(T > K) is the miss of "at least Z"
// after K draws, K!/m^K [x^K] e(x)^m with e(x) = sum_{j<Z} x^j/j!, and
// since K! is the integral of t^K e^-t,
//   E T = sum_K P(T > K) = integral_0^inf e^-t e(t/m)^m dt
//       = m integral_0^inf Q(s)^m ds,  Q(s) = e^-s e(s) = P(Poisson(s) < Z),
// a Laplace transform of the generating function. Q^m is entire and falls
// from 1 near s = (Z!/m)^(1/Z): in u = s / that scale the integrand is
// exp(m log Q), a bell of width about 1 whatever m. Arb's integration
// (acb_calc_integrate, Gauss-Legendre with bounds on complex ellipses)
// encloses its integral over [0, U], and the rest is bounded by Q's
// log-concavity (Q is the survival function of a Gamma(Z) time, whose
// density is log-concave): past s0, Q(s)^m <= Q(s0)^m e^(m f'(s0)(s - s0)),
// f = log Q, so the rest is at most Q(s0)^(m+1) / (m p(s0)), p the Poisson
// probability of Z - 1. Q^m is taken by squarings for m within 32 bits (Q
// as e^-s e(s) for Z up to 64, past that the regularized upper gamma
// function), an entire function; past them as exp(m log1p(-P(Z, s))), P
// the regularized lower gamma function, sharp where Q is near 1 as it is at
// a large m's bell (e^-s e(s) there would lose to the ball of s what s and
// log e(s) share).
//
// The precision doubles from 64 bits until 17 digits are decided, up to
// 4096; where they are not, the exact value, a rational, decides from 128
// bits on for up to 256 draws to the pigeonhole (2 values, Z = 10: E T is
// 16.4760589599609375, halfway between two 17-digit numbers), and past
// that the bounds are given (a value within 2^-4096 of such a half, or
// pieces at their limit short of the digits).
#pragma once

#include <string>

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

}  // namespace frequenza
