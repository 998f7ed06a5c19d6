#include "dialogue/curve_picture.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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

// The birthday problem's two curves, K from 1 to 100, as a renderer shows
// them: each curve's colour where its probabilities put it, the line
// P = 1/2, and the curves a line each, not a painted area.
TEST(curve_picture, draws_both_curves_where_their_probabilities_are) {
    std::vector<curve_point> points;
    for (std::int32_t k = 1; k <= 100; ++k) {
        const exact_result r = exact_probabilities(365, k, 2);
        points.push_back({k, r.exactly.value, r.at_least.value});
    }
    memory_sink sink;
    console_output out = make_console_output(sink.as_sink(), false);
    write_curve_picture(out, 365, 2, points);
    flush_output(out);
    const rendered picture = render(sink.data);
    ASSERT_EQ(picture.width, curve_frame.width) << "rendered by " << RSVG_CONVERT;
    ASSERT_EQ(picture.height, curve_frame.height);

    const picture_frame& f = curve_frame;
    const auto x_of = [&](double k) { return f.left + (k - 1.0) / 99.0 * (f.right - f.left); };
    const auto y_of = [&](double p) { return f.bottom - p * (f.bottom - f.top); };
    for (const curve_point& p : points) {
        if (static_cast<int>(p.draws) % 3 != 0) continue;
        SCOPED_TRACE("K " + std::to_string(p.draws));
        const double x = x_of(static_cast<double>(p.draws));
        // Where the curves cross each other, the one drawn last covers the other.
        const bool apart = std::abs(y_of(p.exactly) - y_of(p.at_least)) > 4.0;
        if (apart) {
            EXPECT_TRUE(picture.near(x, y_of(p.exactly), exactly_colour));
        }
        EXPECT_TRUE(picture.near(x, y_of(p.at_least), at_least_colour));
        EXPECT_FALSE(picture.near(x, y_of(p.at_least) + 30.0, at_least_colour)) << "a line, not an area";
    }
    int half_line = 0;  // dashed: grey along most of P = 1/2
    for (double x = f.left + 10.0; x < f.right - 80.0; x += 10.0) half_line += picture.near(x, y_of(0.5), "#808080", 1);
    EXPECT_GT(half_line, 30);
    EXPECT_GT(picture.count(exactly_colour), 300);
    EXPECT_LT(picture.count(exactly_colour), 5000);
}

// The SVG of points, for N = 10 and Z = 4.
std::string svg_of(const std::vector<curve_point>& points) {
    memory_sink sink;
    console_output out = make_console_output(sink.as_sink(), false);
    write_curve_picture(out, 10, 4, points);
    flush_output(out);
    return sink.data;
}

// Points kept as they come: of a million, at most six a tenth of a pixel,
// the first and the last among them, K rising; and the picture of those
// kept of a hundred thousand is the picture of all of them.
TEST(curve_picture, keeps_of_a_million_points_what_the_picture_shows) {
    const auto point = [](std::int64_t k, std::int64_t last) {
        const double x = static_cast<double>(k);
        return curve_point{k, 0.5 + 0.45 * std::sin(x * 300.0 / static_cast<double>(last)) * std::cos(x / 17.0),
                           x / static_cast<double>(last)};
    };
    for (const std::int64_t last : {std::int64_t{1000000}, std::int64_t{100000}}) {
        SCOPED_TRACE(last);
        curve_sampler sampler(1, last);
        std::vector<curve_point> all;
        for (std::int64_t k = 1; k <= last; ++k) {
            sampler.add(point(k, last));
            if (last == 100000) all.push_back(point(k, last));
        }
        const std::vector<curve_point>& kept = sampler.points();
        EXPECT_LE(kept.size(), 6u * 6901u);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.front().draws, 1);
        EXPECT_EQ(kept.back().draws, last);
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
