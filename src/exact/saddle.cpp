#include "exact/saddle.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "exact/log_gamma.hpp"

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
    const double t = std::exp(z * std::log(r) - r - log_gamma(z + 1.0));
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
    return {peak * std::log(r) - log_gamma(peak + 1.0) + std::log(weights), counts / weights};
}

// The event's weights at radius r.
weights_at weights(occupancy_event event, double r, double z) {
    return event == occupancy_event::exactly ? weights_but(r, z) : weights_up_to(r, z - 1.0);
}

// The saddle-point approximation's next terms for m values: with l_r the
// r-th standardized cumulant of a count drawn by the weights at r, the
// probability of the sum K is the approximation times
//   1 + (l4/8 - 5 l3^2/24)/m
//     + (-l6/48 + 7 l3 l5/48 + 35 l4^2/384 - 35 l3^2 l4/64 + 385 l3^4/1152)/m^2
// (Edgeworth's series at the mean of the tilted counts). Near the
// pigeonhole few values' counts are cut off at Z - 1, their skew is of
// order 1, and the series is in 1/m: the estimate of K for 3 values, Z =
// 10^6 and P = 1/2 is 64 draws off without these terms, 5 with the first,
// 1 with both (near 2^31 draws still 50 to 120 off, for 2 and 3 values). The counts' central moments are summed
// outwards from the largest weight, as weights_up_to sums, without the
// count Z for exactly Z.
double next_terms(occupancy_event event, double r, double z, double m) {
    const bool exactly = event == occupancy_event::exactly;
    const double top = exactly ? HUGE_VAL : z - 1.0;
    const double mean = weights(event, r, z).mean;
    const double peak = std::min(top, std::floor(r));
    double sums[7] = {};  // the weights times (j - mean)^0..6
    const auto add = [&](double j, double w) {
        if (exactly && j == z) return;
        const double d = j - mean;
        double power = w;
        for (double& sum : sums) {
            sum += power;
            power *= d;
        }
    };
    add(peak, 1.0);
    double w = 1.0;
    for (double j = peak; j >= 1.0 && w >= 0x1p-70; j -= 1.0) {
        w *= j / r;
        add(j - 1.0, w);
    }
    w = 1.0;
    for (double j = peak; j < top && w >= 0x1p-70; j += 1.0) {
        w *= r / (j + 1.0);
        add(j + 1.0, w);
    }
    const double m2 = sums[2] / sums[0];
    if (!(m2 > 0.0)) return 0.0;
    const double m3 = sums[3] / sums[0];
    const double m4 = sums[4] / sums[0];
    const double m5 = sums[5] / sums[0];
    const double m6 = sums[6] / sums[0];
    const double sd = std::sqrt(m2);
    const double l3 = m3 / (m2 * sd);
    const double l4 = m4 / (m2 * m2) - 3.0;
    const double l5 = (m5 - 10.0 * m3 * m2) / (m2 * m2 * sd);
    const double l6 = (m6 - 15.0 * m4 * m2 - 10.0 * m3 * m3 + 30.0 * m2 * m2 * m2) / (m2 * m2 * m2);
    const double first = (l4 / 8.0 - 5.0 * l3 * l3 / 24.0) / m;
    const double second = (-l6 / 48.0 + 7.0 * l3 * l5 / 48.0 + 35.0 * l4 * l4 / 384.0 - 35.0 * l3 * l3 * l4 / 64.0 +
                           385.0 * l3 * l3 * l3 * l3 / 1152.0) /
                          (m * m);
    const double terms = first + second;
    return std::abs(terms) < 0.5 ? std::log1p(terms) : 0.0;
}

// log(e^-r g(r)): the log of the chance that a Poisson(r) count is one the
// event allows, log(1 - t) for exactly Z; for at least Z, 1 minus the upper
// tail where that is the smaller part, else the lower sum itself.
double log_allowed(occupancy_event event, double r, double z) {
    if (event == occupancy_event::exactly) return std::log1p(-std::exp(z * std::log(r) - r - log_gamma(z + 1.0)));
    if (r >= z) return weights_up_to(r, z - 1.0).log_sum - r;
    double term = std::exp(z * std::log(r) - r - log_gamma(z + 1.0));  // P(count = z), then upwards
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

double mean_count_at(occupancy_event event, double r, std::uint64_t z) {
    return mean_count(event, r, static_cast<double>(z));
}

double log_allowed_at(occupancy_event event, double r, std::uint64_t z) {
    return log_allowed(event, r, static_cast<double>(z));
}

double radius_for_mean(occupancy_event event, double mean, std::uint64_t z) {
    const double zd = static_cast<double>(z);
    // The mean count rises with r: bisection on log r, over e^-80 to e^80
    // or as much wider as a mean past those needs (2^-256 values a draw).
    const double log_mean = std::log(mean);
    double low = std::min(-80.0, log_mean - 40.0);
    double high = std::max(80.0, log_mean + 40.0);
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

saddle_point find_saddle_point(occupancy_event event, double m, double k, std::uint64_t z) {
    const double r = radius_for_mean(event, k / m, z);
    const double zd = static_cast<double>(z);
    const double step = 1e-5;
    const double slope =
        (mean_count(event, r * std::exp(step), zd) - mean_count(event, r * std::exp(-step), zd)) / (2.0 * step);
    return {r, std::max(m * slope, 1e-3)};
}

namespace {

// Where the saddle r is the mean count itself but for a small part d (few
// values at Z: hashes' values, or many values each drawn far below Z),
// r = mean (1 + d) with d from the saddle's own equation, solved by a few
// fixed-point steps, instead of from r: r and the mean agree there to more
// digits than a double holds, and K (d - log(1+d)) of 2^128 draws would be
// left the rounding of d. At least Z: the mean is r (1 - q),
// q = (r^(Z-1)/(Z-1)!)/g(r), so d = q/(1-q); exactly Z: d = t (Z/r - 1) /
// (1 - Z t/r), t the Poisson(r) chance of Z. Null where d is not below
// 10^-6, r then from the mean with ten digits of d at least (exactly 1 of a
// tiny mean, whose r is about the mean's square root; a mean near Z).
std::optional<double> small_shift(occupancy_event event, double mean, double z) {
    double d = 0.0;
    for (int step = 0; step < 6; ++step) {
        const double r = mean * (1.0 + d);
        if (event == occupancy_event::at_least) {
            const double q = std::exp((z - 1.0) * std::log(r) - log_gamma(z) - weights_up_to(r, z - 1.0).log_sum);
            d = q / (1.0 - q);
        } else {
            const double t = std::exp(z * std::log(r) - r - log_gamma(z + 1.0));
            d = t * (z / r - 1.0) / (1.0 - z * t / r);
        }
        if (!(std::abs(d) < 1e-6)) return std::nullopt;
    }
    return d;
}

}  // namespace

double log_miss_estimate(occupancy_event event, double md, double kd, std::uint64_t z) {
    const saddle_point saddle = find_saddle_point(event, md, kd, z);
    const double mean = kd / md;
    const double zd = static_cast<double>(z);
    // log K!/m^K g(r)^m r^-K = K (d - log(1+d)) + m log(e^-r g(r)) + (log K! - K log K + K),
    // d = r/mean - 1: each term small where the draws and values are many,
    // without the cancellation of terms of K log m in double.
    const std::optional<double> shift = small_shift(event, mean, zd);
    const double d = shift ? *shift : (saddle.radius - mean) / mean;
    const double r = shift ? mean * (1.0 + d) : saddle.radius;
    const double spread = std::abs(d) < 1e-4 ? d * d * (0.5 - d / 3.0 + d * d / 4.0) : d - std::log1p(d);
    const double stirling = kd < 16.0
                                ? log_gamma(kd + 1.0) - kd * std::log(kd) + kd
                                : 0.5 * std::log(2.0 * M_PI * kd) + 1.0 / (12.0 * kd) - 1.0 / (360.0 * kd * kd * kd);
    return kd * spread + md * log_allowed(event, r, zd) + stirling - 0.5 * std::log(2.0 * M_PI * saddle.variance) +
           next_terms(event, r, zd, md);
}

}  // namespace frequenza
