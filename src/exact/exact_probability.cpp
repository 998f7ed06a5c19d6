/*
 * Answers questions about n, k and z by first reducing them to an occupancy question, whose
 * certainty decides the path. A known event gets its result at once; a computed one gets a fresh
 * event_refinement, which the refined_ functions take with the method chosen first. Nothing is
 * kept between calls.
 */
#include "exact/exact_probability.hpp"

#include "exact/event_refinement.hpp"
#include "exact/refined_event.hpp"

namespace frequenza {

namespace {

// A computed event's result: its texts from the first enclosure that proves them.
event_result computed(occupancy_event event, const occupancy_question& q) {
    event_refinement r(event, q);
    return refined_event(r, method_for(event, q));
}

}  // namespace

exact_result exact_probabilities(const whole_number& n, const whole_number& k, const whole_number& z) {
    const occupancy_question q = occupancy_question_for(n, k, z);
    exact_result result;
    // Each event has its own refinement, as the methods differ: for 365 values, 23 draws and a run
    // of 2, about 0.65 values are expected at exactly 2, so inclusion-exclusion starts, while at
    // least 2 starts with the product.
    result.exactly = q.exactly == certainty::computed ? computed(occupancy_event::exactly, q) : known_result(q.exactly);
    result.at_least =
        q.at_least == certainty::computed ? computed(occupancy_event::at_least, q) : known_result(q.at_least);
    return result;
}

reach_result at_least_reaching(const whole_number& n, const whole_number& k, const whole_number& z,
                               const decimal_probability& p) {
    const occupancy_question q = occupancy_question_for(n, k, z);
    if (q.at_least != certainty::computed) return known_reach(q.at_least);
    event_refinement r(occupancy_event::at_least, q);
    return refined_reaching(r, method_for(occupancy_event::at_least, q), p);
}

event_result at_least_beside(const whole_number& n, const whole_number& k, const whole_number& z,
                             const decimal_probability& p, bool reaches) {
    const occupancy_question q = occupancy_question_for(n, k, z);
    if (q.at_least != certainty::computed) return known_result(q.at_least);
    event_refinement r(occupancy_event::at_least, q);
    return refined_beside(r, method_for(occupancy_event::at_least, q), p, reaches);
}

bool enclose_at_least(arb_t hit, arb_t miss, const whole_number& n, const whole_number& k, const whole_number& z,
                      slong goal) {
    const occupancy_question q = occupancy_question_for(n, k, z);
    if (q.at_least != certainty::computed) return false;
    // One enclosure by one method: where it returns false, no other method is tried, unlike in
    // event_refinement::next().
    return enclose_event(hit, miss, method_for(occupancy_event::at_least, q), occupancy_event::at_least, q, goal);
}

}  // namespace frequenza
