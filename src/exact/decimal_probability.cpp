#include "exact/decimal_probability.hpp"

#include <flint/flint.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace frequenza {

namespace {

// How far the scale may pass the mantissa's digits (the head of the header).
constexpr std::uint64_t max_shortfall = std::uint64_t{1} << 56;
// An exponent's value is read up to this and no further: past it the
// probability is below 10^-(2^56) or above 1 whatever its digits.
constexpr std::uint64_t max_exponent = std::uint64_t{1} << 58;

// The console's blanks: 0x09..0x0D and 0x20.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// out = 10^power.
void power_of_ten(fmpz_t out, std::uint64_t power) {
    fmpz_set_ui(out, 10);
    fmpz_pow_ui(out, out, power);
}

// The decimal digits of x > 0.
std::uint64_t decimal_digits(const fmpz_t x) {
    char* text = fmpz_get_str(nullptr, 10, x);
    const std::uint64_t count = std::strlen(text);
    flint_free(text);
    return count;
}

// The sign of d - mantissa / 10^scale, mantissa > 0.
int compare_with(const decimal& d, const fmpz_t mantissa, std::uint64_t scale) {
    // d is in [10^e, 10^(e+1)), the other in [10^f, 10^(f+1)).
    const std::uint64_t count = decimal_digits(mantissa);
    const whole_number other_exponent =
        whole_number(static_cast<std::int64_t>(count) - 1) - whole_number::of_unsigned(scale);
    if (d.exponent != other_exponent) return d.exponent > other_exponent ? 1 : -1;
    // The same order: digits against mantissa, the shorter padded with zeros.
    fmpz_t left, right;
    fmpz_init(left);
    fmpz_init_set(right, mantissa);
    fmpz_set_str(left, d.digits.c_str(), 10);
    const std::uint64_t places = d.digits.size();
    fmpz_t power;
    fmpz_init(power);
    if (places < count) {
        power_of_ten(power, count - places);
        fmpz_mul(left, left, power);
    } else {
        power_of_ten(power, places - count);
        fmpz_mul(right, right, power);
    }
    const int sign = fmpz_cmp(left, right);
    fmpz_clear(left);
    fmpz_clear(right);
    fmpz_clear(power);
    return sign > 0 ? 1 : (sign < 0 ? -1 : 0);
}

}  // namespace

decimal_probability::decimal_probability() {
    fmpz_init_set_ui(mantissa_, 1);
    fmpz_init(complement_);
}

decimal_probability::~decimal_probability() {
    fmpz_clear(mantissa_);
    fmpz_clear(complement_);
}

probability_reading decimal_probability::read(std::string_view text) {
    std::size_t at = 0;
    const auto here = [&]() { return at < text.size() ? text[at] : '\0'; };
    const auto skip_blanks = [&]() {
        while (at < text.size() && is_blank(text[at])) ++at;
    };
    skip_blanks();
    const bool negative = here() == '-';
    if (here() == '-' || here() == '+') ++at;
    std::string digits;  // the mantissa's, leading zeros dropped
    std::uint64_t fraction_digits = 0;
    bool any_digit = false;
    bool point = false;
    for (; at < text.size() && (is_digit(text[at]) || (text[at] == '.' && !point)); ++at) {
        if (text[at] == '.') {
            point = true;
            continue;
        }
        any_digit = true;
        if (point) ++fraction_digits;
        if (!digits.empty() || text[at] != '0') digits += text[at];
    }
    if (!any_digit) return probability_reading::malformed;
    std::uint64_t exponent = 0;
    bool negative_exponent = false;
    bool well_formed = true;
    if (here() == 'e' || here() == 'E') {
        ++at;
        negative_exponent = here() == '-';
        if (here() == '-' || here() == '+') ++at;
        well_formed = is_digit(here());
        for (; at < text.size() && is_digit(text[at]); ++at) {
            exponent = std::min(max_exponent, exponent * 10 + static_cast<std::uint64_t>(text[at] - '0'));
        }
    }
    skip_blanks();
    well_formed = well_formed && at == text.size();
    if (!well_formed) return probability_reading::malformed;
    // P = digits / 10^scale, scale = fraction digits - exponent (each taken
    // up to 2^58, so the sum is no overflow); trailing zeros go into the
    // scale.
    std::int64_t scale = static_cast<std::int64_t>(std::min(fraction_digits, max_exponent)) +
                         (negative_exponent ? 1 : -1) * static_cast<std::int64_t>(exponent);
    while (!digits.empty() && digits.back() == '0' && scale > 0) {
        digits.pop_back();
        --scale;
    }
    // In (0, 1]: d digits below 10^scale, or 1 itself.
    const bool in_range = !negative && !digits.empty() && scale >= 0 &&
                          (digits == "1" || static_cast<std::uint64_t>(scale) >= digits.size());
    if (!in_range) return probability_reading::outside;
    fmpz_set_str(mantissa_, digits.c_str(), 10);
    digits_ = digits.size();
    scale_ = std::min(static_cast<std::uint64_t>(scale), digits_ + max_shortfall);
    // Above 1/2 only where 10^scale < 2 mantissa, so the scale is at most
    // the digits and 10^scale is as long as the text.
    above_half_ = false;
    if (scale_ <= digits_) {
        power_of_ten(complement_, scale_);
        fmpz_sub(complement_, complement_, mantissa_);
        above_half_ = fmpz_cmp(complement_, mantissa_) < 0;
    }
    return probability_reading::in_range;
}

void decimal_probability::enclose(arb_t out, bool complement, slong wp) const {
    real_ball power;
    arb_ui_pow_ui(power.v, 10, scale_, wp);
    arb_set_round_fmpz(out, scale_ <= digits_ && complement ? complement_ : mantissa_, wp);
    arb_div(out, out, power.v, wp);
    if (complement && scale_ > digits_) {  // P below 1/10: 1 - P keeps its bits
        arb_sub_ui(out, out, 1, wp);
        arb_neg(out, out);
    }
}

bool decimal_probability::above_half() const { return above_half_; }

int decimal_probability::compare(const fmpq_t x) const {
    // x >= 1/q >= 2^-bits(q), and P < 10^(digits - scale) < 2^(-3 (scale - digits)):
    // x is the greater past that scale.
    const std::uint64_t bits = fmpz_bits(fmpq_denref(x));
    if (scale_ > digits_ + bits / 3 + 2) return 1;
    fmpz_t power, left, right;
    fmpz_init(power);
    fmpz_init(left);
    fmpz_init(right);
    power_of_ten(power, scale_);
    fmpz_mul(left, fmpq_numref(x), power);  // x - P = (p 10^scale - mantissa q) / (q 10^scale)
    fmpz_mul(right, mantissa_, fmpq_denref(x));
    const int sign = fmpz_cmp(left, right);
    fmpz_clear(power);
    fmpz_clear(left);
    fmpz_clear(right);
    return sign > 0 ? 1 : (sign < 0 ? -1 : 0);
}

int decimal_probability::compare_text(const decimal& d, bool complement) const {
    if (!complement) return compare_with(d, mantissa_, scale_);
    // 1 - d against P: d against 1 - P, which is above 1/2 > d unless P is.
    if (!above_half_) return 1;
    if (fmpz_is_zero(complement_)) return -1;  // P = 1
    return -compare_with(d, complement_, scale_);
}

}  // namespace frequenza
