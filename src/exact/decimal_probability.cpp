#include "exact/decimal_probability.hpp"

#include <string>

namespace frequenza {

namespace {

// The console's blanks: 0x09..0x0D and 0x20.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

decimal_probability::decimal_probability() {
    fmpz_init_set_ui(mantissa_, 1);
    fmpz_init(scale_);
}

decimal_probability::~decimal_probability() {
    fmpz_clear(mantissa_);
    fmpz_clear(scale_);
}

probability_reading decimal_probability::read(const char* text) {
    const char* at = text;
    while (is_blank(*at)) ++at;
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    std::string digits;  // the mantissa's, leading zeros dropped
    std::uint64_t fraction_digits = 0;
    bool any_digit = false;
    bool point = false;
    for (; is_digit(*at) || (*at == '.' && !point); ++at) {
        if (*at == '.') {
            point = true;
            continue;
        }
        any_digit = true;
        if (point) ++fraction_digits;
        if (!digits.empty() || *at != '0') digits += *at;
    }
    if (!any_digit) return probability_reading::malformed;
    fmpz_t exponent, scale;
    fmpz_init(exponent);
    fmpz_init(scale);
    bool well_formed = true;
    if (*at == 'e' || *at == 'E') {
        ++at;
        const bool negative_exponent = *at == '-';
        if (*at == '-' || *at == '+') ++at;
        well_formed = is_digit(*at);
        for (; is_digit(*at); ++at) {
            fmpz_mul_ui(exponent, exponent, 10);
            fmpz_add_ui(exponent, exponent, static_cast<ulong>(*at - '0'));
        }
        if (negative_exponent) fmpz_neg(exponent, exponent);
    }
    while (is_blank(*at)) ++at;
    well_formed = well_formed && *at == '\0';
    // P = digits / 10^scale, scale = fraction digits - exponent; trailing
    // zeros go into the scale.
    fmpz_set_ui(scale, 0);
    fmpz_add_ui(scale, scale, static_cast<ulong>(fraction_digits));  // below 2^32: an argument's length
    fmpz_sub(scale, scale, exponent);
    while (!digits.empty() && digits.back() == '0' && fmpz_sgn(scale) > 0) {
        digits.pop_back();
        fmpz_sub_ui(scale, scale, 1);
    }
    // In (0, 1]: d digits below 10^scale, or 1 itself.
    bool in_range = false;
    if (!negative && !digits.empty() && fmpz_sgn(scale) >= 0) {
        in_range = digits == "1" || fmpz_cmp_ui(scale, static_cast<ulong>(digits.size())) >= 0;
    }
    in_range = in_range && well_formed;
    if (in_range) {
        fmpz_set_str(mantissa_, digits.c_str(), 10);
        fmpz_swap(scale_, scale);
        digits_ = digits.size();
    }
    fmpz_clear(exponent);
    fmpz_clear(scale);
    if (!well_formed) return probability_reading::malformed;
    return in_range ? probability_reading::in_range : probability_reading::outside;
}

bool decimal_probability::power_of_ten(fmpz_t out, slong max_scale) const {
    if (fmpz_cmp_si(scale_, max_scale) > 0) return false;
    fmpz_set_ui(out, 10);
    fmpz_pow_ui(out, out, fmpz_get_ui(scale_));
    return true;
}

void decimal_probability::enclose(arb_t out, bool complement, slong wp) const {
    real_ball power;
    arb_set_ui(power.v, 10);
    arb_pow_fmpz(power.v, power.v, scale_, wp);
    arb_set_round_fmpz(out, mantissa_, wp);
    arb_div(out, out, power.v, wp);
    if (complement) {
        arb_sub_ui(out, out, 1, wp);
        arb_neg(out, out);
    }
}

bool decimal_probability::above_half() const {
    // P < 10^(digits - scale): not above 1/2 where the scale passes the digits.
    fmpz_t power, twice;
    fmpz_init(power);
    fmpz_init(twice);
    bool above = false;
    if (power_of_ten(power, static_cast<slong>(digits_))) {
        fmpz_mul_2exp(twice, mantissa_, 1);
        above = fmpz_cmp(twice, power) > 0;
    }
    fmpz_clear(power);
    fmpz_clear(twice);
    return above;
}

int decimal_probability::compare(const fmpq_t x) const {
    // x >= 1/q >= 2^-bits(q), and P < 10^(digits - scale) < 2^(-3 (scale - digits)):
    // x is the greater past that scale.
    const slong bits = static_cast<slong>(fmpz_bits(fmpq_denref(x)));
    const slong max_scale = static_cast<slong>(digits_) + bits / 3 + 2;
    fmpz_t power, left, right;
    fmpz_init(power);
    int sign = 1;
    if (power_of_ten(power, max_scale)) {
        fmpz_init(left);
        fmpz_init(right);
        fmpz_mul(left, fmpq_numref(x), power);  // x - P = (p 10^scale - mantissa q) / (q 10^scale)
        fmpz_mul(right, mantissa_, fmpq_denref(x));
        sign = fmpz_cmp(left, right);
        sign = sign > 0 ? 1 : (sign < 0 ? -1 : 0);
        fmpz_clear(left);
        fmpz_clear(right);
    }
    fmpz_clear(power);
    return sign;
}

}  // namespace frequenza
