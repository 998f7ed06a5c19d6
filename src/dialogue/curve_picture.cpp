#include "dialogue/curve_picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

namespace frequenza {

namespace {

// v with one decimal, as the picture's coordinates.
std::string coordinate(double v) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// The probability p as a tick's label, Italian style: "0", "0,2", ... "1".
std::string probability_label(int tenths) {
    if (tenths == 0 || tenths == 10) return tenths == 0 ? "0" : "1";
    return "0," + std::to_string(tenths);
}

// A step between K's ticks: 1, 2 or 5 times a power of ten, about an
// eighth of span, at least 1.
std::int64_t tick_step(double span) {
    const double raw = span / 8.0;
    if (raw <= 1.0) return 1;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double ratio = raw / magnitude;
    const double factor = ratio < 1.5 ? 1.0 : ratio < 3.5 ? 2.0 : ratio < 7.5 ? 5.0 : 10.0;
    return static_cast<std::int64_t>(factor * magnitude);
}

// The map from K and p to the picture's pixels.
struct scale {
    double first, last;  // K at the left and right ends
    double x(double k) const {
        return curve_frame.left + (k - first) / (last - first) * (curve_frame.right - curve_frame.left);
    }
    static double y(double p) { return curve_frame.bottom - p * (curve_frame.bottom - curve_frame.top); }
};

// The scale of a picture of K from first to last: one either side where
// they are the same.
scale scale_for(double first, double last) {
    return first == last ? scale{first - 1.0, last + 1.0} : scale{first, last};
}

// Whether p can be drawn: a number from 0 to 1.
bool drawable(double p) { return p >= 0.0 && p <= 1.0; }

void line(console_output& out, double x1, double y1, double x2, double y2, const char* style) {
    write_text(out, ("<line x1=\"" + coordinate(x1) + "\" y1=\"" + coordinate(y1) + "\" x2=\"" + coordinate(x2) +
                     "\" y2=\"" + coordinate(y2) + "\" " + style + "/>\n")
                        .c_str());
}

void text(console_output& out, double x, double y, const char* anchor, const std::string& content,
          const char* extra = "") {
    write_text(out, ("<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" text-anchor=\"" + anchor + "\"" +
                     extra + ">" + content + "</text>\n")
                        .c_str());
}

// One curve: the points' probabilities chosen by at_least, as a polyline,
// or a dot where the points make one.
void curve(console_output& out, const scale& s, const std::vector<curve_point>& points, bool at_least) {
    const char* colour = at_least ? at_least_colour : exactly_colour;
    std::string line;
    std::string last;
    int distinct = 0;
    for (const curve_point& p : points) {
        const double probability = at_least ? p.at_least : p.exactly;
        if (!drawable(probability)) continue;
        const std::string xy = coordinate(s.x(p.draws)) + "," + coordinate(scale::y(probability));
        if (xy == last) continue;
        line += last.empty() ? xy : " " + xy;
        last = xy;
        ++distinct;
    }
    if (distinct == 1) {
        const std::size_t comma = last.find(',');
        write_text(out, ("<circle cx=\"" + last.substr(0, comma) + "\" cy=\"" + last.substr(comma + 1) +
                         "\" r=\"3\" fill=\"" + colour + "\"/>\n")
                            .c_str());
        return;
    }
    write_text(out, ("<polyline fill=\"none\" stroke-width=\"2\" stroke-linejoin=\"round\" stroke=\"" +
                     std::string(colour) + "\" points=\"" + line + "\"/>\n")
                        .c_str());
}

}  // namespace

curve_sampler::curve_sampler(double first, double last) : first_(first), last_(last) {}

void curve_sampler::add(const curve_point& point) {
    const double x = scale_for(first_, last_).x(point.draws);
    const auto column = static_cast<std::int64_t>(std::llround(x * 10.0));
    if (column != column_) {
        close_column();
        column_ = column;
        for (curve_point& p : column_points_) p = point;
        return;
    }
    curve_point* const c = column_points_;  // first, lowest and highest exactly, at least, last
    if (point.exactly < c[1].exactly) c[1] = point;
    if (point.exactly > c[2].exactly) c[2] = point;
    if (point.at_least < c[3].at_least) c[3] = point;
    if (point.at_least > c[4].at_least) c[4] = point;
    c[5] = point;
}

const std::vector<curve_point>& curve_sampler::points() {
    close_column();
    return kept_;
}

void curve_sampler::close_column() {
    if (column_ < 0) return;
    std::sort(std::begin(column_points_), std::end(column_points_),
              [](const curve_point& a, const curve_point& b) { return a.draws < b.draws; });
    for (const curve_point& p : column_points_) {
        if (kept_.empty() || kept_.back().draws != p.draws) kept_.push_back(p);
    }
    column_ = -1;
}

void write_curve_picture(console_output& out, const whole_number& n, const whole_number& z,
                         const std::vector<curve_point>& points) {
    const picture_frame& f = curve_frame;
    const scale s = scale_for(points.front().draws, points.back().draws);
    const std::string size = "width=\"" + std::to_string(f.width) + "\" height=\"" + std::to_string(f.height) + "\"";
    write_text(out, ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" " + size +
                     " viewBox=\"0 0 " + std::to_string(f.width) + " " + std::to_string(f.height) +
                     "\" font-family=\"sans-serif\" font-size=\"13\">\n")
                        .c_str());
    write_text(out, ("<rect x=\"0\" y=\"0\" " + size + " fill=\"#ffffff\"/>\n").c_str());
    text(out, (f.left + f.right) / 2.0, 24.0, "middle",
         "Probabilità che un valore esca Z volte: N = " + n.text() + ", Z = " + z.text(),
         " font-size=\"15\"");

    // The probability's ticks and grid, every tenth, labelled every fifth.
    for (int tenths = 0; tenths <= 10; ++tenths) {
        const double y = scale::y(tenths / 10.0);
        line(out, f.left, y, f.right, y, "stroke=\"#e4e4e4\" stroke-width=\"1\"");
        line(out, f.left - 5.0, y, f.left, y, "stroke=\"#000000\" stroke-width=\"1\"");
        if (tenths % 2 == 0) text(out, f.left - 8.0, y + 4.5, "end", probability_label(tenths));
    }
    // K's ticks at a round step.
    const std::int64_t step = tick_step(s.last - s.first);
    const auto first_tick = static_cast<std::int64_t>(std::ceil(s.first / static_cast<double>(step))) * step;
    for (std::int64_t k = first_tick; static_cast<double>(k) <= s.last; k += step) {
        const double x = s.x(static_cast<double>(k));
        line(out, x, f.bottom, x, f.bottom + 5.0, "stroke=\"#000000\" stroke-width=\"1\"");
        text(out, x, f.bottom + 20.0, "middle", std::to_string(k));
    }
    line(out, f.left, f.bottom, f.right, f.bottom, "stroke=\"#000000\" stroke-width=\"1\"");
    line(out, f.left, f.top, f.left, f.bottom, "stroke=\"#000000\" stroke-width=\"1\"");
    text(out, (f.left + f.right) / 2.0, f.bottom + 42.0, "middle", "K, numero di estrazioni");
    text(out, 22.0, (f.top + f.bottom) / 2.0, "middle", "probabilità",
         (" transform=\"rotate(-90 22 " + coordinate((f.top + f.bottom) / 2.0) + ")\"").c_str());

    // P = 1/2, then the two curves over it, and their legend.
    line(out, f.left, scale::y(0.5), f.right, scale::y(0.5),
         "stroke=\"#808080\" stroke-width=\"2\" stroke-dasharray=\"8,5\"");
    text(out, f.right - 4.0, scale::y(0.5) - 6.0, "end", "P = 1/2", " fill=\"#606060\"");
    curve(out, s, points, false);
    curve(out, s, points, true);
    const std::string zs = z.text();
    const struct {
        const char* colour;
        std::string label;
    } legend[] = {{exactly_colour, "esattamente " + zs + " uguali"}, {at_least_colour, "almeno " + zs + " uguali"}};
    for (int i = 0; i < 2; ++i) {  // a row under the title
        const double x = (f.left + f.right) / 2.0 - 190.0 + 210.0 * i;
        line(out, x, 46.0, x + 30.0, 46.0,
             ("stroke=\"" + std::string(legend[i].colour) + "\" stroke-width=\"2\"").c_str());
        text(out, x + 38.0, 50.5, "start", legend[i].label);
    }
    write_text(out, "</svg>\n");
}

}  // namespace frequenza
