#include "exact/estimates.hpp"

#include <algorithm>
#include <cmath>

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
        falling = std::lgamma(k + 1.0) - std::lgamma(k - z + 1.0);
    }
    return falling - std::lgamma(z + 1.0) - z * std::log(m) + (k - z) * std::log1p(-1.0 / m);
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

}  // namespace

double expected_at(const occupancy_question& q) {
    const double m = static_cast<double>(q.values);
    return m * std::exp(log_one_value_at(m, static_cast<double>(q.draws), static_cast<double>(q.run)));
}

double log2_small_hit(const occupancy_question& q) {
    const double m = static_cast<double>(q.values);
    const double k = static_cast<double>(q.draws);
    const double z = static_cast<double>(q.run);
    if (z <= k / m) return 0.0;
    const double log2_hit = (std::log(m) + log_one_value_at(m, k, z)) / M_LN2;
    return log2_hit < 0.0 ? log2_hit : 0.0;
}

at_least_estimate log2_at_least_estimate(const occupancy_question& q) {
    if (q.at_least != certainty::computed) {
        return q.at_least == certainty::always ? at_least_estimate{0.0, -HUGE_VAL} : at_least_estimate{-HUGE_VAL, 0.0};
    }
    double log_miss = 0.0;
    double union_bound = HUGE_VAL;
    if (log2_small_hit(q) < std::log2(0.1)) {
        // Values reaching Z nearly independent: 1 - e^-S1, S1 their expected number.
        union_bound = std::exp(
            log_union_bound(static_cast<double>(q.values), static_cast<double>(q.draws), static_cast<double>(q.run)));
    }
    if (union_bound < 0.1) {
        log_miss = -union_bound;
    } else if (q.draws == q.values * (q.run - 1)) {  // every value drawn Z-1 times: K!/(m^K (Z-1)!^m)
        const double m = static_cast<double>(q.values);
        const double k = static_cast<double>(q.draws);
        log_miss = std::lgamma(k + 1.0) - k * std::log(m) - m * std::lgamma(static_cast<double>(q.run));
    } else {
        log_miss = std::min(0.0, log_miss_estimate(occupancy_event::at_least, q.values, q.draws, q.run));
    }
    return {std::log2(-std::expm1(log_miss)), log_miss / M_LN2};
}

}  // namespace frequenza
