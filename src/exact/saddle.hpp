// Where the contour integral's circle goes, in double precision. Any radius
// gives the exact coefficient; the saddle point, where the integrand's
// modulus peaks sharply at angle 0, makes the integral short and well
// conditioned. With weights w_j = r^j / j! over the counts j a value may
// take (j != Z for "exactly Z", j < Z for "at least Z"), the saddle is the
// r at which the mean count under those weights is K/m; the weights'
// variance times m says how narrow the peak is. The same point gives the
// miss in floating point, by the saddle-point approximation, for searches
// that the exact calculation then proves.
#pragma once

#include <cstdint>

namespace frequenza {

enum class occupancy_event { exactly, at_least };

struct saddle_point {
    double radius;    // r, where the mean count is k/m
    double variance;  // m times the counts' variance at r: the peak is about 1/sqrt(variance) wide
};

// The radius at which the event's mean count is mean (mean > 0; for at_least,
// mean < z-1).
double radius_for_mean(occupancy_event event, double mean, std::uint64_t z);

// The saddle point for k draws from m values and the event's counts, both
// given in floating point; for at_least, k < m (z-1).
saddle_point find_saddle_point(occupancy_event event, double m, double k, std::uint64_t z);

// The mean count of one value under the event's weights r^j/j! at radius r.
double mean_count_at(occupancy_event event, double r, std::uint64_t z);

// log(e^-r g(r)): the log of the chance that a Poisson(r) count is one the
// event allows.
double log_allowed_at(occupancy_event event, double r, std::uint64_t z);

// About log P(miss) for k draws from m values: log(K!/m^K g(r)^m / (r^K
// sqrt(2 pi V))) at the saddle point, with the next two terms of its series
// in 1/m, summed from terms that stay small where K and m are large (so
// that a search near 2^31 draws sees changes of 1e-9); the same
// preconditions.
double log_miss_estimate(occupancy_event event, double m, double k, std::uint64_t z);

}  // namespace frequenza
