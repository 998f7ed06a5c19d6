// The least number of draws K for which some value is drawn at least Z
// times with probability at least P, proven.
//
// "At least Z" can only grow with K: of K+1 draws, the first K put at least
// Z on some value whenever K draws do, and the last draw takes no count
// away. So the K that reach P are all those from the least one on, and the
// least is the one whose predecessor falls short: the probabilities at K-1
// (below P) and at K (P or above), both proven, prove it. Some K reaches
// every P: m (Z-1) + 1 draws put Z on some value for certain.
//
// The search measures a K by log2 of its hit where P is at most 1/2, by
// -log2 of its miss above (both grow with K, and neither loses a small
// side's bits). It bisects the floating-point estimates (estimates.hpp)
// over 1 to m (Z-1) + 1 and evaluates that K exactly. The estimate is taken
// to be off by a shift in K: the K at which the estimates give the measure
// just proven, against the K evaluated, says how far, and the answer
// moved by as much is evaluated next, and so on from the evaluated K whose
// measure is nearest P's. Where the step lands on a K already evaluated,
// its neighbour on the side the step points at is next: so two evaluations
// where the estimate was right, three where it was off. Before any K
// reaches P the step is at least 1, 2, 4, ... past the last K below it;
// once one does, a gap that has not halved in two evaluations is halved.
// Past 2^53 draws the estimates' doubles no longer tell one K from the
// next, and the search ends in those halvings.
//
// The values are N equal ones or weighted ones (draw_values.hpp): the
// search asks them only for the probabilities, estimates and enclosures at
// each K.
#pragma once

#include "exact/decimal_probability.hpp"
#include "exact/draw_values.hpp"
#include "exact/exact_probability.hpp"

namespace frequenza {

struct least_draws_answer {
    bool proven = true;   // the comparisons at K-1 and K are proven; else P(K) could not be told from P
    whole_number draws;   // the least K
    event_result before;  // the at-least-Z probability at K - 1, its text showing it below P
    event_result at;      // at K, its text showing it at P or above
    int evaluations = 0;  // the K evaluated exactly on the way
};

// The least K for the values, z and the probability p, z meaning what it
// means to frequenza. Where the comparison at K is undecided
// (at_least_reaching), K is the least K unless P(K) < P, and proven is
// false.
least_draws_answer least_draws(const draw_values& values, const whole_number& z, const decimal_probability& p);

// The same for frequenza's N equal values n.
inline least_draws_answer least_draws(const whole_number& n, const whole_number& z, const decimal_probability& p) {
    return least_draws(draw_values(n), z, p);
}

}  // namespace frequenza
