// The values a question draws from: frequenza's N equal ones (any size,
// occupancy.hpp), or values whose chances differ, their weights read from a
// file (weighted_values.hpp). Every answer the program gives takes them
// here, and each goes to the calculation for equal values or to the
// weighted one (which answers equal weights as m equal values, byte for
// byte); the least K (least_draws.hpp) asks them for each K it weighs.
#pragma once

#include "exact/decimal_probability.hpp"
#include "exact/estimates.hpp"
#include "exact/exact_probability.hpp"
#include "exact/expected_wait.hpp"
#include "exact/weighted_values.hpp"

namespace frequenza {

class draw_values {
  public:
    // N equal values, with frequenza's meaning of n.
    explicit draw_values(const whole_number& n) : n_(n) {}
    // The values of weights, which must outlive this; N is their number.
    explicit draw_values(const weighted_values& weights)
        : n_(whole_number::of_unsigned(weights.values())), weights_(&weights) {}

    // N, or the number of weighted values: the question's known answers
    // are those of occupancy_question_for(n(), K, Z).
    const whole_number& n() const { return n_; }
    // The weights; null for N equal values.
    const weighted_values* weights() const { return weights_; }

    // The two probabilities of k draws (exact_probabilities).
    exact_result probabilities(const whole_number& k, const whole_number& z) const;
    // The at-least-z probability and whether it reaches p (at_least_reaching).
    reach_result reaching(const whole_number& k, const whole_number& z, const decimal_probability& p) const;
    // The at-least-z probability beside p (at_least_beside).
    event_result beside(const whole_number& k, const whole_number& z, const decimal_probability& p,
                        bool reaches) const;
    // Its estimate.
    at_least_estimate estimate(const whole_number& k, const whole_number& z) const;
    // Its enclosure by the method tried first, at goal bits (enclose_at_least).
    bool enclose(arb_t hit, arb_t miss, const whole_number& k, const whole_number& z, slong goal) const;
    // The expected number of draws until some value comes up z times.
    wait_result wait(const whole_number& z) const;

  private:
    whole_number n_;
    const weighted_values* weights_ = nullptr;
};

}  // namespace frequenza
