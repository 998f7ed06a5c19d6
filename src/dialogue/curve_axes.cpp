/*
 * Turns values into pixels and picks the round values and labels that mark them along an axis. An
 * axis is set up from the range of its values, with its ends held as log10 when it is logarithmic;
 * the tick functions work from those same ends, and axis::at places a tick's value. K's ticks are
 * found by trying wider and wider steps until the labels fit their spacing. Nothing here keeps
 * state between calls.
 */
#include "dialogue/curve_axes.hpp"

#include <cmath>
#include <cstdio>

namespace frequenza {

namespace {

// n in superscript digits: "⁶⁴", "⁻¹²".
std::string superscript(long long n) {
    static const char* const digits[] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
    const std::string plain = std::to_string(n);
    std::string text;
    for (const char c : plain) text += c == '-' ? std::string("⁻") : std::string(digits[c - '0']);
    return text;
}

// "1", "10", "100", "1000", then "10⁴" and on; "10⁻¹²" below 1.
std::string power_of_ten_label(long long e) {
    if (e >= 0 && e <= 3) return std::to_string(static_cast<long long>(std::llround(std::pow(10.0, e))));
    return "10" + superscript(e);
}

// A tick's value on a linear axis of K as people read it: its digits up to
// seven of them, else m·10ⁿ with the decimals that tell ticks step apart
// (decimal comma, as the probabilities' labels).
std::string draws_label(double value, double step) {
    if (std::abs(value) < 1e7) return std::to_string(static_cast<long long>(std::llround(value)));
    const long long e = static_cast<long long>(std::floor(std::log10(std::abs(value))));
    const long long step_e = static_cast<long long>(std::floor(std::log10(step) + 1e-9));
    // Ticks 10000 apart near 2147450000 give e = 9 and step_e = 4, so five decimals: 2,14745·10⁹.
    const int decimals = static_cast<int>(std::max(0LL, e - step_e));
    char mantissa[64];
    std::snprintf(mantissa, sizeof mantissa, "%.*f", decimals, value / std::pow(10.0, static_cast<double>(e)));
    std::string text = mantissa;
    if (text.rfind("10", 0) == 0 && decimals == 0) return power_of_ten_label(e + 1);  // rounded up to ten
    for (char& c : text) c = c == '.' ? ',' : c;
    if (text == "1") return power_of_ten_label(e);
    return text + "·10" + superscript(e);
}

// Whether the labels fit their ticks' spacing in pixels.
bool labels_fit(const std::vector<tick>& ticks, double spacing, double char_width) {
    for (const tick& t : ticks) {
        if (static_cast<double>(label_length(t.label)) * char_width + 12.0 > spacing) return false;
    }
    return true;
}

}  // namespace

// The result is not clamped, so a value outside the axis lands outside the pixels; from may exceed
// to, which turns the axis round. On a logarithmic axis from 1 to 10000, low is 0 and high is 4,
// so 100 lands halfway.
double axis::at(double value) const {
    const double v = logarithmic ? std::log10(value) : value;
    return from + (v - low) / (high - low) * (to - from);
}

axis draws_axis(double first, double last, double from, double to) {
    axis a;
    a.from = from;
    a.to = to;
    // Equal ends would make at() divide by zero; a single K of 23 gets the ends 22 and 24 and
    // lands in the middle.
    if (first == last) {
        a.low = first - 1.0;
        a.high = last + 1.0;
    } else if (first >= 1.0 && last >= 10.0 * first && last >= 1000.0) {
        a.logarithmic = true;
        a.low = std::log10(first);
        a.high = std::log10(last);
    } else {
        a.low = first;
        a.high = last;
    }
    return a;
}

axis probability_axis(double smallest, double largest, double from, double to) {
    axis a;
    a.from = from;
    a.to = to;
    if (smallest > 0.0 && smallest < 1e-3 && smallest < 1e-3 * largest) {
        a.logarithmic = true;
        // A smallest of 2·10⁻¹⁹ has a log10 near -18.7, so the axis starts at -19.
        a.low = std::floor(std::log10(smallest));
        a.high = 0.0;
    }
    return a;
}

std::vector<tick> draws_ticks(const axis& a, double char_width) {
    const double length = std::abs(a.to - a.from);
    if (a.logarithmic) {
        for (const long long decades : {1LL, 2LL, 5LL, 10LL, 20LL, 50LL, 100LL, 200LL, 500LL}) {
            std::vector<tick> ticks;
            // The 1e-9 keeps a tick at an end that is a power of ten when its log10 is off by
            // rounding.
            for (long long e = static_cast<long long>(std::ceil(a.low - 1e-9)); static_cast<double>(e) <= a.high + 1e-9;
                 ++e) {
                if (e % decades == 0) ticks.push_back({std::pow(10.0, static_cast<double>(e)), power_of_ten_label(e)});
            }
            // With 30 decades on 600 pixels and 7.5 pixels a character, 10³⁰ needs 42 pixels:
            // steps of 1 and 2 decades give 20 and 40, so 5 decades, with 100, are taken.
            const double spacing = static_cast<double>(decades) / (a.high - a.low) * length;
            if (labels_fit(ticks, spacing, char_width) || decades == 500) return ticks;
        }
    }
    const double span = a.high - a.low;
    for (double magnitude = std::pow(10.0, std::floor(std::log10(span / 12.0))); magnitude < span * 10.0;
         magnitude *= 10.0) {
        for (const double factor : {1.0, 2.0, 5.0}) {
            // K counts whole draws, so no step goes below 1. From 1 to 100 the steps 1, 2 and 5
            // give more than 12 intervals; 10 gives 9.9, with ticks from 10 to 100.
            const double step = std::max(1.0, factor * magnitude);
            if (span / step > 12.0) continue;
            std::vector<tick> ticks;
            for (double v = std::ceil(a.low / step) * step; v <= a.high + 1e-9 * step; v += step) {
                ticks.push_back({v, draws_label(v, step)});
            }
            if (labels_fit(ticks, step / span * length, char_width)) return ticks;
        }
    }
    return {};
}

std::vector<tick> probability_ticks(const axis& a) {
    std::vector<tick> ticks;
    if (!a.logarithmic) {
        for (int tenths = 0; tenths <= 10; ++tenths) {
            std::string label;
            if (tenths % 2 == 0) label = tenths == 0 ? "0" : tenths == 10 ? "1" : "0," + std::to_string(tenths);
            ticks.push_back({tenths / 10.0, label});
        }
        return ticks;
    }
    // With low at -19 the ticks stand 3 decades apart, from 1 down to 10⁻¹⁸.
    const long long decades = static_cast<long long>(std::ceil((a.high - a.low) / 8.0));
    for (long long e = 0; static_cast<double>(e) >= a.low; e -= decades) {
        ticks.push_back({std::pow(10.0, static_cast<double>(e)), power_of_ten_label(e)});
    }
    return ticks;
}

std::size_t label_length(const std::string& label) {
    std::size_t count = 0;
    // Counts the bytes that do not continue a UTF-8 character: 10⁻¹² is nine bytes but five
    // characters.
    for (const char c : label) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

std::string values_text(const whole_number& m) {
    const std::uint64_t bits = m.bits();
    // 2^16 is the first power of two with 17 bits; smaller ones such as 1024 stay in decimal.
    if (bits >= 17 && m == power_of_two(bits - 1)) return "2" + superscript(static_cast<long long>(bits - 1));
    const std::string digits = m.text();
    if (digits.size() >= 7 && digits.find_first_not_of('0', 1) == std::string::npos && digits[0] == '1') {
        return "10" + superscript(static_cast<long long>(digits.size() - 1));
    }
    return digits;
}

}  // namespace frequenza
