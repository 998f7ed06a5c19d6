// The two curves of frequenza-esatta --curva as an SVG picture: the
// probabilities of exactly Z and of at least Z against K, on axes with
// ticks and Italian labels (curve_axes.hpp: logarithmic where the values
// span orders of magnitude), with the line P = 1/2 and where each curve
// first reaches it, marked and labelled (and another level P, where one is
// asked); the title, with N as its values (2⁶⁴) or the number of weighted
// values ("366 valori con pesi"), and the legend above the
// plot, where no curve goes. "At least" is drawn solid and "exactly" dashed
// over it, so that where they coincide (many values) both show. Plain text
// written to a console output, so that it goes to a file or to memory
// alike; the coordinates are rounded to a tenth of a pixel, and a point
// that rounds to the one before it is left out. The points are kept as they
// are computed by what the picture can show of them (curve_sampler), so
// that a curve of 2^32 points takes no more memory than one of ten thousand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "exact/draw_values.hpp"

namespace frequenza {

struct curve_point {
    double draws;     // K
    double exactly;   // the probability of exactly Z
    double at_least;  // of at least Z
};

// Where a curve first reaches a level: K and its text, the curve, the level.
struct curve_mark {
    double draws;
    std::string draws_text;  // "23", "5056937541"
    bool at_least;           // the curve of at least Z; else of exactly Z
    double level;            // 1/2, or the P asked
};

// The picture's size, and the plot's area in it, in pixels: K from the first
// point's to the last's (one either side where they are the same) left to
// right, the probability from 0 (or a power of ten) to 1 bottom to top.
struct picture_frame {
    int width, height;
    double left, top, right, bottom;
};
inline constexpr picture_frame curve_frame{800, 500, 80.0, 70.0, 770.0, 430.0};

// The colours of the two curves, as the picture writes them.
inline constexpr const char* exactly_colour = "#1f5fbf";
inline constexpr const char* at_least_colour = "#d03020";

// The points of K from first to last (first <= last) that a picture of
// them needs, taken as they are computed, K rising: of those whose x on the
// picture's axis rounds to the same tenth of a pixel, the first, the last,
// and those where either curve is lowest or highest, so that the lines
// through them draw what all of them would; at most six a tenth of a
// pixel, 41,406 in all.
class curve_sampler {
  public:
    curve_sampler(double first, double last);

    // Takes the next point.
    void add(const curve_point& point);

    // The points kept, K rising.
    const std::vector<curve_point>& points();

  private:
    // Moves the column's points into kept_.
    void close_column();

    double first_, last_;  // K at the picture's left and right ends
    std::vector<curve_point> kept_;
    std::int64_t column_ = -1;           // the tenth of a pixel of the points in column_points_
    curve_point column_points_[6] = {};  // first, lowest and highest of each curve, last
};

// The values as the title names them: "N = 2⁶⁴" (N as its values, but for
// N = 0 and -1, which mean one value), as for N equal values where the
// weights are equal, else "366 valori con pesi".
std::string values_title(const draw_values& values);

// Writes the picture of points (K rising, at least one) for the values so
// named (values_title) and Z = z, with the marks; a probability that is
// not a number between 0 and 1 is left out.
void write_curve_picture(console_output& out, const std::string& values, const whole_number& z,
                         const std::vector<curve_point>& points, const std::vector<curve_mark>& marks);

}  // namespace frequenza
