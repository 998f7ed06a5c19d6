/*
 * Turns enclosures of a probability and its complement, or the exact fraction where there is one,
 * into an event's texts and sizes. An empty text tells the refinement loop to go on to a tighter
 * enclosure; finish_result then closes the result from the last one, falling back to bounds where
 * nothing was proven.
 */
#include "exact/refined_event.hpp"

#include <cmath>

namespace frequenza {

namespace {

// log2 of the middle of x, -inf where that is not positive.
double log2_middle(const arb_t x) {
    if (arf_sgn(arb_midref(x)) <= 0) return -HUGE_VAL;
    // The midpoint is copied without its radius, because the log of a ball that reaches zero would
    // be indeterminate.
    real_ball middle;
    arb_set_arf(middle.v, arb_midref(x));
    arb_log(middle.v, middle.v, 64);
    return arf_get_d(arb_midref(middle.v), ARF_RND_NEAR) / M_LN2;
}

// The most digits a text beside P takes.
constexpr int max_digits_beside = 4096;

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

std::optional<std::string> text_beside(const arb_t hit, const arb_t miss, const fmpq* exact,
                                       const decimal_probability& p, bool reaches) {
    if (exact != nullptr && (fmpq_is_zero(exact) || fmpq_is_one(exact))) return exact_probability_text(exact);
    if (exact == nullptr && (!arb_is_finite(hit) || !arb_is_finite(miss))) return std::nullopt;
    // Too few digits can round onto p itself: 0.5 - 10^-20 to the nearest 17 digits reads as 0.5,
    // not below p = 0.5, and 20 digits are the first to show it below.
    for (int count = significant_digits; count <= max_digits_beside; ++count) {
        const std::optional<probability_digits> digits =
            exact != nullptr ? round_exact_probability(exact, count) : round_probability(hit, miss, count);
        if (!digits) return std::nullopt;
        const int side = p.compare_text(digits->d, digits->complement);
        if (reaches ? side >= 0 : side < 0) return probability_digits_text(*digits);
    }
    return std::nullopt;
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
        // Subtracted as fractions, before any rounding: for a hit of 1 - 2^-200, 64 bits would
        // round the hit to 1 and lose the miss, whose log2 is -200.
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

void finish_result(event_result& result, bool proven, const arb_t hit, const arb_t miss, const fmpq* exact) {
    if (!proven) {
        result.proven = false;
        result.text = probability_bounds(hit, miss);
    }
    // A proven result keeps the value set with its text, and only its logs are renewed from the
    // last enclosure. The token follows because it is made from the final text.
    set_sizes(result, hit, miss, exact, !proven);
    result.token = command_line_form(result.text);
}

// Both balls span [0, 1], so their middles give a value of 0.5 and a log2 of -1 for hit and miss
// alike.
event_result untaken_result() {
    event_result result;
    result.known = certainty::computed;
    real_ball hit, miss;
    set_unit_interval(hit.v);
    set_unit_interval(miss.v);
    finish_result(result, false, hit.v, miss.v, nullptr);
    return result;
}

}  // namespace frequenza
