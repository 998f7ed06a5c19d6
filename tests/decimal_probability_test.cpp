/*
 * Checks how a probability typed as a decimal is read and then used. read() sorts a text into in
 * range, outside or malformed, and the value is queried only after an in-range reading. The
 * reference values are exact fractions, so compare() is held to the true sign, and the balls from
 * enclose() are judged by what they contain. The flag of enclose() picks the ball for P or the one
 * for 1 - P.
 */
#include "exact/decimal_probability.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "exact_rationals.hpp"

namespace frequenza {
namespace {

using testing::rational;

// Texts as typed: what each reads as, and its value as a fraction, which
// the enclosure must hold and the comparison must find equal.
TEST(decimal_probability, reads_a_decimal_in_0_to_1_exactly) {
    struct read_case {
        const char* text;
        probability_reading reading;
        const char* fraction;  // for those in range
    };
    // The range leaves out 0 and takes in 1: "1.000" and "10e-1" are accepted, "0.000" is outside.
    // 1.0000000000000000001 is outside too, though its excess of 10^-19 would vanish if it were
    // rounded to a double.
    const read_case cases[] = {
        {"0.5", probability_reading::in_range, "1/2"},
        {".25", probability_reading::in_range, "1/4"},
        {"5E-1", probability_reading::in_range, "1/2"},
        {"+1", probability_reading::in_range, "1"},
        {"1.000", probability_reading::in_range, "1"},
        {"10e-1", probability_reading::in_range, "1"},
        {"0.000123e+2", probability_reading::in_range, "123/10000"},
        {" \t1e-6\n", probability_reading::in_range, "1/1000000"},
        {"007.5e-1", probability_reading::in_range, "3/4"},
        {"0.1234567890123456789012345", probability_reading::in_range,
         "1234567890123456789012345/10000000000000000000000000"},
        {"0", probability_reading::outside, ""},
        {"0.000", probability_reading::outside, ""},
        {"-0.5", probability_reading::outside, ""},
        {"1.5", probability_reading::outside, ""},
        {"1.0000000000000000001", probability_reading::outside, ""},
        {"1e1", probability_reading::outside, ""},
        {"", probability_reading::malformed, ""},
        {".", probability_reading::malformed, ""},
        {"abc", probability_reading::malformed, ""},
        {"1e", probability_reading::malformed, ""},
        {"1e+", probability_reading::malformed, ""},
        {"0.5 x", probability_reading::malformed, ""},
        {"0x1p-1", probability_reading::malformed, ""},
        {"0,5", probability_reading::malformed, ""},
        {"1/2", probability_reading::malformed, ""},
        {"--0.5", probability_reading::malformed, ""},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.text);
        decimal_probability p;
        EXPECT_EQ(p.read(c.text), c.reading);
        if (c.reading != probability_reading::in_range) continue;
        rational exact, half;
        ASSERT_EQ(fmpq_set_str(exact.v, c.fraction, 10), 0);
        // Zero demands exact equality, not closeness: 0.000123e+2 has to equal 123/10000 itself.
        EXPECT_EQ(p.compare(exact.v), 0);
        real_ball ball, complement;
        p.enclose(ball.v, false, 128);
        EXPECT_TRUE(arb_contains_fmpq(ball.v, exact.v));
        p.enclose(complement.v, true, 128);
        // The ball for 1 - P is checked through its sum with the ball for P. If each holds its
        // value the sum holds 1, since the rounding of the addition goes into the radius.
        arb_add(complement.v, complement.v, ball.v, 128);
        EXPECT_TRUE(arb_contains_si(complement.v, 1));
        fmpq_set_si(half.v, 1, 2);
        // The comparison is strict, so "0.5" and "5E-1" expect false.
        EXPECT_EQ(p.above_half(), fmpq_cmp(exact.v, half.v) > 0);
    }
}

// Comparisons with rationals either side, and with P far below any of
// them: 5e-1000000000000 is never written out.
TEST(decimal_probability, compares_with_rationals) {
    struct compare_case {
        const char* text;
        const char* fraction;
        int sign;  // of fraction - P
    };
    // The third row needs more than double precision: the text falls short of 1/3 by less than
    // 10^-18, so fraction - P is positive and the sign is 1.
    const compare_case cases[] = {
        {"0.5", "1/3", -1},
        {"0.5", "2/3", 1},
        {"0.3333333333333333333", "1/3", 1},
        {"1", "999999/1000000", -1},
        {"1e-6", "1/1000001", -1},
        {"5e-1000000000000", "1/340282366920938463463374607431768211456", 1},
        {"5e-1000000000000", "1", 1},
    };
    for (const compare_case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.fraction);
        decimal_probability p;
        ASSERT_EQ(p.read(c.text), probability_reading::in_range);
        rational x;
        ASSERT_EQ(fmpq_set_str(x.v, c.fraction, 10), 0);
        EXPECT_EQ(p.compare(x.v), c.sign);
    }
    decimal_probability tiny;
    ASSERT_EQ(tiny.read("5e-1000000000000"), probability_reading::in_range);
    EXPECT_FALSE(tiny.above_half());
    real_ball ball;
    tiny.enclose(ball.v, false, 64);
    EXPECT_TRUE(arb_is_positive(ball.v));
    // log2(10) is about 3.32, so P is near 2^-3320000000000 and its midpoint must lie below
    // 2^-3000000000000.
    EXPECT_LT(arf_cmp_2exp_si(arb_midref(ball.v), -3000000000000), 0);
}

// 1 - P made from P's digits keeps its own bits however near 1 P is (1 -
// 10^-400 at 128 bits is 10^-400 to 120 bits and more, not 0 +- 2^-128);
// an exponent of 100,000 digits is read at once and P enclosed at once,
// below every probability that is not 0 (2^-(31 (2^31 - 1)) and above); a
// NUL byte ends no decimal.
TEST(decimal_probability, keeps_the_bits_of_1_minus_p_and_reads_any_exponent) {
    decimal_probability near_one;
    ASSERT_EQ(near_one.read("0." + std::string(400, '9')), probability_reading::in_range);
    EXPECT_TRUE(near_one.above_half());
    real_ball complement;
    near_one.enclose(complement.v, true, 128);
    rational tiny;
    // Sets 1/10^400 part by part. It is already in lowest terms with a positive denominator, as
    // fmpq functions require, so it needs no canonicalising.
    fmpz_set_ui(fmpq_denref(tiny.v), 10);
    fmpz_pow_ui(fmpq_denref(tiny.v), fmpq_denref(tiny.v), 400);
    fmpz_one(fmpq_numref(tiny.v));
    EXPECT_TRUE(arb_contains_fmpq(complement.v, tiny.v));
    // Positive is said of the whole ball, radius included; a ball that contained 10^-400 but
    // reached down to 0 would fail.
    EXPECT_TRUE(arb_is_positive(complement.v));
    EXPECT_GE(arb_rel_accuracy_bits(complement.v), 120);

    decimal_probability long_exponent;
    ASSERT_EQ(long_exponent.read("1e-" + std::string(100000, '1')), probability_reading::in_range);
    EXPECT_FALSE(long_exponent.above_half());
    real_ball ball;
    long_exponent.enclose(ball.v, false, 64);
    EXPECT_TRUE(arb_is_positive(ball.v));
    // The mag_t is an upper bound for every point of the ball, so one comparison covers them all.
    // It is cleared by hand, and EXPECT_LT, unlike an ASSERT, always goes on to that call.
    mag_t upper;
    mag_init(upper);
    arb_get_mag(upper, ball.v);
    EXPECT_LT(mag_cmp_2exp_si(upper, -31 * 2147483647LL), 0);
    mag_clear(upper);
    rational half;
    fmpq_set_si(half.v, 1, 2);
    EXPECT_EQ(long_exponent.compare(half.v), 1);
    // The same object is read into again. A huge positive exponent puts the value above 1, which
    // is outside and not malformed.
    EXPECT_EQ(long_exponent.read("1e+" + std::string(100000, '1')), probability_reading::outside);

    decimal_probability nul;
    // The lengths are given because a view made from the literal alone would stop at the NUL: 8
    // covers "0.5", the NUL and "junk", 4 only the first two.
    EXPECT_EQ(nul.read(std::string_view("0.5\0junk", 8)), probability_reading::malformed);
    EXPECT_EQ(nul.read(std::string_view("0.5\0", 4)), probability_reading::malformed);
}

}  // namespace
}  // namespace frequenza
