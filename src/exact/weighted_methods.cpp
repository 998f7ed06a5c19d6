#include "exact/weighted_methods.hpp"

#include <algorithm>
#include <cmath>

#include "exact/value_log_series.hpp"
#include "exact/weighted_contour.hpp"
#include "exact/weighted_estimates.hpp"
#include "exact/weighted_inclusion_exclusion.hpp"
#include "exact/weighted_series.hpp"
#include "exact/weighted_union_bound.hpp"

namespace frequenza {

namespace {

constexpr slong most_bits = slong{1} << 16;
constexpr slong most_bits_when_large = slong{1} << 13;
constexpr std::uint64_t small_size = std::uint64_t{1} << 12;
// A hit estimated below 2^-72 is tried by the union bound first: its
// second term is then about as small beside it, and it decides at 64 bits.
constexpr slong union_bound_first_bits = 72;

// Whether k draws put Z-1 on every value: k = m (z - 1).
bool every_value_full(const weighted_event& e, std::uint64_t k) {
    return e.event == occupancy_event::at_least && k % (e.z - 1) == 0 && k / (e.z - 1) == e.values.values();
}

// The contour's unit of cost (a class at a point) in the series' (a class's
// power sum): measured, 0.05 s for 366 values and 10^4 draws, Z = 2, at
// 290,000 units, and 0.28 s for 10^5 values and 2000 draws by the series at
// 2.6 10^7.
constexpr double circle_unit = 15.0;

// Whether inclusion-exclusion over the sets of values applies: exactly Z,
// and few enough sets.
bool few_value_sets(const weighted_event& e) {
    if (e.event != occupancy_event::exactly) return false;
    std::uint64_t sets = 1;
    for (std::size_t c = 0; c < e.values.classes() && sets <= inclusion_exclusion_max_sets; ++c) {
        sets *= std::min<std::uint64_t>(e.values.count(c), inclusion_exclusion_max_sets) + 1;
    }
    return sets <= inclusion_exclusion_max_sets;
}

// How a run's time grows with its precision, relative to 64 bits.
double bit_cost(double bits) { return std::pow(std::max(bits, 64.0) / 64.0, 1.6); }

// The bits the series' first run takes beyond its goal: its cancellation,
// as estimated, with a margin.
slong series_extra_bits(const weighted_event& e, std::uint64_t k) {
    const double lost = series_lost_bits(e, k);
    return std::isfinite(lost) && lost < 1e6 ? static_cast<slong>(std::ceil(1.25 * lost)) + 16 : 64;
}

// The series' cost at goal 64 with small_bits for the smaller side (both
// sides have its absolute accuracy): the power sums that count, the
// series' exponential, at the precision that takes.
double series_cost(const weighted_event& e, std::uint64_t k, double small_bits) {
    const double lost = series_lost_bits(e, k);
    if (k > series_max_draws || !std::isfinite(lost)) return HUGE_VAL;
    const weighted_values& v = e.values;
    const double bits = 64.0 + 1.25 * lost + 16.0 + small_bits;
    const double terms = static_cast<double>(series_terms(e, k, static_cast<slong>(bits)));
    const double q = v.probability(v.classes() - 1) * static_cast<double>(k);  // the largest pK
    // The power sums that count: L's terms b_j S_j fall like (q / R)^j, R
    // where |u| is 1 (Cauchy's bound on b_j), from about m q^Z; all of
    // them where q is near R (366 days, 5500 draws, Z = 59: 5500).
    const double radius = absolute_u_radius(e, 1.0);
    const double tail = bits + 30.0 + std::log2(static_cast<double>(v.values()));
    const double all = terms - static_cast<double>(e.z);
    const double sums = q < radius ? std::min(all, tail / std::log2(radius / q)) : all;
    // The log of 1 - u and the exponential of L, each about terms^2 / 2
    // products (measured so by Newton's iteration too, up to 8192 terms),
    // the log twice the exponential: 1 s and 0.3 s at 5501 terms.
    const double series_products = 1.5 * terms * terms;
    // A class's power sum in balls: a product and a sum, some 4 units
    // (366 classes to the 1960th power at 144 bits: 0.17 s).
    return (4.0 * static_cast<double>(v.classes()) * std::max(1.0, sums) + series_products) * bit_cost(bits);
}

// The contour's at goal 64 and the bits a small hit takes: its points,
// the saddle points of its aliases.
double circle_cost(const weighted_event& e, std::uint64_t k, double small_hit_bits) {
    const slong goal = 64 + static_cast<slong>(std::ceil(small_hit_bits));
    return circle_unit * (contour_cost(e, k, goal) + 200.0 * static_cast<double>(e.values.classes())) *
           bit_cost(static_cast<double>(goal + 40));
}

}  // namespace

int weighted_methods(const weighted_event& e, std::uint64_t k, exact_method (&order)[5], slong (&extra)[5]) {
    int count = 0;
    if (every_value_full(e, k)) {
        extra[count] = 0;
        order[count++] = exact_method::product;
    }
    const at_least_estimate sizes = estimate_weighted(e, k);
    const double hit_bits = std::clamp(-sizes.log2_hit, 0.0, 1e6);
    const bool rare = hit_bits > static_cast<double>(union_bound_first_bits);
    if (rare) {
        extra[count] = 0;
        order[count++] = exact_method::union_bound;
    }
    const bool few = few_value_sets(e);
    if (rare && few) {
        extra[count] = 0;
        order[count++] = exact_method::inclusion_exclusion;
    }
    const double small_bits = std::max(hit_bits, std::clamp(-sizes.log2_miss, 0.0, 1e6));
    // The contour costs its setup at least, 200 units a class (its points
    // may cost less, the classes grouped): where the series costs less
    // than that, the contour's own estimate, itself a pass over the
    // classes, is not needed.
    const double by_series = series_cost(e, k, small_bits);
    const double least_circle = circle_unit * 200.0 * static_cast<double>(e.values.classes()) * bit_cost(104.0 + hit_bits);
    const bool series_first = by_series <= least_circle || by_series <= circle_cost(e, k, hit_bits);
    for (const bool series : {series_first, !series_first}) {
        extra[count] = static_cast<slong>(std::ceil(series ? small_bits : hit_bits));
        order[count++] = series ? exact_method::power_series : exact_method::contour;
    }
    if (!rare && few) {
        extra[count] = 0;
        order[count++] = exact_method::inclusion_exclusion;
    }
    return count;
}

slong weighted_max_bits(exact_method method, const weighted_event& e, std::uint64_t k) {
    const std::uint64_t classes = e.values.classes();
    switch (method) {
        case exact_method::product:
        case exact_method::union_bound:
        case exact_method::inclusion_exclusion: return most_bits;
        case exact_method::power_series:
            return k <= small_size && classes <= small_size - k ? most_bits : most_bits_when_large;
        case exact_method::contour: return classes <= small_size ? most_bits_when_large : most_bits_when_large / 2;
        default: return 0;
    }
}

bool enclose_weighted(arb_t hit, arb_t miss, exact_method method, const weighted_event& e, std::uint64_t k,
                      slong bits) {
    if (bits > weighted_max_bits(method, e, k)) return false;
    switch (method) {
        case exact_method::product: {
            if (!every_value_full(e, k)) return false;
            // log K! + sum_c n ((Z-1) log p - log (Z-1)!)
            const weighted_values& v = e.values;
            const slong wp = bits + 32 + static_cast<slong>(std::log2(static_cast<double>(k) + 2.0));
            real_ball log_miss, p, factorial;
            log_factorial(log_miss.v, k, wp);
            log_factorial(factorial.v, e.z - 1, wp);
            for (std::size_t c = 0; c < v.classes(); ++c) {
                v.probability(p.v, c, wp);
                arb_log(p.v, p.v, wp);
                arb_mul_ui(p.v, p.v, e.z - 1, wp);
                arb_sub(p.v, p.v, factorial.v, wp);
                arb_addmul_ui(log_miss.v, p.v, v.count(c), wp);
            }
            arb_exp(miss, log_miss.v, wp);
            arb_expm1(hit, log_miss.v, wp);
            arb_neg(hit, hit);
            return true;
        }
        case exact_method::power_series:
            if (k > series_max_draws) return false;
            weighted_by_series(hit, miss, e, k, bits + series_extra_bits(e, k));
            return true;
        case exact_method::union_bound: return weighted_by_union_bound(hit, miss, e, k, bits);
        case exact_method::inclusion_exclusion: return weighted_by_inclusion_exclusion(hit, miss, e, k, bits + 32);
        case exact_method::contour:
            if (!weighted_miss_by_contour(miss, e, k, bits)) return false;
            arb_sub_ui(hit, miss, 1, bits + 64);
            arb_neg(hit, hit);
            return true;
        default: return false;
    }
}

}  // namespace frequenza
