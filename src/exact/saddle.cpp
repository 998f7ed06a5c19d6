#include "exact/saddle.hpp"

#include <algorithm>
#include <cmath>

namespace frequenza {

namespace {

// The event's weights r^j/j! at r: the log of their sum, log g(r), and the
// mean count under them.
struct weights_at {
    double log_sum;
    double mean;
};

// j != z: the sum is e^r (1 - t), the mean (r - z t)/(1 - t), t the
// Poisson(r) probability of z.
weights_at weights_but(double r, double z) {
    const double t = std::exp(z * std::log(r) - r - std::lgamma(z + 1.0));
    return {r + std::log1p(-t), (r - z * t) / (1.0 - t)};
}

// j <= top: summed outwards from the largest weight until the weights fall
// below 2^-70 of it.
weights_at weights_up_to(double r, double top) {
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
    return {peak * std::log(r) - std::lgamma(peak + 1.0) + std::log(weights), counts / weights};
}

// The event's weights at radius r.
weights_at weights(occupancy_event event, double r, double z) {
    return event == occupancy_event::exactly ? weights_but(r, z) : weights_up_to(r, z - 1.0);
}

// log(e^-r g(r)): the log of the chance that a Poisson(r) count is one the
// event allows, log(1 - t) for exactly Z; for at least Z, 1 minus the upper
// tail where that is the smaller part, else the lower sum itself.
double log_allowed(occupancy_event event, double r, double z) {
    if (event == occupancy_event::exactly) return std::log1p(-std::exp(z * std::log(r) - r - std::lgamma(z + 1.0)));
    if (r >= z) return weights_up_to(r, z - 1.0).log_sum - r;
    double term = std::exp(z * std::log(r) - r - std::lgamma(z + 1.0));  // P(count = z), then upwards
    double upper = 0.0;
    for (double j = z; term > 0x1p-60 * upper; j += 1.0) {
        upper += term;
        term *= r / (j + 1.0);
    }
    return std::log1p(-upper);
}

// The event's mean count at radius r.
double mean_count(occupancy_event event, double r, double z) { return weights(event, r, z).mean; }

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

double log_miss_estimate(occupancy_event event, std::uint64_t m, std::uint64_t k, std::uint64_t z) {
    const saddle_point saddle = find_saddle_point(event, m, k, z);
    const double r = saddle.radius;
    const double md = static_cast<double>(m);
    const double kd = static_cast<double>(k);
    const double mean = kd / md;
    // log K!/m^K g(r)^m r^-K = K (d - log(1+d)) + m log(e^-r g(r)) + (log K! - K log K + K),
    // d = r/mean - 1: each term small where the draws and values are many,
    // without the cancellation of terms of K log m in double.
    const double d = (r - mean) / mean;
    const double spread = std::abs(d) < 1e-4 ? d * d * (0.5 - d / 3.0 + d * d / 4.0) : d - std::log1p(d);
    const double stirling = kd < 16.0
                                ? std::lgamma(kd + 1.0) - kd * std::log(kd) + kd
                                : 0.5 * std::log(2.0 * M_PI * kd) + 1.0 / (12.0 * kd) - 1.0 / (360.0 * kd * kd * kd);
    return kd * spread + md * log_allowed(event, r, static_cast<double>(z)) + stirling -
           0.5 * std::log(2.0 * M_PI * saddle.variance);
}

}  // namespace frequenza
