// The two curves of frequenza-esatta --curva as an SVG picture: the
// probabilities of exactly Z and of at least Z against K, on axes with
// ticks and Italian labels, with the line P = 1/2; the title and the
// legend above the plot, where no curve goes. Plain text written to a
// console output, so that it goes to a file or to memory alike; the
// coordinates are rounded to a tenth of a pixel, and a point that rounds to
// the one before it is left out, so that a curve of a million points is no
// longer than its picture needs.
#pragma once

#include <cstdint>
#include <vector>

#include "console/console.hpp"

namespace frequenza {

struct curve_point {
    std::int64_t draws;  // K
    double exactly;      // the probability of exactly Z
    double at_least;     // of at least Z
};

// The picture's size, and the plot's area in it, in pixels: K from the first
// point's to the last's (one either side where they are the same) left to
// right, the probability from 0 to 1 bottom to top.
struct picture_frame {
    int width, height;
    double left, top, right, bottom;
};
inline constexpr picture_frame curve_frame{800, 500, 80.0, 70.0, 770.0, 430.0};

// The colours of the two curves, as the picture writes them.
inline constexpr const char* exactly_colour = "#1f5fbf";
inline constexpr const char* at_least_colour = "#d03020";

// Writes the picture of points (K rising, at least one) for N = n and Z = z.
void write_curve_picture(console_output& out, std::int32_t n, std::int32_t z, const std::vector<curve_point>& points);

}  // namespace frequenza
