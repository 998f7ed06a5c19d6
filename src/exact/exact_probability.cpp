#include "exact/exact_probability.hpp"

#include <cmath>
#include <optional>

#include "exact/closed_forms.hpp"
#include "exact/contour.hpp"
#include "exact/decimal_text.hpp"
#include "exact/inclusion_exclusion.hpp"
#include "exact/union_bound.hpp"

namespace frequenza {

namespace {

// The precisions tried, in bits, before bounds are given instead.
constexpr slong first_goal = 64;
constexpr slong last_goal = 1024;
// Inclusion-exclusion's limit on the expected number of values at Z, where
// it is chosen, and where it is refused: its terms cancel by about 1.44
// bits a value expected.
constexpr double inclusion_exclusion_max_expected = 64.0;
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

// log of C(k, z) (1/m)^z (1 - 1/m)^(k-z): one value drawn exactly z times.
double log_one_value_at(double m, double k, double z) {
    return std::lgamma(k + 1.0) - std::lgamma(z + 1.0) - std::lgamma(k - z + 1.0) - z * std::log(m) +
           (k - z) * std::log1p(-1.0 / m);
}

// The expected number of values drawn exactly z times.
double expected_at(const occupancy_question& q) {
    const double m = static_cast<double>(q.values);
    return m * std::exp(log_one_value_at(m, static_cast<double>(q.draws), static_cast<double>(q.run)));
}

// About log2 of the at-least-Z hit where it is small (m times one value's
// chance of exactly z), 0 where it is not.
double log2_small_hit(const occupancy_question& q) {
    const double m = static_cast<double>(q.values);
    const double k = static_cast<double>(q.draws);
    const double z = static_cast<double>(q.run);
    if (z <= k / m) return 0.0;
    const double log2_hit = (std::log(m) + log_one_value_at(m, k, z)) / M_LN2;
    return log2_hit < 0.0 ? log2_hit : 0.0;
}

// The computed event's texts: its method at rising precision until the digits
// are proven, else the last enclosure as bounds.
event_result computed(occupancy_event event, const occupancy_question& q) {
    event_result result;
    result.known = certainty::computed;
    result.method = method_for(event, q);
    real_ball hit, miss;
    for (slong goal = first_goal; goal <= last_goal; goal *= 2) {
        exact_method method = result.method;
        if (!enclose_event(hit.v, miss.v, method, event, q, goal)) {
            method = exact_method::contour;  // the union bound fell short
            if (!enclose_event(hit.v, miss.v, method, event, q, goal)) break;
        }
        const bool finite = arb_is_finite(hit.v) && arb_is_finite(miss.v);
        const std::optional<std::string> text = finite ? probability_text(hit.v, miss.v) : std::nullopt;
        if (text) {
            result.method = method;
            result.text = *text;
            result.token = command_line_form(result.text);
            return result;
        }
    }
    result.proven = false;
    result.text = probability_bounds(hit.v, miss.v);
    result.token = command_line_form(result.text);
    return result;
}

// A known answer's texts: "0" or "1".
event_result known(certainty c) {
    event_result result;
    result.known = c;
    result.text = result.token = c == certainty::always ? "1" : "0";
    return result;
}

}  // namespace

exact_method method_for(occupancy_event event, const occupancy_question& q) {
    if (event == occupancy_event::exactly) {
        const double limit =
            q.values > q.draws ? inclusion_exclusion_max_expected_sparse : inclusion_exclusion_max_expected;
        return expected_at(q) <= limit ? exact_method::inclusion_exclusion : exact_method::contour;
    }
    if (q.run == 2 || q.draws == q.values * (q.run - 1)) return exact_method::product;
    // Two values can't both reach Z past K/2: the union bound is then exact.
    const bool exclusive = q.values == 2 && 2 * q.run > q.draws;
    if (exclusive || log2_small_hit(q) < -static_cast<double>(first_goal)) return exact_method::union_bound;
    return exact_method::contour;
}

bool enclose_event(arb_t hit, arb_t miss, exact_method method, occupancy_event event, const occupancy_question& q,
                   slong goal) {
    const std::uint64_t m = q.values;
    const std::uint64_t k = q.draws;
    const std::uint64_t z = q.run;
    switch (method) {
        case exact_method::known: return false;
        case exact_method::inclusion_exclusion: {
            const double expected = expected_at(q);
            if (event != occupancy_event::exactly || expected > inclusion_exclusion_refused_expected) return false;
            const slong wp = goal + 48 + static_cast<slong>(std::ceil(3.0 * expected));
            exactly_by_inclusion_exclusion(hit, m, k, z, goal + 8, wp, inclusion_exclusion_max_terms);
            arb_sub_ui(miss, hit, 1, wp);
            arb_neg(miss, miss);
            return true;
        }
        case exact_method::contour: {
            // 1 - miss loses the bits by which the hit is small.
            const double small_by = event == occupancy_event::at_least ? -log2_small_hit(q) : 0.0;
            if (small_by > contour_refused_bits) return false;
            const slong extra = static_cast<slong>(std::ceil(small_by));
            miss_by_contour(miss, event, m, k, z, goal + extra);
            arb_sub_ui(hit, miss, 1, goal + extra + 64);
            arb_neg(hit, hit);
            return true;
        }
        case exact_method::product:
            if (event != occupancy_event::at_least) return false;
            if (z == 2) {
                at_least_two(hit, miss, m, k, goal);
            } else if (k == m * (z - 1)) {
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

exact_result exact_probabilities(std::int32_t n, std::int32_t k, std::int32_t z) {
    const occupancy_question q = occupancy_question_for(n, k, z);
    exact_result result;
    result.exactly = q.exactly == certainty::computed ? computed(occupancy_event::exactly, q) : known(q.exactly);
    result.at_least = q.at_least == certainty::computed ? computed(occupancy_event::at_least, q) : known(q.at_least);
    return result;
}

}  // namespace frequenza
