// The axes of the curves' picture: K left to right and the probability
// bottom to top, each linear, or logarithmic where its values span orders of
// magnitude (K from 10^9 to 10^10; a hash's chance of a collision from 10^-19
// up), with ticks at round values labelled as people read them (0,2; 2000;
// 2,14745·10⁹; 10⁻¹²), as many as fit without touching one another; and the
// number of values as people write it (2⁶⁴, 10⁹, 365) for the title.
#pragma once

#include <string>
#include <vector>

#include "exact/whole_number.hpp"

namespace frequenza {

struct axis {
    bool logarithmic = false;
    double low = 0.0, high = 1.0;     // the values at the ends (logarithmic: their log10)
    double from = 0.0, to = 1.0;      // the pixels at the ends
    // The pixel of value (logarithmic: of a positive value).
    double at(double value) const;
};

struct tick {
    double value;
    std::string label;
};

// The axis of K from first to last (one either side where they are the
// same): logarithmic where first >= 1 and last >= 10 first, 1000 at least
// (1 to 100 draws stay linear, as the birthday problem is drawn).
axis draws_axis(double first, double last, double from, double to);

// The axis of the probabilities, smallest the least positive one drawn and
// largest the largest: logarithmic from the power of ten at or below the
// smallest up to 1 where that is below 10^-3 and a thousandth of the
// largest, else linear from 0 to 1.
axis probability_axis(double smallest, double largest, double from, double to);

// The ticks of K's axis at round values (1, 2 or 5 times a power of ten;
// powers of ten on a logarithmic axis), no more than fit with their labels
// apart, a label taking char_width pixels a character.
std::vector<tick> draws_ticks(const axis& a, double char_width);

// The ticks of the probabilities' axis: every fifth from 0 to 1, or powers
// of ten (no more than eight).
std::vector<tick> probability_ticks(const axis& a);

// The characters of a label as a picture counts them (a superscript digit
// or the dot of a product as one).
std::size_t label_length(const std::string& label);

// A number of values as people write it: 2ⁿ for a power of two from 2^16 on,
// 10ⁿ for a power of ten from 10^6 on, else in decimal.
std::string values_text(const whole_number& m);

}  // namespace frequenza
