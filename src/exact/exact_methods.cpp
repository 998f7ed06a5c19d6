#include "exact/exact_methods.hpp"

#include <cmath>
#include <cstdint>

#include "exact/closed_forms.hpp"
#include "exact/contour.hpp"
#include "exact/estimates.hpp"
#include "exact/inclusion_exclusion.hpp"
#include "exact/union_bound.hpp"

namespace frequenza {

namespace {

// The first precision tried, in bits: a hit known below 2^-64 by the union
// bound is decided there.
constexpr slong first_goal = 64;
// Inclusion-exclusion's limit on the expected number of values at Z, where
// it is chosen, and where it is refused: its terms cancel by about 1.44
// bits a value expected. The circle costs a millisecond or more from the
// start (measured at 64 bits, at most as many values as draws: 365, 700,
// 2, 99 expected, 0.71 ms against 1.95 ms; 700, 1500, 2, 189 expected,
// 1.82 ms against 2.82 ms; 1000, 2500, 2, 257 expected, 3.15 ms against
// 3.47 ms; 2000, 2000, 2, 368 expected, 5.67 ms against 3.29 ms).
constexpr double inclusion_exclusion_max_expected = 192.0;
// More where there are more values than draws: the circle's peak is as
// narrow as the draws are many, and its points as many (measured, 2^31 - 1
// values: 232 expected at Z = 2, 3 ms against 65 ms; 410 at Z = 4, 19 ms
// against 1.06 s; 931 at Z = 2, 82 ms against 140 ms; 2095, 470 ms against
// 113 ms).
constexpr double inclusion_exclusion_max_expected_sparse = 1024.0;
constexpr double inclusion_exclusion_refused_expected = 4096.0;
constexpr std::uint64_t inclusion_exclusion_max_terms = 100000;
// The contour's limit on the bits by which an at-least hit is small: where
// 1 - P(miss) would lose more, it is refused (the union bound's case).
constexpr double contour_refused_bits = 4096.0;

}  // namespace

exact_method method_for(occupancy_event event, const occupancy_question& q) {
    if (event == occupancy_event::exactly) {
        const double limit =
            q.values > q.draws ? inclusion_exclusion_max_expected_sparse : inclusion_exclusion_max_expected;
        return expected_at(q) <= limit ? exact_method::inclusion_exclusion : exact_method::contour;
    }
    const whole_number one = 1;
    if (q.run == 2 || q.draws == q.values * (q.run - one)) return exact_method::product;
    // Two values can't both reach Z past K/2: the union bound is then exact.
    const bool exclusive = q.values == 2 && q.run * 2 > q.draws;
    if (exclusive || log2_small_hit(q) < -static_cast<double>(first_goal)) return exact_method::union_bound;
    return exact_method::contour;
}

bool enclose_event(arb_t hit, arb_t miss, exact_method method, occupancy_event event, const occupancy_question& q,
                   slong goal) {
    const whole_number& m = q.values;
    const whole_number& k = q.draws;
    if (!q.run.fits_uint64() || q.run.to_uint64() >= untaken_run) return false;
    const std::uint64_t z = q.run.to_uint64();
    switch (method) {
        case exact_method::known:
        case exact_method::power_series: return false;
        case exact_method::inclusion_exclusion: {
            const double expected = expected_at(q);
            if (event != occupancy_event::exactly || !(expected <= inclusion_exclusion_refused_expected)) return false;
            // The terms' (1 - j/m)^(K - jZ) are exponentials of about K j/m:
            // K's bits more keep their relative accuracy (past 2^112 draws
            // of two values the hit was a ball around 0 at 112 bits).
            const slong wp = goal + 48 + static_cast<slong>(std::ceil(3.0 * expected)) + bits_of(k);
            exactly_by_inclusion_exclusion(hit, m, k, z, goal + 8, wp, inclusion_exclusion_max_terms);
            arb_sub_ui(miss, hit, 1, wp);
            arb_neg(miss, miss);
            return true;
        }
        case exact_method::contour: {
            // 1 - miss loses the bits by which the hit is small.
            const double small_by = event == occupancy_event::at_least ? -log2_small_hit(q) : 0.0;
            if (!(small_by <= contour_refused_bits)) return false;
            const slong extra = static_cast<slong>(std::ceil(small_by));
            if (!miss_by_contour(miss, event, m, k, z, goal + extra)) return false;
            arb_sub_ui(hit, miss, 1, goal + extra + 64);
            arb_neg(hit, hit);
            return true;
        }
        case exact_method::product:
            if (event != occupancy_event::at_least) return false;
            if (z == 2) {
                at_least_two(hit, miss, m, k, goal);
            } else if (k == m * whole_number::of_unsigned(z - 1)) {
                at_least_when_all_full(hit, miss, m, k, z, goal);
            } else {
                return false;
            }
            return true;
        case exact_method::union_bound:
            return event == occupancy_event::at_least && at_least_by_union_bound(hit, miss, m, k, z, goal);
    }
    return false;
}

}  // namespace frequenza
