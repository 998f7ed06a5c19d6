#include "exact/estimates.hpp"

#include <cmath>

namespace frequenza {

namespace {

// log of C(k, z) (1/m)^z (1 - 1/m)^(k-z): one value drawn exactly z times.
double log_one_value_at(double m, double k, double z) {
    return std::lgamma(k + 1.0) - std::lgamma(z + 1.0) - std::lgamma(k - z + 1.0) - z * std::log(m) +
           (k - z) * std::log1p(-1.0 / m);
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

}  // namespace frequenza
