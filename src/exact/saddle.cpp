#include "exact/saddle.hpp"

#include <algorithm>
#include <cmath>

namespace frequenza {

namespace {

// Mean count under the weights r^j/j!, j != z: (r - z t)/(1 - t), t the
// Poisson(r) probability of z.
double mean_count_exactly(double r, double z) {
    const double t = std::exp(z * std::log(r) - r - std::lgamma(z + 1.0));
    return (r - z * t) / (1.0 - t);
}

// Mean count under the weights r^j/j!, j <= top: summed outwards from the
// largest weight until the weights fall below 2^-70 of it.
double mean_count_at_most(double r, double top) {
    const double peak = std::min(top, std::floor(r));
    double weights = 1.0;
    double counts = peak;
    double w = 1.0;  // w_j / w_peak, by w_(j-1) = w_j j / r
    for (double j = peak; j >= 1.0 && w >= 0x1p-70; j -= 1.0) {
        w *= j / r;
        weights += w;
        counts += (j - 1.0) * w;
    }
    w = 1.0;  // and by w_(j+1) = w_j r / (j+1)
    for (double j = peak; j < top && w >= 0x1p-70; j += 1.0) {
        w *= r / (j + 1.0);
        weights += w;
        counts += (j + 1.0) * w;
    }
    return counts / weights;
}

// The event's mean count at radius r.
double mean_count(occupancy_event event, double r, double z) {
    return event == occupancy_event::exactly ? mean_count_exactly(r, z) : mean_count_at_most(r, z - 1.0);
}

}  // namespace

double radius_for_mean(occupancy_event event, double mean, std::uint64_t z) {
    const double zd = static_cast<double>(z);
    // The mean count rises with r: bisection on log r.
    double low = -80.0;
    double high = 80.0;
    for (int step = 0; step < 120; ++step) {
        const double middle = 0.5 * (low + high);
        if (mean_count(event, std::exp(middle), zd) < mean) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return std::exp(0.5 * (low + high));
}

saddle_point find_saddle_point(occupancy_event event, std::uint64_t m, std::uint64_t k, std::uint64_t z) {
    const double r = radius_for_mean(event, static_cast<double>(k) / static_cast<double>(m), z);
    const double zd = static_cast<double>(z);
    const double step = 1e-5;
    const double slope =
        (mean_count(event, r * std::exp(step), zd) - mean_count(event, r * std::exp(-step), zd)) / (2.0 * step);
    return {r, std::max(static_cast<double>(m) * slope, 1e-3)};
}

}  // namespace frequenza
