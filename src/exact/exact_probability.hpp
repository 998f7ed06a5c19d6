// The two probabilities of frequenza's question, each with its 17 digits
// proven (event_refinement.hpp raises the precision and hands over between
// the methods until they are). Where no enclosure decides, the last is
// given as bounds, never as digits it does not prove. The work is the same
// on every run, so the text is too.
#pragma once

#include <cstdint>
#include <string>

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
};

struct exact_result {
    event_result exactly;
    event_result at_least;
};

// The probabilities that some value is drawn exactly z and at least z times
// in frequenza's run with inputs n, k, z.
exact_result exact_probabilities(std::int32_t n, std::int32_t k, std::int32_t z);

}  // namespace frequenza
