// The two probabilities of frequenza's question, each enclosed by the method
// that suits its case, the precision raised until its 17 digits are proven:
// - exactly Z: inclusion-exclusion where the expected number of values at Z
//   is at most 64, or 1024 with more values than draws (few terms, little
//   cancellation, and a small hit keeps its relative accuracy); else the
//   coefficient on the saddle-point circle;
// - at least Z: the product formulas for Z = 2 and for K = m (Z-1); the
//   union bound where a hit is so rare that it decides alone, or where two
//   values cannot both reach Z (then it is exact); else the
//   coefficient on the saddle-point circle, with the precision raised by the
//   bits a small hit loses in 1 - P(miss).
// Past the last precision the enclosure is given as bounds, never as digits
// it does not prove. The work is the same on every run, so the text is too.
#pragma once

#include <cstdint>
#include <string>

#include "exact/ball.hpp"
#include "exact/occupancy.hpp"
#include "exact/saddle.hpp"

namespace frequenza {

enum class exact_method { known, inclusion_exclusion, contour, product, union_bound };

struct event_result {
    certainty known = certainty::never;
    exact_method method = exact_method::known;
    bool proven = true;  // every digit proven; else the text gives bounds
    std::string text;    // for the dialogue: "0.50729723432398541", "1 - 3.0000000000000000e-40", "tra A e B"
    std::string token;   // for the command line: the same without spaces, "[A,B]" for bounds
};

struct exact_result {
    event_result exactly;
    event_result at_least;
};

// The probabilities that some value is drawn exactly z and at least z times
// in frequenza's run with inputs n, k, z.
exact_result exact_probabilities(std::int32_t n, std::int32_t k, std::int32_t z);

// The method exact_probabilities uses for a computed event of question q.
exact_method method_for(occupancy_event event, const occupancy_question& q);

// Encloses hit and miss of a computed event of q by method at goal bits; false
// where the method does not apply, would take too long (inclusion-exclusion
// past 4096 values expected at Z, the contour past a hit of 2^-4096) or falls
// short (union_bound).
bool enclose_event(arb_t hit, arb_t miss, exact_method method, occupancy_event event, const occupancy_question& q,
                   slong goal);

}  // namespace frequenza
