// An event's result from a refinement of its enclosures, whether of equal
// values (event_refinement.hpp) or weighted ones (weighted_refinement.hpp):
// the texts of the first enclosure that proves them, the enclosures going
// on until the caller has what else it asks (a comparison with P), or the
// last enclosure's bounds where none proves them; and the at-least-Z text
// beside a P, with as many digits as show on which side of P it is. A
// refinement has next(), hit(), miss(), method() and exact_hit().
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include "exact/decimal_probability.hpp"
#include "exact/decimal_text.hpp"
#include "exact/exact_probability.hpp"

namespace frequenza {

// A known answer's result: "0" or "1".
event_result known_result(certainty c);

// A known at-least-Z answer against a P: 1 reaches every P, 0 none (P > 0).
reach_result known_reach(certainty c);

// The text the enclosure proves, if any: from the exact hit where it is
// pinned, else from the balls.
std::optional<std::string> proven_text(const arb_t hit, const arb_t miss, const fmpq* exact);

// The text of the enclosure with as many digits as put it on the side of p
// that reaches says (at least p, or below it), 17 at least and at most
// 4096; none where a count's digits are not proven (a later enclosure
// may), or no count shows the side.
std::optional<std::string> text_beside(const arb_t hit, const arb_t miss, const fmpq* exact,
                                       const decimal_probability& p, bool reaches);

// Sets the value, and log2 of the hit and the miss, from the enclosure.
void set_sizes(event_result& result, const arb_t hit, const arb_t miss, const fmpq* exact, bool value);

// Ends a computed result from the last enclosure: its bounds where no
// enclosure proved the text, the sizes, the token.
void finish_result(event_result& result, bool proven, const arb_t hit, const arb_t miss, const fmpq* exact);

// The result of a computed event that no method takes (a count past a
// machine word): the bounds [0, 1], unproven.
event_result untaken_result();

// The result of a computed event whose method is chosen first, from the
// refinement r: text_of(r) gives the text an enclosure proves, if any;
// settled(r) is asked of every enclosure, proven or not, and the
// enclosures go on until it holds and the text is proven.
template <typename Refinement, typename TextOf, typename Settled>
event_result refined_event(Refinement& r, exact_method first, TextOf text_of, Settled settled) {
    event_result result;
    result.known = certainty::computed;
    result.method = first;
    bool proven = false;
    while (r.next()) {
        if (!proven) {
            const std::optional<std::string> text = text_of(r);
            if (text) {
                proven = true;
                result.text = *text;
                result.method = r.method();
                set_sizes(result, r.hit(), r.miss(), r.exact_hit(), true);
            }
        }
        const bool done = settled(r);
        if (proven && done) break;
    }
    finish_result(result, proven, r.hit(), r.miss(), r.exact_hit());
    return result;
}

// The result with its 17 digits, from the first enclosure that proves them.
template <typename Refinement>
event_result refined_event(Refinement& r, exact_method first) {
    return refined_event(
        r, first, [](const Refinement& each) { return proven_text(each.hit(), each.miss(), each.exact_hit()); },
        [](const Refinement&) { return true; });
}

// The at-least-Z result from the refinement r, known to be below p
// (reaches false) or at least p (true), its text with as many digits as
// show that (text_beside).
template <typename Refinement>
event_result refined_beside(Refinement& r, exact_method first, const decimal_probability& p, bool reaches) {
    return refined_event(
        r, first,
        [&](const Refinement& each) { return text_beside(each.hit(), each.miss(), each.exact_hit(), p, reaches); },
        [](const Refinement&) { return true; });
}

// The at-least-Z result from the refinement r, and whether it reaches p:
// above 1/2 the miss against 1 - P, the side a method gives without losing
// a small miss's bits; equality counts as reaching, and a comparison no
// enclosure decides is counted as reaching, undecided.
template <typename Refinement>
reach_result refined_reaching(Refinement& r, exact_method first, const decimal_probability& p) {
    reach_result result;
    const bool complement = p.above_half();
    bool decided = false;
    bool reaches = true;
    const auto settle = [&](bool reached) {
        reaches = reached;
        return decided = true;
    };
    const auto text_of = [](const Refinement& each) {
        return proven_text(each.hit(), each.miss(), each.exact_hit());
    };
    result.at_least = refined_event(r, first, text_of, [&](const Refinement& each) {
        if (decided) return true;
        if (const fmpq* exact = each.exact_hit()) return settle(p.compare(exact) >= 0);
        arb_srcptr side = complement ? each.miss() : each.hit();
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

}  // namespace frequenza
