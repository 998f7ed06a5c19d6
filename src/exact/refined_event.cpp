#include "exact/refined_event.hpp"

#include <cmath>

namespace frequenza {

namespace {

// log2 of the middle of x, -inf where that is not positive.
double log2_middle(const arb_t x) {
    if (arf_sgn(arb_midref(x)) <= 0) return -HUGE_VAL;
    real_ball middle;
    arb_set_arf(middle.v, arb_midref(x));
    arb_log(middle.v, middle.v, 64);
    return arf_get_d(arb_midref(middle.v), ARF_RND_NEAR) / M_LN2;
}

}  // namespace

event_result known_result(certainty c) {
    event_result result;
    result.known = c;
    result.text = result.token = c == certainty::always ? "1" : "0";
    result.value = c == certainty::always ? 1.0 : 0.0;
    result.log2_hit = c == certainty::always ? 0.0 : -HUGE_VAL;
    result.log2_miss = c == certainty::always ? -HUGE_VAL : 0.0;
    return result;
}

reach_result known_reach(certainty c) {
    reach_result result;
    result.at_least = known_result(c);
    result.reaches = c == certainty::always;
    return result;
}

std::optional<std::string> proven_text(const arb_t hit, const arb_t miss, const fmpq* exact) {
    if (exact != nullptr) return exact_probability_text(exact);
    if (!arb_is_finite(hit) || !arb_is_finite(miss)) return std::nullopt;
    return probability_text(hit, miss);
}

void set_sizes(event_result& result, const arb_t hit, const arb_t miss, const fmpq* exact, bool value) {
    if (exact != nullptr) {
        real_ball side;
        arb_set_fmpq(side.v, exact, 64);
        if (value) result.value = arf_get_d(arb_midref(side.v), ARF_RND_NEAR);
        result.log2_hit = log2_middle(side.v);
        fmpq_t complement;
        fmpq_init(complement);
        fmpq_one(complement);
        fmpq_sub(complement, complement, exact);
        arb_set_fmpq(side.v, complement, 64);
        fmpq_clear(complement);
        result.log2_miss = log2_middle(side.v);
        return;
    }
    if (value) result.value = arf_get_d(arb_midref(hit), ARF_RND_NEAR);
    result.log2_hit = log2_middle(hit);
    result.log2_miss = log2_middle(miss);
}

}  // namespace frequenza
