#include "exact/weighted_probability.hpp"

#include <cstdint>

#include "exact/refined_event.hpp"
#include "exact/weighted_far_draws.hpp"
#include "exact/weighted_estimates.hpp"
#include "exact/weighted_methods.hpp"
#include "exact/weighted_refinement.hpp"

namespace frequenza {

namespace {

// The question in frequenza's terms: its known answers are those of m
// values.
occupancy_question question_for(const weighted_values& v, const whole_number& k, const whole_number& z) {
    return occupancy_question_for(whole_number::of_unsigned(v.values()), k, z);
}

// Whether the methods take a computed question: Z below 2^32, and so K,
// at most m (Z-1), in 64 bits too for any file's number of values.
bool taken(const occupancy_question& q) {
    return q.run.fits_uint64() && q.run.to_uint64() < untaken_run && q.draws.fits_uint64();
}

// The values' event for a computed question the methods take.
weighted_event event_of(const weighted_values& v, occupancy_event event, const occupancy_question& q) {
    return {v, event, q.run.to_uint64()};
}

// m, for values of equal weights: answered as m equal values.
whole_number equal_count(const weighted_values& v) { return whole_number::of_unsigned(v.values()); }

// Whether "exactly Z" is past the methods for its draws alone (K past 64
// bits, Z below 2^32), which the bound for far draws takes.
bool far_draws(occupancy_event event, const occupancy_question& q) {
    return event == occupancy_event::exactly && q.run.fits_uint64() && q.run.to_uint64() < untaken_run &&
           !q.draws.fits_uint64();
}

// A computed event's result, its texts from the first enclosure that proves them.
event_result computed(const weighted_values& v, occupancy_event event, const occupancy_question& q) {
    if (far_draws(event, q)) {
        far_draws_refinement r(v, q.draws, q.run.to_uint64());
        return refined_event(r, exact_method::union_bound);
    }
    if (!taken(q)) return untaken_result();
    const weighted_event e = event_of(v, event, q);
    weighted_refinement r(e, q.draws.to_uint64());
    return refined_event(r, r.first_method());
}

}  // namespace

exact_result weighted_probabilities(const weighted_values& v, const whole_number& k, const whole_number& z) {
    if (v.equal()) return exact_probabilities(equal_count(v), k, z);
    const occupancy_question q = question_for(v, k, z);
    exact_result result;
    result.exactly =
        q.exactly == certainty::computed ? computed(v, occupancy_event::exactly, q) : known_result(q.exactly);
    result.at_least =
        q.at_least == certainty::computed ? computed(v, occupancy_event::at_least, q) : known_result(q.at_least);
    return result;
}

reach_result weighted_at_least_reaching(const weighted_values& v, const whole_number& k, const whole_number& z,
                                        const decimal_probability& p) {
    if (v.equal()) return at_least_reaching(equal_count(v), k, z, p);
    const occupancy_question q = question_for(v, k, z);
    if (q.at_least != certainty::computed) return known_reach(q.at_least);
    if (!taken(q)) {  // undecided, counted as reaching
        reach_result result;
        result.at_least = untaken_result();
        result.reaches = true;
        result.decided = false;
        return result;
    }
    const weighted_event e = event_of(v, occupancy_event::at_least, q);
    weighted_refinement r(e, q.draws.to_uint64());
    return refined_reaching(r, r.first_method(), p);
}

event_result weighted_at_least_beside(const weighted_values& v, const whole_number& k, const whole_number& z,
                                      const decimal_probability& p, bool reaches) {
    if (v.equal()) return at_least_beside(equal_count(v), k, z, p, reaches);
    const occupancy_question q = question_for(v, k, z);
    if (q.at_least != certainty::computed) return known_result(q.at_least);
    if (!taken(q)) return untaken_result();
    const weighted_event e = event_of(v, occupancy_event::at_least, q);
    weighted_refinement r(e, q.draws.to_uint64());
    return refined_beside(r, r.first_method(), p, reaches);
}

at_least_estimate weighted_at_least_estimate(const weighted_values& v, const whole_number& k, const whole_number& z) {
    if (v.equal()) return log2_at_least_estimate(occupancy_question_for(equal_count(v), k, z));
    const occupancy_question q = question_for(v, k, z);
    // Known, or past what the methods take: as for m equal values.
    if (q.at_least != certainty::computed || !taken(q)) return log2_at_least_estimate(q);
    return estimate_weighted(event_of(v, occupancy_event::at_least, q), q.draws.to_uint64());
}

bool weighted_enclose_at_least(arb_t hit, arb_t miss, const weighted_values& v, const whole_number& k,
                               const whole_number& z, slong goal) {
    if (v.equal()) return enclose_at_least(hit, miss, equal_count(v), k, z, goal);
    const occupancy_question q = question_for(v, k, z);
    if (q.at_least != certainty::computed || !taken(q)) return false;
    const weighted_event e = event_of(v, occupancy_event::at_least, q);
    exact_method order[5];
    slong extra[5];
    weighted_methods(e, q.draws.to_uint64(), order, extra);
    return enclose_weighted(hit, miss, order[0], e, q.draws.to_uint64(), goal + extra[0]);
}

}  // namespace frequenza
