#include "exact/exact_probability.hpp"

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
    return result;
}

// The text the enclosure r proves, if any.
std::optional<std::string> proven_text(const event_refinement& r) {
    if (const fmpq* exact = r.exact_hit()) return exact_probability_text(exact);
    if (!arb_is_finite(r.hit()) || !arb_is_finite(r.miss())) return std::nullopt;
    return probability_text(r.hit(), r.miss());
}

// The hit of the enclosure r in floating point.
double value_of(const event_refinement& r) {
    real_ball exact;
    if (const fmpq* hit = r.exact_hit()) arb_set_fmpq(exact.v, hit, 64);
    return arf_get_d(arb_midref(r.exact_hit() ? exact.v : r.hit()), ARF_RND_NEAR);
}

// The computed event's texts from the first enclosure that proves them;
// else the last enclosure's bounds.
event_result computed(occupancy_event event, const occupancy_question& q) {
    event_result result;
    result.known = certainty::computed;
    result.method = method_for(event, q);
    event_refinement r(event, q);
    bool proven = false;
    while (!proven && r.next()) {
        const std::optional<std::string> text = proven_text(r);
        if (text) {
            proven = true;
            result.text = *text;
            result.method = r.method();
            result.value = value_of(r);
        }
    }
    if (!proven) {
        result.proven = false;
        result.text = probability_bounds(r.hit(), r.miss());
        result.value = value_of(r);
    }
    result.token = command_line_form(result.text);
    return result;
}

}  // namespace

exact_result exact_probabilities(std::int32_t n, std::int32_t k, std::int32_t z) {
    const occupancy_question q = occupancy_question_for(n, k, z);
    exact_result result;
    result.exactly = q.exactly == certainty::computed ? computed(occupancy_event::exactly, q) : known(q.exactly);
    result.at_least = q.at_least == certainty::computed ? computed(occupancy_event::at_least, q) : known(q.at_least);
    return result;
}

}  // namespace frequenza
