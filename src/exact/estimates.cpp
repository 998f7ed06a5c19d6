#include "exact/estimates.hpp"

#include <algorithm>
#include <cmath>

#include "exact/log_gamma.hpp"
#include "exact/saddle.hpp"

namespace frequenza {

namespace {

// log of C(k, z) (1/m)^z (1 - 1/m)^(k-z): one value drawn exactly z times.
// k!/(k-z)! as z log k + sum log(1 - i/k) for z up to 4096, where the
// difference of log-gamma functions near 4e10 would round away the 1e-6
// that a search near 2^31 draws needs.
double log_one_value_at(double m, double k, double z) {
    double falling = 0.0;
    if (z <= 4096.0) {
        falling = z * std::log(k);
        for (double i = 1.0; i < z; i += 1.0) falling += std::log1p(-i / k);
    } else {
        falling = log_gamma(k + 1.0) - log_gamma(k - z + 1.0);
    }
    return falling - log_gamma(z + 1.0) - z * std::log(m) + (k - z) * std::log1p(-1.0 / m);
}

// log of m P(Bin(k, 1/m) >= z), the union bound's first sum: the terms
// from z on, each from the one before, while they count.
double log_union_bound(double m, double k, double z) {
    double sum = 1.0;  // relative to the first term
    double term = 1.0;
    for (double j = z; j < k && term > 0x1p-60 * sum && j < z + 1e6; j += 1.0) {
        term *= (k - j) / ((j + 1.0) * (m - 1.0));
        sum += term;
    }
    return std::log(m) + log_one_value_at(m, k, z) + std::log(sum);
}

// lgamma(n + 1) less Stirling's (n + 1/2) log n - n + log(2 pi)/2: about
// 1/12n.
double stirling_rest(double n) {
    if (n < 10.0) return log_gamma(n + 1.0) - (n + 0.5) * std::log(n) + n - 0.5 * std::log(2.0 * M_PI);
    return 1.0 / (12.0 * n) - 1.0 / (360.0 * n * n * n);
}

// log(m!/((m-k)! m^k)), the miss of "at least 2": for few draws the sum of
// log(1 - i/m), else Stirling's formula as -m phi(k/m) - log(1 - k/m)/2 with
// phi(x) = (1-x) log(1-x) + x summed as its series where x is small, so that
// 2^128 draws of 2^256 values keep the digits their K^2/2m has.
double log_distinct_draws(double m, double k) {
    if (k < 64.0) {
        double sum = 0.0;
        for (double i = 1.0; i < k; i += 1.0) sum += std::log1p(-i / m);
        return sum;
    }
    if (k >= m) return stirling_rest(m) + 0.5 * std::log(2.0 * M_PI * m) - m;
    const double x = k / m;
    double phi = 0.0;
    if (x < 0.01) {
        double power = x * x;
        for (double j = 2.0; j < 40.0; j += 1.0) {
            phi += power / (j * (j - 1.0));
            power *= x;
        }
    } else {
        phi = (1.0 - x) * std::log1p(-x) + x;
    }
    return -m * phi - 0.5 * std::log1p(-x) + stirling_rest(m) - stirling_rest(m - k);
}

}  // namespace

double expected_at(const occupancy_question& q) {
    const double m = q.values.to_double();
    return m * std::exp(log_one_value_at(m, q.draws.to_double(), q.run.to_double()));
}

double log2_small_hit(const occupancy_question& q) {
    const double m = q.values.to_double();
    const double k = q.draws.to_double();
    const double z = q.run.to_double();
    if (z <= k / m) return 0.0;
    const double log2_hit = (std::log(m) + log_one_value_at(m, k, z)) / M_LN2;
    return log2_hit < 0.0 ? log2_hit : 0.0;
}

at_least_estimate log2_at_least_estimate(const occupancy_question& q) {
    if (q.at_least != certainty::computed) {
        return q.at_least == certainty::always ? at_least_estimate{0.0, -HUGE_VAL} : at_least_estimate{-HUGE_VAL, 0.0};
    }
    const double m = q.values.to_double();
    const double k = q.draws.to_double();
    const double z = q.run.to_double();
    double log_miss = 0.0;
    double union_bound = HUGE_VAL;
    if (q.run != 2 && log2_small_hit(q) < std::log2(0.1)) {
        // Values reaching Z nearly independent: 1 - e^-S1, S1 their expected number.
        union_bound = std::exp(log_union_bound(m, k, z));
    }
    if (q.run == 2) {  // K distinct values
        log_miss = log_distinct_draws(m, k);
    } else if (union_bound < 0.1) {
        log_miss = -union_bound;
    } else if (q.draws == q.values * (q.run - 1)) {  // every value drawn Z-1 times: K!/(m^K (Z-1)!^m)
        log_miss = log_gamma(k + 1.0) - k * std::log(m) - m * log_gamma(z);
    } else if (q.run.fits_uint64()) {
        log_miss = std::min(0.0, log_miss_estimate(occupancy_event::at_least, m, k, q.run.to_uint64()));
    }
    return {std::log2(-std::expm1(log_miss)), log_miss / M_LN2};
}

}  // namespace frequenza
