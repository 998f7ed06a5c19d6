#include "exact/exact_probability.hpp"

#include "exact/event_refinement.hpp"
#include "exact/refined_event.hpp"

namespace frequenza {

namespace {

// A computed event's result: its texts from the first enclosure that proves them.
event_result computed(occupancy_event event, const occupancy_question& q) {
    event_refinement r(event, q);
    return refined_event(r, method_for(event, q), [](const event_refinement&) { return true; });
}

}  // namespace

exact_result exact_probabilities(std::int32_t n, std::int32_t k, std::int32_t z) {
    const occupancy_question q = occupancy_question_for(n, k, z);
    exact_result result;
    result.exactly = q.exactly == certainty::computed ? computed(occupancy_event::exactly, q) : known_result(q.exactly);
    result.at_least =
        q.at_least == certainty::computed ? computed(occupancy_event::at_least, q) : known_result(q.at_least);
    return result;
}

reach_result at_least_reaching(std::int32_t n, std::int32_t k, std::int32_t z, const decimal_probability& p) {
    const occupancy_question q = occupancy_question_for(n, k, z);
    if (q.at_least != certainty::computed) return known_reach(q.at_least);
    event_refinement r(occupancy_event::at_least, q);
    return refined_reaching(r, method_for(occupancy_event::at_least, q), p);
}

}  // namespace frequenza
