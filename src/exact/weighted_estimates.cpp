#include "exact/weighted_estimates.hpp"

#include <algorithm>
#include <cmath>

#include "exact/log_gamma.hpp"

namespace frequenza {

namespace {

// log P(Bin(k, p) = z), or >= z (summed from z while the terms count); 0
// where z is at most the mean, the chance then large. log_ways is log C(k, z).
double log_one_value_hits(occupancy_event event, double p, double k, double z, double log_ways) {
    const double at = log_ways + z * std::log(p) + (k - z) * std::log1p(-p);
    if (event == occupancy_event::exactly) return at;
    if (z <= k * p) return 0.0;
    double sum = 1.0;  // relative to the first term
    double term = 1.0;
    const double odds = p / (1.0 - p);
    for (double j = z; j < k && term > 0x1p-60 * sum && j < z + 1e6; j += 1.0) {
        term *= (k - j) / (j + 1.0) * odds;
        sum += term;
    }
    return at + std::log(sum);
}

}  // namespace

at_least_estimate estimate_weighted(const weighted_event& e, std::uint64_t k) {
    const weighted_values& v = e.values;
    const double kd = static_cast<double>(k);
    const double zd = static_cast<double>(e.z);
    const double log_ways = log_gamma(kd + 1.0) - log_gamma(zd + 1.0) - log_gamma(kd - zd + 1.0);
    double expected = 0.0;  // S1
    for (std::size_t c = 0; c < v.classes(); ++c) {
        expected += static_cast<double>(v.count(c)) *
                    std::exp(log_one_value_hits(e.event, v.probability(c), kd, zd, log_ways));
    }
    double log_miss = -expected;
    const bool full = e.event == occupancy_event::at_least &&
                      kd == static_cast<double>(v.values()) * static_cast<double>(e.z - 1);
    if (full) {  // every value drawn Z-1 times
        log_miss = log_gamma(kd + 1.0);
        for (std::size_t c = 0; c < v.classes(); ++c) {
            log_miss += static_cast<double>(v.count(c)) * ((zd - 1.0) * std::log(v.probability(c)) - log_gamma(zd));
        }
    } else if (expected >= 0.1 && v.classes() <= saddle_max_classes) {
        const weighted_saddle saddle = find_weighted_saddle(e, kd);
        if (saddle.found) {
            log_miss = log_gamma(kd + 1.0) - kd * std::log(saddle.radius) + log_product_estimate(e, saddle.radius) -
                       0.5 * std::log(2.0 * M_PI * saddle.variance);
        }
    }
    log_miss = std::min(0.0, log_miss);
    return {std::log2(-std::expm1(log_miss)), log_miss / M_LN2};
}

}  // namespace frequenza
