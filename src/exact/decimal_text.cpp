/*
 * Turns enclosed or exact positive values into correctly rounded decimal digits, writes those
 * digits as text, and reads such text back. Both rounding routes, from a ball and from a rational,
 * share one search: guess the decimal exponent from a logarithm, scale the value to an integer of
 * the wanted length, and move the exponent if the length is off. Probabilities are rounded
 * directly first, and the complement is rounded when the result passes 0.99. An empty optional
 * means the digits were not decided, and it travels up through the callers; the bounds text
 * replaces it with 0 or 1.
 */
#include "exact/decimal_text.hpp"

#include <algorithm>

#include <flint/fmpq.h>
#include <flint/fmpz.h>

namespace frequenza {

namespace {

// fmpz owned for a scope.
struct integer {
    fmpz_t v;
    integer() { fmpz_init(v); }
    ~integer() { fmpz_clear(v); }
    // A large fmpz owns heap memory, so a copied struct would clear the same memory twice.
    integer(const integer&) = delete;
    integer& operator=(const integer&) = delete;
};

// The integer a rounds to: floor(a + 1/2), floor(a) or ceil(a).
void round_to_integer(fmpz_t out, const arf_t a, rounding mode) {
    arf_t b;
    arf_init(b);
    arf_set(b, a);
    if (mode == rounding::nearest) {
        arf_t half;
        arf_init(half);
        arf_set_si_2exp_si(half, 1, -1);
        // The sum is exact, so a tie is still a tie when floored: 12.5 becomes 13 and goes up. A
        // rounded sum could move a value across the boundary.
        arf_add(b, b, half, ARF_PREC_EXACT, ARF_RND_DOWN);
        arf_clear(half);
    }
    arf_get_fmpz(out, b, mode == rounding::up ? ARF_RND_CEIL : ARF_RND_FLOOR);
    arf_clear(b);
}

// x's count digits and exponent, from an exponent guess: digits_at(power,
// low, high) gives the integers that x 10^power rounds to at the two ends of
// what is known of x, and whether they decide (a ball's ends may round
// apart). wp is the precision of x's logarithm.
template <typename DigitsAt>
std::optional<decimal> find_digits(const arb_t x, rounding mode, int count, slong wp, DigitsAt digits_at) {
    real_ball log10_x;
    // The exponent's own bits too: 10^-(10^37) has 123 before the point.
    const slong exponent_bits = arf_is_finite(arb_midref(x)) ? fmpz_bits(ARF_EXPREF(arb_midref(x))) : 0;
    const slong log_wp = std::max<slong>(wp, 200) + exponent_bits;
    arb_log_base_ui(log10_x.v, x, 10, log_wp);
    integer power, low, high, lower_limit, upper_limit;
    whole_number exponent;
    // This is a guess from the ball's middle: near a power of ten, or in a wide ball, the end
    // being rounded may have another exponent. The loop below corrects it.
    arf_get_fmpz(exponent.get(), arb_midref(log10_x.v), ARF_RND_FLOOR);
    fmpz_set_ui(lower_limit.v, 10);
    fmpz_pow_ui(lower_limit.v, lower_limit.v, static_cast<ulong>(count - 1));
    fmpz_mul_ui(upper_limit.v, lower_limit.v, 10);
    // Each miss moves the exponent by one place. If the third try does not fit either, as when a
    // wide ball's end lies orders of magnitude from its middle, there is no result.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The power puts count digits before the point: for x = 0.00123 and count = 17 the
        // exponent is -3, the power 16 + 3 = 19, and x 10^19 = 12300000000000000 has 17 digits.
        fmpz_sub_ui(power.v, exponent.get(), static_cast<ulong>(count - 1));
        fmpz_neg(power.v, power.v);
        digits_at(power.v, low.v, high.v);
        fmpz* digits = mode == rounding::up ? high.v : low.v;
        // Ends that round apart mean a rounding boundary lies inside the ball, so neither integer
        // is proven. For down and up a single end is enough, and the other is ignored.
        if (mode == rounding::nearest && !fmpz_equal(low.v, high.v)) return std::nullopt;
        if (fmpz_cmp(digits, lower_limit.v) < 0) {
            exponent -= 1;
            continue;
        }
        if (fmpz_cmp(digits, upper_limit.v) > 0) {
            exponent += 1;
            continue;
        }
        // With count = 2, 0.996 scales to 99.6 and rounds to 100, three digits; it becomes 10 with
        // the exponent raised from -1 to 0. An exact power of ten guessed one too low ends here
        // too, with the same right result.
        if (fmpz_equal(digits, upper_limit.v)) {  // rounded up to the next power of ten
            fmpz_set(digits, lower_limit.v);
            exponent += 1;
        }
        char* text = fmpz_get_str(nullptr, 10, digits);
        decimal d{text, exponent};
        flint_free(text);
        return d;
    }
    return std::nullopt;
}

}  // namespace

std::optional<decimal> round_exact(const fmpq_t x, int count) {
    real_ball ball;
    arb_set_fmpq(ball.v, x, 128);
    return find_digits(ball.v, rounding::nearest, count, 128, [&](const fmpz_t power, fmpz_t low, fmpz_t high) {
        // floor(x 10^power + 1/2) = floor((2 p 10^power + q) / 2q) for x = p/q,
        // and floor((2p + q 10^-power) / (2q 10^-power)) for a negative power
        integer scale, twice_q;
        // low is scratch space for |power| until the numerator takes its place; |power| must fit
        // an unsigned word.
        fmpz_abs(low, power);
        fmpz_set_ui(scale.v, 10);
        fmpz_pow_ui(scale.v, scale.v, fmpz_get_ui(low));
        if (fmpz_sgn(power) >= 0) {
            fmpz_mul(low, fmpq_numref(x), scale.v);
            fmpz_mul_2exp(low, low, 1);
            fmpz_add(low, low, fmpq_denref(x));
            fmpz_mul_2exp(twice_q.v, fmpq_denref(x), 1);
        } else {
            // twice_q holds q 10^-power at first, since that is the half to be added to the
            // numerator, and is doubled only afterwards. For x = 125 and power -1: (250 + 10) / 20
            // = 13.
            fmpz_mul(twice_q.v, fmpq_denref(x), scale.v);
            fmpz_mul_2exp(low, fmpq_numref(x), 1);
            fmpz_add(low, low, twice_q.v);
            fmpz_mul_2exp(twice_q.v, twice_q.v, 1);
        }
        fmpz_fdiv_q(low, low, twice_q.v);
        // Equal ends tell find_digits that an exact value is always decided, ties included.
        fmpz_set(high, low);
    });
}

std::optional<decimal> round_decimal(const arb_t x, rounding mode, int count) {
    // A ball that reaches zero or below has no leading digit to find, and its logarithm would not
    // be finite.
    if (!arb_is_finite(x) || !arb_is_positive(x)) return std::nullopt;
    // An exact ball's accuracy reads as the largest slong: it holds its own
    // bits, and x 10^power is exact with those of 10^power (under 4 a digit)
    // on top.
    const bool exact = arb_is_exact(x);
    const slong wp = (exact ? arb_bits(x) : std::min<slong>(arb_rel_accuracy_bits(x), slong{1} << 20)) + 96;
    return find_digits(x, mode, count, wp, [&](const fmpz_t power, fmpz_t low, fmpz_t high) {
        const slong power_bits = fmpz_cmp_si(power, slong{1} << 20) > 0 ? slong{1} << 22
                                 : fmpz_sgn(power) > 0                  ? 4 * fmpz_get_si(power)
                                                                        : 0;
        // 10^power's own squarings lose the bits of power.
        const slong y_wp = (exact ? wp + power_bits : wp) + static_cast<slong>(fmpz_bits(power));
        // y = x 10^power, its ends rounded
        real_ball scale, y;
        arb_set_ui(scale.v, 10);
        arb_pow_fmpz(scale.v, scale.v, power, y_wp);
        arb_mul(y.v, x, scale.v, y_wp);
        arf_t end;
        arf_init(end);
        // The bounds are taken outwards, so the two integers still cover the true value after the
        // rounding errors of the product. In nearest mode a scaled ball [12.4, 12.6] gives 12 and
        // 13, which find_digits refuses.
        arb_get_lbound_arf(end, y.v, y_wp);
        round_to_integer(low, end, mode == rounding::up ? rounding::up : mode);
        arb_get_ubound_arf(end, y.v, y_wp);
        round_to_integer(high, end, mode == rounding::down ? rounding::down : mode);
        arf_clear(end);
    });
}

std::string decimal_text(const decimal& d) {
    const whole_number& e = d.exponent;
    // The point is followed by -e - 1 zeros: e = -3 with digits 123 gives 0.00123.
    if (e >= -5 && e < 0) {
        return "0." + std::string(static_cast<std::size_t>(-e.to_int32() - 1), '0') + d.digits;
    }
    std::string exponent = (e.sign() < 0 ? whole_number(0) - e : e).text();
    if (exponent.size() < 2) exponent.insert(0, "0");
    return d.digits.substr(0, 1) + "." + d.digits.substr(1) + (e.sign() < 0 ? "e-" : "e+") + exponent;
}

std::string count_text(const decimal& d) {
    const whole_number& e = d.exponent;
    // Past this test 0 <= e < the number of digits, so the conversion to int32 below fits and the
    // point falls within the digits or right at their end.
    if (e.sign() < 0 || e >= whole_number(static_cast<std::int64_t>(d.digits.size()))) return decimal_text(d);
    const std::size_t whole = static_cast<std::size_t>(e.to_int32()) + 1;
    if (whole == d.digits.size()) return d.digits;
    return d.digits.substr(0, whole) + "." + d.digits.substr(whole);
}

namespace {

// Whether d <= 0.99.
bool at_most_0_99(const decimal& d) {
    // Strings of equal length compare as numbers do, so 99 is padded to d's length; d needs at
    // least two digits for that.
    return d.exponent < -1 || (d.exponent == -1 && d.digits <= "99" + std::string(d.digits.size() - 2, '0'));
}

// The digits of a probability from those of its direct side: those up to
// 0.99, else its complement's, from complement().
template <typename Complement>
std::optional<probability_digits> in_form(const std::optional<decimal>& direct, Complement complement) {
    // The choice rests on the rounded digits: 0.990000000000000001 rounds to 0.99 at 17 digits and
    // stays direct. The complement is computed only when needed, and undecided direct digits end
    // the matter without trying it.
    if (!direct) return std::nullopt;
    if (at_most_0_99(*direct)) return probability_digits{*direct, false};
    const std::optional<decimal> digits = complement();
    if (!digits) return std::nullopt;
    return probability_digits{*digits, true};
}

}  // namespace

std::optional<probability_digits> round_probability(const arb_t hit, const arb_t miss, int count) {
    return in_form(round_decimal(hit, rounding::nearest, count),
                   [&] { return round_decimal(miss, rounding::nearest, count); });
}

std::optional<probability_digits> round_exact_probability(const fmpq_t hit, int count) {
    return in_form(round_exact(hit, count), [&] {
        fmpq_t miss;
        fmpq_init(miss);
        fmpq_one(miss);
        // The subtraction is exact, so a hit next to 1 loses none of its complement's digits.
        fmpq_sub(miss, miss, hit);
        const std::optional<decimal> digits = round_exact(miss, count);
        fmpq_clear(miss);
        return digits;
    });
}

std::string probability_digits_text(const probability_digits& digits) {
    return (digits.complement ? "1 - " : "") + decimal_text(digits.d);
}

std::optional<probability_digits> digits_of_text(const std::string& text) {
    probability_digits digits;
    std::string rest = text;
    for (const char* prefix : {"1 - ", "1-"}) {
        if (rest.rfind(prefix, 0) == 0) {
            digits.complement = true;
            rest = rest.substr(std::string(prefix).size());
            break;
        }
    }
    const std::size_t e = rest.find('e');
    const std::string mantissa = rest.substr(0, e);
    // One digit and then the point is required, which turns away "0", "1", bounds and counts such
    // as 24.6.
    if (mantissa.size() < 3 || mantissa[1] != '.') return std::nullopt;
    if (e == std::string::npos) {  // 0.000ddd: the exponent from the zeros
        if (mantissa[0] != '0') return std::nullopt;
        const std::size_t first = mantissa.find_first_not_of('0', 2);
        if (first == std::string::npos) return std::nullopt;
        // In 0.00123 the first nonzero digit is at index 4, so the exponent is -(4 - 1) = -3,
        // undoing decimal_text's zeros.
        digits.d.exponent = -static_cast<std::int64_t>(first - 1);
        digits.d.digits = mantissa.substr(first);
        return digits;
    }
    digits.d.digits = mantissa.substr(0, 1) + mantissa.substr(2);
    // A plus sign is skipped here, while a minus stays for fmpz_set_str to read.
    const std::string exponent = rest.substr(e + 1 + (rest.compare(e + 1, 1, "+") == 0 ? 1 : 0));
    if (fmpz_set_str(digits.d.exponent.get(), exponent.c_str(), 10) != 0) return std::nullopt;
    return digits;
}

std::optional<std::string> probability_text(const arb_t hit, const arb_t miss, int count) {
    const std::optional<probability_digits> digits = round_probability(hit, miss, count);
    if (!digits) return std::nullopt;
    return probability_digits_text(*digits);
}

std::optional<std::string> exact_probability_text(const fmpq_t hit, int count) {
    // Zero has no leading digit, and neither has the complement of one, so both are answered
    // before any rounding.
    if (fmpq_is_zero(hit)) return "0";
    if (fmpq_is_one(hit)) return "1";
    const std::optional<probability_digits> digits = round_exact_probability(hit, count);
    if (!digits) return std::nullopt;
    return probability_digits_text(*digits);
}

std::string probability_bounds(const arb_t hit, const arb_t miss) {
    const bool complement_form = arf_cmp_d(arb_midref(hit), 0.99) > 0;
    // Where no digits are found, the fallback is the widest end, 0 below and 1 above, so the
    // bounds still hold.
    const auto text_of = [](const arb_t x, rounding mode) {
        const std::optional<decimal> d = round_decimal(x, mode);
        return d ? decimal_text(*d) : std::string(mode == rounding::down ? "0" : "1");
    };
    if (!complement_form) return "tra " + text_of(hit, rounding::down) + " e " + text_of(hit, rounding::up);
    // The ends swap: the largest miss gives the smallest hit, so a miss in [0.001, 0.002] gives 1
    // - 0.002 to 1 - 0.001.
    return "tra 1 - " + text_of(miss, rounding::up) + " e 1 - " + text_of(miss, rounding::down);
}

std::string command_line_form(const std::string& text) {
    std::string word;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.compare(at, 3, " - ") == 0) {
            word += '-';
            // With the loop's own step this passes all three characters of " - ".
            at += 2;
        } else {
            word += text[at];
        }
    }
    if (word.rfind("tra ", 0) != 0) return word;
    // The spaces keep this from matching the e of an exponent such as 1.5e-07.
    const std::size_t between = word.find(" e ");
    return "[" + word.substr(4, between - 4) + "," + word.substr(between + 3) + "]";
}

}  // namespace frequenza
