#include "exact/decimal_probability.hpp"

#include <gtest/gtest.h>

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
        EXPECT_EQ(p.compare(exact.v), 0);
        real_ball ball, complement;
        p.enclose(ball.v, false, 128);
        EXPECT_TRUE(arb_contains_fmpq(ball.v, exact.v));
        p.enclose(complement.v, true, 128);
        arb_add(complement.v, complement.v, ball.v, 128);
        EXPECT_TRUE(arb_contains_si(complement.v, 1));
        fmpq_set_si(half.v, 1, 2);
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
    EXPECT_LT(arf_cmp_2exp_si(arb_midref(ball.v), -3000000000000), 0);
}

}  // namespace
}  // namespace frequenza
