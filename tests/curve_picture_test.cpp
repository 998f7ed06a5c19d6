#include "dialogue/curve_picture.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dialogue/curve_axes.hpp"
#include "exact/exact_probability.hpp"
#include "memory_streams.hpp"

namespace frequenza {
namespace {

using testing::memory_sink;

// A picture as a renderer draws it: RGBA pixels, row by row.
struct rendered {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;

    // Whether a pixel within reach of (x, y) has the colour "#rrggbb", each
    // channel within 40 (antialiasing blends the edges).
    bool near(double x, double y, const char* colour, int reach = 2) const {
        const long wanted = std::strtol(colour + 1, nullptr, 16);
        for (int dy = -reach; dy <= reach; ++dy) {
            for (int dx = -reach; dx <= reach; ++dx) {
                const int px = static_cast<int>(x + 0.5) + dx;
                const int py = static_cast<int>(y + 0.5) + dy;
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                if (matches(px, py, wanted)) return true;
            }
        }
        return false;
    }
    // The pixels of the colour in the whole picture.
    int count(const char* colour) const {
        const long wanted = std::strtol(colour + 1, nullptr, 16);
        int n = 0;
        for (int py = 0; py < height; ++py) {
            for (int px = 0; px < width; ++px) n += matches(px, py, wanted) ? 1 : 0;
        }
        return n;
    }
    bool matches(int px, int py, long wanted) const {
        const unsigned char* p =
            &rgba[(static_cast<std::size_t>(py) * static_cast<std::size_t>(width) + static_cast<std::size_t>(px)) * 4];
        for (int channel = 0; channel < 3; ++channel) {
            const int want = static_cast<int>((wanted >> (16 - 8 * channel)) & 0xff);
            if (std::abs(p[channel] - want) > 40) return false;
        }
        return true;
    }
};

// Renders svg with rsvg-convert, at its own size, and reads the PNG back.
rendered render(const std::string& svg) {
    char folder[] = "/tmp/curve_picture_test.XXXXXX";
    rendered picture;
    if (mkdtemp(folder) == nullptr) return picture;
    const std::string svg_path = std::string(folder) + "/curve.svg";
    const std::string png_path = std::string(folder) + "/curve.png";
    std::ofstream(svg_path, std::ios::binary) << svg;
    const std::string command = std::string(RSVG_CONVERT) + " -o " + png_path + " " + svg_path;
    if (std::system(command.c_str()) == 0) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_file(&image, png_path.c_str()) != 0) {
            image.format = PNG_FORMAT_RGBA;
            picture.rgba.resize(PNG_IMAGE_SIZE(image));
            if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) != 0) {
                picture.width = static_cast<int>(image.width);
                picture.height = static_cast<int>(image.height);
            }
        }
        png_image_free(&image);
    }
    std::remove(svg_path.c_str());
    std::remove(png_path.c_str());
    std::remove(folder);
    return picture;
}

// The SVG of points for N = n, Z = z and the marks.
std::string svg_for(const whole_number& n, const whole_number& z, const std::vector<curve_point>& points,
                    const std::vector<curve_mark>& marks = {}) {
    memory_sink sink;
    console_output out = make_console_output(sink.as_sink(), false);
    write_curve_picture(out, values_title(draw_values(n)), z, points, marks);
    flush_output(out);
    return sink.data;
}

// The texts of a class in an SVG, with their x.
struct placed_text {
    double x;
    std::string text;
};
std::vector<placed_text> texts_of(const std::string& svg, const std::string& css_class) {
    std::vector<placed_text> found;
    const std::string marker = "class=\"" + css_class + "\"";
    for (std::size_t at = svg.find(marker); at != std::string::npos; at = svg.find(marker, at + 1)) {
        const std::size_t start = svg.rfind("<text x=\"", at) + 9;
        const std::size_t open = svg.find('>', at) + 1;
        found.push_back({std::stod(svg.substr(start)), svg.substr(open, svg.find("</text>", open) - open)});
    }
    return found;
}

// The birthday problem's two curves, K from 1 to 100, as a renderer shows
// them: at least Z solid in its colour where its probabilities put it,
// exactly Z dashed over it (most of its points show), the line P = 1/2, and
// the curves a line each, not a painted area; where each first reaches 1/2,
// a ring and K written.
TEST(curve_picture, draws_both_curves_where_their_probabilities_are) {
    std::vector<curve_point> points;
    for (std::int32_t k = 1; k <= 100; ++k) {
        const exact_result r = exact_probabilities(365, k, 2);
        points.push_back({static_cast<double>(k), r.exactly.value, r.at_least.value});
    }
    const std::string svg = svg_for(365, 2, points, {{23.0, "23", true, 0.5}, {24.0, "24", false, 0.5}});
    const rendered picture = render(svg);
    ASSERT_EQ(picture.width, curve_frame.width) << "rendered by " << RSVG_CONVERT;
    ASSERT_EQ(picture.height, curve_frame.height);

    const picture_frame& f = curve_frame;
    const auto x_of = [&](double k) { return f.left + (k - 1.0) / 99.0 * (f.right - f.left); };
    const auto y_of = [&](double p) { return f.bottom - p * (f.bottom - f.top); };
    int exactly_shown = 0;
    int exactly_checked = 0;
    for (const curve_point& p : points) {
        if (static_cast<int>(p.draws) % 3 != 0) continue;
        SCOPED_TRACE("K " + std::to_string(p.draws));
        const double x = x_of(p.draws);
        ++exactly_checked;
        exactly_shown += picture.near(x, y_of(p.exactly), exactly_colour, 3) ? 1 : 0;
        EXPECT_TRUE(picture.near(x, y_of(p.at_least), at_least_colour, 3));
        EXPECT_FALSE(picture.near(x, y_of(p.at_least) + 30.0, at_least_colour)) << "a line, not an area";
    }
    EXPECT_GT(exactly_shown, exactly_checked * 2 / 3) << "dashed over the other";
    int half_line = 0;  // dashed: grey along most of P = 1/2
    for (double x = f.left + 80.0; x < f.right - 10.0; x += 10.0) half_line += picture.near(x, y_of(0.5), "#808080", 1);
    EXPECT_GT(half_line, 30);
    EXPECT_GT(picture.count(exactly_colour), 300);
    EXPECT_LT(picture.count(exactly_colour), 5000);
    // the marks: rings on the curves at 1/2, K written in their colours
    EXPECT_TRUE(picture.near(x_of(23.0) - 5.0, y_of(0.5), at_least_colour, 1));
    EXPECT_TRUE(picture.near(x_of(24.0) + 5.0, y_of(0.5), exactly_colour, 1));
    const std::vector<placed_text> marks = texts_of(svg, "mark");
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].text, "K = 23");
    EXPECT_EQ(marks[1].text, "K = 24");
    EXPECT_NE(svg.find("N = 365, Z = 2"), std::string::npos);
}

// Where the probabilities span orders of magnitude (a 64-bit hash's chance
// of a collision, from 2.4e-18 at 10 draws to 1 - 2e-5 at 2e10), and K does:
// both axes logarithmic, ticks at powers of ten written 10⁹, the curve
// where its logarithm puts it, N written 2⁶⁴; labels that never overlap,
// on every axis this draws (K near 2^31 in steps of 2000 among them).
TEST(curve_picture, draws_logarithmic_axes_where_the_values_span_orders_of_magnitude) {
    std::vector<curve_point> points;
    for (double k = 10.0; k <= 2e10; k *= 1.25) {
        const exact_result r = exact_probabilities(power_of_two(64), whole_number(static_cast<std::int64_t>(k)), 2);
        points.push_back({std::floor(k), r.exactly.value, r.at_least.value});
    }
    const std::string svg = svg_for(power_of_two(64), 2, points);
    EXPECT_NE(svg.find("N = 2⁶⁴, Z = 2"), std::string::npos);
    EXPECT_NE(svg.find("(scala logaritmica)"), std::string::npos);
    const std::vector<placed_text> k_ticks = texts_of(svg, "tick-k");
    ASSERT_FALSE(k_ticks.empty());
    EXPECT_EQ(k_ticks.front().text, "10");
    EXPECT_NE(svg.find(">10⁹<"), std::string::npos);
    const std::vector<placed_text> p_ticks = texts_of(svg, "tick-p");
    EXPECT_EQ(p_ticks.front().text, "1");
    EXPECT_EQ(p_ticks.back().text, "10⁻¹⁸");  // 45/2^64 at 10 draws: 2.4e-18
    // the curve at 10^6 draws, 2.7e-8, where the logarithmic axes put it
    const rendered picture = render(svg);
    const picture_frame& f = curve_frame;
    const double x = f.left + (6.0 - 1.0) / (std::log10(points.back().draws) - 1.0) * (f.right - f.left);
    const double low = std::floor(std::log10(points.front().at_least));
    const double y = f.bottom - (std::log10(2.7105e-8) - low) / (0.0 - low) * (f.bottom - f.top);
    EXPECT_TRUE(picture.near(x, y, at_least_colour, 3));

    // labels apart, a label about 7.5 pixels a character
    const auto apart = [](const std::vector<placed_text>& ticks) {
        for (std::size_t i = 1; i < ticks.size(); ++i) {
            const double gap = ticks[i].x - ticks[i - 1].x;
            const double half_widths =
                3.75 * static_cast<double>(label_length(ticks[i].text) + label_length(ticks[i - 1].text));
            if (gap < half_widths + 4.0) return false;
        }
        return true;
    };
    EXPECT_TRUE(apart(k_ticks));
    std::vector<curve_point> near_2_31;
    for (double k = 2147400000.0; k <= 2147483647.0; k += 2000.0) near_2_31.push_back({k, 0.5, 1.0});
    const std::vector<placed_text> long_ticks = texts_of(svg_for(-2147483647 - 1, 3, near_2_31), "tick-k");
    EXPECT_GE(long_ticks.size(), 3u);
    EXPECT_TRUE(apart(long_ticks)) << long_ticks.front().text;
    EXPECT_NE(svg_for(-2147483647 - 1, 3, near_2_31).find("N = 2³¹, Z = 3"), std::string::npos);
}

// The values as the title names them: N as its values (one value for 0 and
// -1), equal weights as their number of equal values, others by their
// number.
TEST(curve_picture, names_the_values_in_its_title) {
    EXPECT_EQ(values_title(draw_values(365)), "N = 365");
    EXPECT_EQ(values_title(draw_values(-2147483647 - 1)), "N = 2³¹");
    EXPECT_EQ(values_title(draw_values(0)), "N = 0");
    EXPECT_EQ(values_title(draw_values(-1)), "N = -1");
    EXPECT_EQ(values_title(draw_values(-5)), "N = 5");
    const auto values_of = [](std::vector<std::uint64_t> weights) {
        std::vector<fmpz> held(weights.size());
        std::vector<const fmpz*> weight;
        std::vector<std::uint64_t> count(weights.size(), 1);
        for (std::size_t i = 0; i < weights.size(); ++i) {
            fmpz_init_set_ui(&held[i], weights[i]);
            weight.push_back(&held[i]);
        }
        weighted_values v = weighted_values::from_weights(weight, count);
        for (fmpz& w : held) fmpz_clear(&w);
        return v;
    };
    const weighted_values equal = values_of(std::vector<std::uint64_t>(365, 7));
    EXPECT_EQ(values_title(draw_values(equal)), "N = 365");
    std::vector<std::uint64_t> days(366, 400);
    days.back() = 97;
    const weighted_values calendar = values_of(days);
    EXPECT_EQ(values_title(draw_values(calendar)), "366 valori con pesi");
}

// The SVG of points, for N = 10 and Z = 4.
std::string svg_of(const std::vector<curve_point>& points) { return svg_for(10, 4, points); }

// Points kept as they come: of a million, at most six a tenth of a pixel,
// the first and the last among them, K rising; and the picture of those
// kept of a hundred thousand is the picture of all of them.
TEST(curve_picture, keeps_of_a_million_points_what_the_picture_shows) {
    const auto point = [](std::int64_t k, std::int64_t last) {
        const double x = static_cast<double>(k);
        return curve_point{x, 0.5 + 0.45 * std::sin(x * 300.0 / static_cast<double>(last)) * std::cos(x / 17.0),
                           x / static_cast<double>(last)};
    };
    for (const std::int64_t last : {std::int64_t{1000000}, std::int64_t{100000}}) {
        SCOPED_TRACE(last);
        curve_sampler sampler(1.0, static_cast<double>(last));
        std::vector<curve_point> all;
        for (std::int64_t k = 1; k <= last; ++k) {
            sampler.add(point(k, last));
            if (last == 100000) all.push_back(point(k, last));
        }
        const std::vector<curve_point>& kept = sampler.points();
        EXPECT_LE(kept.size(), 6u * 6901u);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.front().draws, 1.0);
        EXPECT_EQ(kept.back().draws, static_cast<double>(last));
        for (std::size_t i = 1; i < kept.size(); ++i) ASSERT_LT(kept[i - 1].draws, kept[i].draws);
        if (all.empty()) continue;
        EXPECT_LT(kept.size(), all.size() / 2);
        const rendered from_kept = render(svg_of(kept));
        const rendered from_all = render(svg_of(all));
        ASSERT_EQ(from_kept.rgba.size(), from_all.rgba.size());
        ASSERT_FALSE(from_kept.rgba.empty());
        int differing = 0;
        for (std::size_t i = 0; i < from_kept.rgba.size(); i += 4) {
            for (std::size_t c = 0; c < 3; ++c) {
                if (std::abs(from_kept.rgba[i + c] - from_all.rgba[i + c]) > 40) {
                    ++differing;
                    break;
                }
            }
        }
        EXPECT_LT(differing, 200) << "of " << from_kept.rgba.size() / 4 << " pixels";
    }
}

// A curve of one point shows as a dot of its colour; a probability that is
// no number in [0, 1] is left out, the rest drawn.
TEST(curve_picture, draws_one_point_as_a_dot_and_leaves_out_what_is_no_probability) {
    const picture_frame& f = curve_frame;
    const double middle = (f.left + f.right) / 2.0;  // one K: one either side
    const rendered one = render(svg_of({{7, 0.2, 0.8}}));
    ASSERT_EQ(one.width, f.width);
    EXPECT_TRUE(one.near(middle, f.bottom - 0.2 * (f.bottom - f.top), exactly_colour));
    EXPECT_TRUE(one.near(middle, f.bottom - 0.8 * (f.bottom - f.top), at_least_colour));

    const std::string svg = svg_of({{1, 0.1, 0.2}, {2, std::nan(""), HUGE_VAL}, {3, 0.3, 0.4}});
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    const rendered rest = render(svg);
    EXPECT_TRUE(rest.near(f.right, f.bottom - 0.4 * (f.bottom - f.top), at_least_colour));
}

}  // namespace
}  // namespace frequenza
