/*
 * Thins a long run of curve points to what a picture can show, then draws such points as an SVG
 * document. The sampler takes points in rising order of K and keeps a few for each tenth of a
 * pixel; the writer builds both axes from the points it is given and sends the elements through a
 * console_output in painting order, later ones covering earlier ones. Both get K's axis from the
 * same helper, so the thinning follows the picture's scale. The writer returns no status: a
 * refused write shows only in the output's failed flag.
 */
#include "dialogue/curve_picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

#include "dialogue/curve_axes.hpp"

namespace frequenza {

namespace {

// A label's characters at the picture's 13 pixels: about 7.5 pixels each.
constexpr double char_width = 7.5;

// v with one decimal, as the picture's coordinates.
std::string coordinate(double v) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// The axis of K for points from first to last.
axis draws_axis_of(double first, double last) {
    return draws_axis(first, last, curve_frame.left, curve_frame.right);
}

// Whether p can be drawn on the probabilities' axis: a number from 0 to 1,
// and positive on a logarithmic one.
bool drawable(double p, const axis& y) { return p >= 0.0 && p <= 1.0 && (!y.logarithmic || p > 0.0); }

void line(console_output& out, double x1, double y1, double x2, double y2, const std::string& style) {
    write_text(out, ("<line x1=\"" + coordinate(x1) + "\" y1=\"" + coordinate(y1) + "\" x2=\"" + coordinate(x2) +
                     "\" y2=\"" + coordinate(y2) + "\" " + style + "/>\n")
                        .c_str());
}

// content and extra go into the markup as they are, so both must already be valid there; extra
// starts with a space because it follows the closing quote of text-anchor.
void text(console_output& out, double x, double y, const char* anchor, const std::string& content,
          const std::string& extra = "") {
    write_text(out, ("<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" text-anchor=\"" + anchor + "\"" +
                     extra + ">" + content + "</text>\n")
                        .c_str());
}

// One curve: the points' probabilities chosen by at_least, as a polyline
// (solid for at least, dashed for exactly), or a dot where the points make
// one.
void curve(console_output& out, const axis& x, const axis& y, const std::vector<curve_point>& points, bool at_least) {
    const char* colour = at_least ? at_least_colour : exactly_colour;
    std::string path;
    std::string last;
    int distinct = 0;
    for (const curve_point& p : points) {
        const double probability = at_least ? p.at_least : p.exactly;
        // A probability that cannot be drawn, NaN included, is left out without breaking the line:
        // its neighbours are joined directly.
        if (!drawable(probability, y)) continue;
        const std::string xy = coordinate(x.at(p.draws)) + "," + coordinate(y.at(probability));
        // Successive points that round to the same tenth of a pixel add nothing to the path, and
        // distinct must not count them, since it decides between a dot and a line.
        if (xy == last) continue;
        path += last.empty() ? xy : " " + xy;
        last = xy;
        ++distinct;
    }
    if (distinct == 0) return;
    if (distinct == 1) {
        // A polyline through one point would show nothing, so the point's "x,y" text is split at
        // the comma to place a circle.
        const std::size_t comma = last.find(',');
        write_text(out, ("<circle cx=\"" + last.substr(0, comma) + "\" cy=\"" + last.substr(comma + 1) +
                         "\" r=\"3\" fill=\"" + colour + "\"/>\n")
                            .c_str());
        return;
    }
    const std::string style = at_least ? "stroke-width=\"3\"" : "stroke-width=\"2\" stroke-dasharray=\"7,5\"";
    write_text(out, ("<polyline fill=\"none\" " + style + " stroke-linejoin=\"round\" stroke=\"" + std::string(colour) +
                     "\" points=\"" + path + "\"/>\n")
                        .c_str());
}

}  // namespace

curve_sampler::curve_sampler(double first, double last) : first_(first), last_(last) {}

// Points must come in rising order of K: a change of column closes the one before, and kept_ is
// only appended to. With x = 80.04 the column is 800, with 80.06 it is 801.
void curve_sampler::add(const curve_point& point) {
    const double x = draws_axis_of(first_, last_).at(point.draws);
    const auto column = static_cast<std::int64_t>(std::llround(x * 10.0));
    if (column != column_) {
        close_column();
        column_ = column;
        // Every slot starts as the column's first point, so the comparisons below have a value to
        // work against and a column of one point is complete at once.
        for (curve_point& p : column_points_) p = point;
        return;
    }
    curve_point* const c = column_points_;  // first, lowest and highest exactly, at least, last
    // Keeping the extremes of both probabilities saves a peak or dip narrower than a column:
    // exactly at 0.2, 0.5, 0.3 keeps the 0.5 between the first and last points. On a tie the
    // earlier point stays.
    if (point.exactly < c[1].exactly) c[1] = point;
    if (point.exactly > c[2].exactly) c[2] = point;
    if (point.at_least < c[3].at_least) c[3] = point;
    if (point.at_least > c[4].at_least) c[4] = point;
    c[5] = point;
}

// The open column has to be closed first, or its points would be missing. The reference is to the
// sampler's own vector, so later calls of add can change what it shows.
const std::vector<curve_point>& curve_sampler::points() {
    close_column();
    return kept_;
}

void curve_sampler::close_column() {
    // No column is open before the first add, or when points() is called twice in a row.
    if (column_ < 0) return;
    // The slots are ordered by role, not by K: the highest point may come before the lowest.
    // Sorting restores the curve's order and puts copies of one point side by side, where the
    // check below drops them.
    std::sort(std::begin(column_points_), std::end(column_points_),
              [](const curve_point& a, const curve_point& b) { return a.draws < b.draws; });
    for (const curve_point& p : column_points_) {
        if (kept_.empty() || kept_.back().draws != p.draws) kept_.push_back(p);
    }
    column_ = -1;
}

std::string values_title(const draw_values& values) {
    const whole_number& n = values.n();
    if (values.weights() != nullptr && !values.weights()->equal()) return values_text(n) + " valori con pesi";
    if (n == 0 || n == -1) return "N = " + n.text();  // one value
    // A negative N is shown by its absolute value, computed into m so that the one held by values
    // is untouched.
    whole_number m;
    fmpz_abs(m.get(), n.get());
    return "N = " + values_text(m);
}

// points must not be empty and must be in rising order of K, because its first and last elements
// set the ends of K's axis.
void write_curve_picture(console_output& out, const std::string& values, const whole_number& z,
                         const std::vector<curve_point>& points, const std::vector<curve_mark>& marks) {
    const picture_frame& f = curve_frame;
    const axis x = draws_axis_of(points.front().draws, points.back().draws);
    double smallest = 1.0;
    double largest = 0.0;
    for (const curve_point& p : points) {
        for (const double v : {p.exactly, p.at_least}) {
            // Written as a negated range so that NaN is skipped too. If nothing positive is found,
            // smallest stays 1 and the probability axis is linear.
            if (!(v > 0.0 && v <= 1.0)) continue;
            smallest = std::min(smallest, v);
            largest = std::max(largest, v);
        }
    }
    // SVG's y grows downwards, so the axis runs from the bottom pixel to the top one.
    const axis y = probability_axis(smallest, largest, f.bottom, f.top);
    const std::string size = "width=\"" + std::to_string(f.width) + "\" height=\"" + std::to_string(f.height) + "\"";
    write_text(out, ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" " + size +
                     " viewBox=\"0 0 " + std::to_string(f.width) + " " + std::to_string(f.height) +
                     "\" font-family=\"sans-serif\" font-size=\"13\">\n")
                        .c_str());
    write_text(out, ("<rect x=\"0\" y=\"0\" " + size + " fill=\"#ffffff\"/>\n").c_str());
    text(out, (f.left + f.right) / 2.0, 24.0, "middle",
         "Probabilità che un valore esca Z volte: " + values + ", Z = " + z.text(), " font-size=\"15\"");

    // The probabilities' ticks and grid.
    for (const tick& t : probability_ticks(y)) {
        const double at = y.at(t.value);
        line(out, f.left, at, f.right, at, "stroke=\"#e4e4e4\" stroke-width=\"1\"");
        line(out, f.left - 5.0, at, f.left, at, "stroke=\"#000000\" stroke-width=\"1\"");
        // On a linear axis the odd tenths carry an empty label: they get a grid line and a tick
        // but no text.
        if (!t.label.empty()) text(out, f.left - 8.0, at + 4.5, "end", t.label, " class=\"tick-p\"");
    }
    // K's ticks, as many as their labels leave room for.
    for (const tick& t : draws_ticks(x, char_width)) {
        const double at = x.at(t.value);
        line(out, at, f.bottom, at, f.bottom + 5.0, "stroke=\"#000000\" stroke-width=\"1\"");
        text(out, at, f.bottom + 20.0, "middle", t.label, " class=\"tick-k\"");
    }
    line(out, f.left, f.bottom, f.right, f.bottom, "stroke=\"#000000\" stroke-width=\"1\"");
    line(out, f.left, f.top, f.left, f.bottom, "stroke=\"#000000\" stroke-width=\"1\"");
    text(out, (f.left + f.right) / 2.0, f.bottom + 42.0, "middle",
         std::string("K, numero di estrazioni") + (x.logarithmic ? " (scala logaritmica)" : ""));
    // The rotation is about the text's own anchor, so the title turns in place.
    text(out, 22.0, (f.top + f.bottom) / 2.0, "middle",
         std::string("probabilità") + (y.logarithmic ? " (scala logaritmica)" : ""),
         " transform=\"rotate(-90 22 " + coordinate((f.top + f.bottom) / 2.0) + ")\"");

    // P = 1/2, then the two curves over it, at least first and exactly
    // dashed over it, and their legend.
    line(out, f.left, y.at(0.5), f.right, y.at(0.5), "stroke=\"#808080\" stroke-width=\"2\" stroke-dasharray=\"8,5\"");
    text(out, f.left + 6.0, y.at(0.5) - 6.0, "start", "P = 1/2", " fill=\"#606060\"");
    curve(out, x, y, points, true);
    curve(out, x, y, points, false);

    // Where each curve first reaches its level: a dotted line down to K, a
    // ring on the curve, and K written beside it, the labels stacked so
    // that none covers another.
    int stacked = 0;
    for (const curve_mark& m : marks) {
        // A mark that is skipped does not advance stacked, so it leaves no gap among the labels.
        if (m.draws < points.front().draws || m.draws > points.back().draws || !drawable(m.level, y)) continue;
        const char* colour = m.at_least ? at_least_colour : exactly_colour;
        const double px = x.at(m.draws);
        // The ring sits at the height of the level, not of the curve's value at that K, which may
        // differ as K moves in whole steps.
        const double py = y.at(m.level);
        line(out, px, py, px, f.bottom,
             std::string("stroke=\"") + colour + "\" stroke-width=\"1\" stroke-dasharray=\"2,3\"");
        write_text(out, ("<circle cx=\"" + coordinate(px) + "\" cy=\"" + coordinate(py) +
                         "\" r=\"5\" fill=\"none\" stroke-width=\"2\" stroke=\"" + colour + "\"/>\n")
                            .c_str());
        const std::string label = "K = " + m.draws_text;
        const bool left = px > (f.left + f.right) / 2.0;  // the label on the side with room
        // The first label's baseline is 18 pixels below its ring and the second's 34 below its
        // own, so marks at the same level do not overlap.
        text(out, px + (left ? -9.0 : 9.0), py + 18.0 + 16.0 * stacked, left ? "end" : "start", label,
             std::string(" class=\"mark\" fill=\"") + colour + "\"");
        ++stacked;
    }

    const std::string zs = z.text();
    const struct {
        const char* colour;
        const char* style;
        std::string label;
    } legend[] = {{exactly_colour, "stroke-width=\"2\" stroke-dasharray=\"7,5\"", "esattamente " + zs + " uguali"},
                  {at_least_colour, "stroke-width=\"3\"", "almeno " + zs + " uguali"}};
    for (int i = 0; i < 2; ++i) {  // a row under the title
        // The two entries start 190 pixels left and 20 pixels right of the middle.
        const double lx = (f.left + f.right) / 2.0 - 190.0 + 210.0 * i;
        line(out, lx, 46.0, lx + 30.0, 46.0, "stroke=\"" + std::string(legend[i].colour) + "\" " + legend[i].style);
        text(out, lx + 38.0, 50.5, "start", legend[i].label);
    }
    write_text(out, "</svg>\n");
}

}  // namespace frequenza
