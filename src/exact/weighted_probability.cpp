#include "exact/weighted_probability.hpp"

#include <algorithm>
#include <limits>

#include "exact/refined_event.hpp"
#include "exact/weighted_estimates.hpp"
#include "exact/weighted_refinement.hpp"

namespace frequenza {

namespace {

constexpr std::uint64_t most_equal_values = std::numeric_limits<std::int32_t>::max();

// The question in frequenza's terms: its known answers are those of m
// values (those of 2^31 - 1 for more, which are the same).
occupancy_question question_for(const weighted_values& v, std::int32_t k, std::int32_t z) {
    occupancy_question q = occupancy_question_for(
        static_cast<std::int32_t>(std::min<std::uint64_t>(v.values(), most_equal_values)), k, z);
    q.values = v.values();
    return q;
}

// Whether the values are those of frequenza's N equal values.
bool equal_values(const weighted_values& v) { return v.equal() && v.values() <= most_equal_values; }

std::int32_t equal_count(const weighted_values& v) { return static_cast<std::int32_t>(v.values()); }

// A computed event's result, its texts from the first enclosure that proves them.
event_result computed(const weighted_values& v, occupancy_event event, const occupancy_question& q) {
    const weighted_event e{v, event, q.run};
    weighted_refinement r(e, q.draws);
    return refined_event(r, r.first_method(), [](const weighted_refinement&) { return true; });
}

}  // namespace

exact_result weighted_probabilities(const weighted_values& v, std::int32_t k, std::int32_t z) {
    if (equal_values(v)) return exact_probabilities(equal_count(v), k, z);
    const occupancy_question q = question_for(v, k, z);
    exact_result result;
    result.exactly =
        q.exactly == certainty::computed ? computed(v, occupancy_event::exactly, q) : known_result(q.exactly);
    result.at_least =
        q.at_least == certainty::computed ? computed(v, occupancy_event::at_least, q) : known_result(q.at_least);
    return result;
}

reach_result weighted_at_least_reaching(const weighted_values& v, std::int32_t k, std::int32_t z,
                                        const decimal_probability& p) {
    if (equal_values(v)) return at_least_reaching(equal_count(v), k, z, p);
    const occupancy_question q = question_for(v, k, z);
    if (q.at_least != certainty::computed) return known_reach(q.at_least);
    const weighted_event e{v, occupancy_event::at_least, q.run};
    weighted_refinement r(e, q.draws);
    return refined_reaching(r, r.first_method(), p);
}

at_least_estimate weighted_at_least_estimate(const weighted_values& v, std::int32_t k, std::int32_t z) {
    if (equal_values(v)) return log2_at_least_estimate(occupancy_question_for(equal_count(v), k, z));
    const occupancy_question q = question_for(v, k, z);
    if (q.at_least != certainty::computed) return log2_at_least_estimate(q);
    return estimate_weighted({v, occupancy_event::at_least, q.run}, q.draws);
}

draws_question weighted_draws::question() const {
    return {[](const void* context, std::int32_t k, const decimal_probability& p) {
                const auto* self = static_cast<const weighted_draws*>(context);
                return weighted_at_least_reaching(self->values, k, self->z, p);
            },
            [](const void* context, std::int32_t k) {
                const auto* self = static_cast<const weighted_draws*>(context);
                return weighted_at_least_estimate(self->values, k, self->z);
            },
            this};
}

}  // namespace frequenza
