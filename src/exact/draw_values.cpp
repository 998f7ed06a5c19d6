/*
 * Sends each question about repeated draws to one of two calculations, chosen by whether weights_
 * is null: the one for equal values, given n_, or the weighted one, given the weights. The
 * arguments and the result pass through unchanged and no state is modified, so the calls may come
 * in any order. A new question needs a counterpart on both sides with the same result type.
 */
#include "exact/draw_values.hpp"

#include "exact/weighted_probability.hpp"

namespace frequenza {

exact_result draw_values::probabilities(const whole_number& k, const whole_number& z) const {
    return weights_ != nullptr ? weighted_probabilities(*weights_, k, z) : exact_probabilities(n_, k, z);
}

reach_result draw_values::reaching(const whole_number& k, const whole_number& z, const decimal_probability& p) const {
    return weights_ != nullptr ? weighted_at_least_reaching(*weights_, k, z, p) : at_least_reaching(n_, k, z, p);
}

event_result draw_values::beside(const whole_number& k, const whole_number& z, const decimal_probability& p,
                                 bool reaches) const {
    return weights_ != nullptr ? weighted_at_least_beside(*weights_, k, z, p, reaches)
                               : at_least_beside(n_, k, z, p, reaches);
}

at_least_estimate draw_values::estimate(const whole_number& k, const whole_number& z) const {
    // Here the equal-value side takes a question built from n_, k and z first, not the three
    // numbers themselves.
    return weights_ != nullptr ? weighted_at_least_estimate(*weights_, k, z)
                               : log2_at_least_estimate(occupancy_question_for(n_, k, z));
}

bool draw_values::enclose(arb_t hit, arb_t miss, const whole_number& k, const whole_number& z, slong goal) const {
    return weights_ != nullptr ? weighted_enclose_at_least(hit, miss, *weights_, k, z, goal)
                               : enclose_at_least(hit, miss, n_, k, z, goal);
}

wait_result draw_values::wait(const whole_number& z) const {
    return weights_ != nullptr ? weighted_expected_wait(*weights_, z) : expected_wait(n_, z);
}

}  // namespace frequenza
