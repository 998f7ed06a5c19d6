#include "exact/exact_probability.hpp"

#include <algorithm>
#include <optional>

#include "exact/decimal_text.hpp"
#include "exact/event_refinement.hpp"

namespace frequenza {

namespace {

// A known answer's texts: "0" or "1".
event_result known(certainty c) {
    event_result result;
    result.known = c;
    result.text = result.token = c == certainty::always ? "1" : "0";
    result.value = c == certainty::always ? 1.0 : 0.0;
    result.log2_hit = c == certainty::always ? 0.0 : -HUGE_VAL;
    result.log2_miss = c == certainty::always ? -HUGE_VAL : 0.0;
    return result;
}

// The 17 digits' text the enclosure r proves, if any.
std::optional<std::string> proven_text(const event_refinement& r) {
    if (const fmpq* exact = r.exact_hit()) return exact_probability_text(exact);
    if (!arb_is_finite(r.hit()) || !arb_is_finite(r.miss())) return std::nullopt;
    return probability_text(r.hit(), r.miss());
}

// The most digits a text beside P takes.
constexpr int max_digits_beside = 4096;

// The digits the enclosure r proves to count digits, if any; null for an
// exact 0 or 1 as well.
std::optional<probability_digits> proven_digits(const event_refinement& r, int count) {
    if (const fmpq* exact = r.exact_hit()) {
        if (fmpq_is_zero(exact) || fmpq_is_one(exact)) return std::nullopt;
        return round_exact_probability(exact, count);
    }
    if (!arb_is_finite(r.hit()) || !arb_is_finite(r.miss())) return std::nullopt;
    return round_probability(r.hit(), r.miss(), count);
}

// The hit of the enclosure r in floating point.
double value_of(const event_refinement& r) {
    real_ball exact;
    if (const fmpq* hit = r.exact_hit()) arb_set_fmpq(exact.v, hit, 64);
    return arf_get_d(arb_midref(r.exact_hit() ? exact.v : r.hit()), ARF_RND_NEAR);
}

// log2 of the middle of x, -inf where that is not positive.
double log2_middle(const arb_t x) {
    if (arf_sgn(arb_midref(x)) <= 0) return -HUGE_VAL;
    real_ball middle;
    arb_set_arf(middle.v, arb_midref(x));
    arb_log(middle.v, middle.v, 64);
    return arf_get_d(arb_midref(middle.v), ARF_RND_NEAR) / M_LN2;
}

// Sets result's log2 of the hit and the miss from the enclosure r.
void set_logs(event_result& result, const event_refinement& r) {
    if (const fmpq* hit = r.exact_hit()) {
        real_ball side;
        arb_set_fmpq(side.v, hit, 64);
        result.log2_hit = log2_middle(side.v);
        fmpq_t miss;
        fmpq_init(miss);
        fmpq_one(miss);
        fmpq_sub(miss, miss, hit);
        arb_set_fmpq(side.v, miss, 64);
        fmpq_clear(miss);
        result.log2_miss = log2_middle(side.v);
        return;
    }
    result.log2_hit = log2_middle(r.hit());
    result.log2_miss = log2_middle(r.miss());
}

// The computed event's texts from the first enclosure that proves them
// (text_of(r): the text, if r proves it), the enclosures going on until
// settled(r) holds as well (asked of every enclosure, proven or not); else
// the last enclosure's bounds.
template <typename TextOf, typename Settled>
event_result computed(occupancy_event event, const occupancy_question& q, TextOf text_of, Settled settled) {
    event_result result;
    result.known = certainty::computed;
    result.method = method_for(event, q);
    event_refinement r(event, q);
    bool proven = false;
    while (r.next()) {
        if (!proven) {
            const std::optional<std::string> text = text_of(r);
            if (text) {
                proven = true;
                result.text = *text;
                result.method = r.method();
                result.value = value_of(r);
            }
        }
        const bool done = settled(r);
        if (proven && done) break;
    }
    if (!proven) {
        result.proven = false;
        result.text = probability_bounds(r.hit(), r.miss());
        result.value = value_of(r);
    }
    set_logs(result, r);
    result.token = command_line_form(result.text);
    return result;
}

}  // namespace

exact_result exact_probabilities(const whole_number& n, const whole_number& k, const whole_number& z) {
    const occupancy_question q = occupancy_question_for(n, k, z);
    const auto any = [](const event_refinement&) { return true; };
    exact_result result;
    result.exactly =
        q.exactly == certainty::computed ? computed(occupancy_event::exactly, q, proven_text, any) : known(q.exactly);
    result.at_least = q.at_least == certainty::computed ? computed(occupancy_event::at_least, q, proven_text, any)
                                                        : known(q.at_least);
    return result;
}

reach_result at_least_reaching(const whole_number& n, const whole_number& k, const whole_number& z,
                               const decimal_probability& p) {
    const occupancy_question q = occupancy_question_for(n, k, z);
    reach_result result;
    if (q.at_least != certainty::computed) {
        result.at_least = known(q.at_least);
        result.reaches = q.at_least == certainty::always;  // P <= 1; and P > 0
        return result;
    }
    // Above 1/2, the miss against 1 - P: the side a method gives without
    // losing a small miss's bits.
    const bool complement = p.above_half();
    bool decided = false;
    bool reaches = true;
    const auto settle = [&](bool reached) {
        reaches = reached;
        return decided = true;
    };
    result.at_least = computed(occupancy_event::at_least, q, proven_text, [&](const event_refinement& r) {
        if (decided) return true;
        if (const fmpq* exact = r.exact_hit()) return settle(p.compare(exact) >= 0);
        arb_srcptr side = complement ? r.miss() : r.hit();
        if (!arb_is_finite(side)) return false;
        const slong wp = std::clamp<slong>(arb_rel_accuracy_bits(side), 0, slong{1} << 20) + 64;
        real_ball target;
        p.enclose(target.v, complement, wp);
        // hit >= P, or miss <= 1 - P
        const bool above = arb_gt(side, target.v) != 0;
        const bool below = arb_lt(side, target.v) != 0;
        if (!above && !below) return false;
        return settle(complement ? below : above);
    });
    result.reaches = reaches;
    result.decided = decided;
    return result;
}

event_result at_least_beside(const whole_number& n, const whole_number& k, const whole_number& z,
                             const decimal_probability& p, bool reaches) {
    const occupancy_question q = occupancy_question_for(n, k, z);
    if (q.at_least != certainty::computed) return known(q.at_least);
    // Digits from 17 on until the text's value is on the probability's side
    // of P (below it, or at least it); none where a count's digits are not
    // proven yet, the next enclosure then tried.
    const auto beside = [&](const event_refinement& r) -> std::optional<std::string> {
        if (const fmpq* exact = r.exact_hit(); exact && (fmpq_is_zero(exact) || fmpq_is_one(exact))) {
            return proven_text(r);
        }
        for (int count = significant_digits; count <= max_digits_beside; ++count) {
            const std::optional<probability_digits> digits = proven_digits(r, count);
            if (!digits) return std::nullopt;
            const int side = p.compare_text(digits->d, digits->complement);
            if (reaches ? side >= 0 : side < 0) return probability_digits_text(*digits);
        }
        return std::nullopt;
    };
    return computed(occupancy_event::at_least, q, beside, [](const event_refinement&) { return true; });
}

}  // namespace frequenza
