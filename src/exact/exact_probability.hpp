// The two probabilities of frequenza's question, each with its 17 digits
// proven (event_refinement.hpp raises the precision and hands over between
// the methods until they are), and the at-least-Z probability compared
// with a given P, the comparison proven too, or said to be undecided. Where
// no enclosure proves the digits, they are given as bounds, never as digits
// it does not prove. The work is the same on every run, so the text is too.
#pragma once

#include <cmath>
#include <string>

#include "exact/decimal_probability.hpp"
#include "exact/exact_methods.hpp"
#include "exact/occupancy.hpp"

namespace frequenza {

struct event_result {
    certainty known = certainty::never;
    exact_method method = exact_method::known;
    bool proven = true;  // every digit proven; else the text gives bounds
    std::string text;    // for the dialogue: "0.50729723432398541", "1 - 3.0000000000000000e-40", "tra A e B"
    std::string token;   // for the command line: the same without spaces, "[A,B]" for bounds
    double value = 0.0;  // the probability in floating point, for pictures
    // log2 of the probability and of its complement, for searches (-inf for 0)
    double log2_hit = -HUGE_VAL;
    double log2_miss = 0.0;
};

struct exact_result {
    event_result exactly;
    event_result at_least;
};

// The probabilities that some value is drawn exactly z and at least z times
// in frequenza's run with inputs n, k, z (occupancy.hpp: any size).
exact_result exact_probabilities(const whole_number& n, const whole_number& k, const whole_number& z);

struct reach_result {
    event_result at_least;  // the at-least-Z probability, as exact_probabilities gives it
    bool reaches = false;   // it is at least p (undecided: true)
    bool decided = true;    // the comparison is proven
};

// The probability that some value is drawn at least z times in frequenza's
// run with inputs n, k, z, and whether it is at least p. Equality counts as
// reaching. The comparison is proven wherever the probability and p differ
// by more than 2^-2^20 of p, or K times the bits of m is at most 2^20 (the
// exact value decides, where an enclosure pins it); else it is undecided
// and counted as reaching.
reach_result at_least_reaching(const whole_number& n, const whole_number& k, const whole_number& z,
                               const decimal_probability& p);

// The at-least-Z probability of n, k, z, known to be below p (reaches
// false) or at least p (true), written with as many digits as put its text
// on that side of p, 17 at least: P(23) of 365 values is
// 0.50729723432398540723..., whose 17 digits are those of a P of
// 0.50729723432398541 typed, so beside that P it is 0.507297234323985407.
event_result at_least_beside(const whole_number& n, const whole_number& k, const whole_number& z,
                             const decimal_probability& p, bool reaches);

// Encloses the at-least-Z hit and miss of n, k, z by the method chosen
// first, at goal bits, as a search past a double's draws weighs them;
// false where the probability is known or the method does not apply.
bool enclose_at_least(arb_t hit, arb_t miss, const whole_number& n, const whole_number& k, const whole_number& z,
                      slong goal);

}  // namespace frequenza
