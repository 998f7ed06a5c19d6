#include "exact/decimal_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace frequenza {
namespace {

// A ball from Arb's text, midpoint and radius.
void set_ball(arb_t x, const char* text) { ASSERT_EQ(arb_set_str(x, text, 512), 0) << text; }

TEST(decimal_text, rounds_a_narrow_ball_half_up_to_17_digits) {
    struct text_case {
        const char* hit;
        const char* text;
    };
    const text_case cases[] = {
        {"0.507297234323985407 +/- 1e-30", "0.50729723432398541"},
        {"0.507297234323985404 +/- 1e-30", "0.50729723432398540"},
        {"0.000012345678901234565 +/- 1e-40", "0.000012345678901234565"},  // 1e-5 and above: fixed
        {"0.0000099999999999999994 +/- 1e-40", "9.9999999999999994e-06"},
        {"0.099999999999999999996 +/- 1e-40", "0.10000000000000000"},  // up to the next power of ten
        {"0.75 +/- 1e-40", "0.75000000000000000"},
        {"6.5e-199201 +/- 1e-199240", "6.5000000000000000e-199201"},
        {"0.99 +/- 1e-40", "0.99000000000000000"},  // 0.99 itself is not yet 1 - c
        {"0.75", "0.75000000000000000"},            // an exact ball
    };
    for (const text_case& c : cases) {
        real_ball hit, miss;
        set_ball(hit.v, c.hit);
        arb_sub_ui(miss.v, hit.v, 1, 512);
        arb_neg(miss.v, miss.v);
        EXPECT_EQ(probability_text(hit.v, miss.v).value_or("undecided"), c.text) << c.hit;
    }
}

TEST(decimal_text, writes_a_probability_above_0_99_as_1_minus_its_complement) {
    real_ball hit, miss;
    set_ball(miss.v, "3e-40 +/- 1e-80");
    arb_sub_ui(hit.v, miss.v, 1, 4096);
    arb_neg(hit.v, hit.v);
    EXPECT_EQ(probability_text(hit.v, miss.v).value_or("undecided"), "1 - 3.0000000000000000e-40");
    EXPECT_EQ(command_line_form(probability_text(hit.v, miss.v).value_or("undecided")), "1-3.0000000000000000e-40");
    set_ball(miss.v, "0.009999999999999994 +/- 1e-40");  // hit 0.990000000000000006 rounds above 0.99
    arb_sub_ui(hit.v, miss.v, 1, 512);
    arb_neg(hit.v, hit.v);
    EXPECT_EQ(probability_text(hit.v, miss.v).value_or("undecided"), "1 - 0.0099999999999999940");
}

TEST(decimal_text, gives_no_digits_where_the_ball_straddles_a_rounding_boundary) {
    const char* cases[] = {
        "0.507297234323985405 +/- 1e-19",  // the 17th digit's half
        "0.099999999999999999 +/- 1e-17",  // across a power of ten, and its rounding
        "0 +/- 1e-30",                     // not positive
    };
    for (const char* text : cases) {
        real_ball hit, miss;
        set_ball(hit.v, text);
        arb_sub_ui(miss.v, hit.v, 1, 512);
        arb_neg(miss.v, miss.v);
        EXPECT_FALSE(probability_text(hit.v, miss.v).has_value()) << text;
    }
}

// An exact value, a rational, rounded by the same rule: a half up, in
// either form, where a ball holding it would straddle the boundary.
TEST(decimal_text, rounds_an_exact_value_half_up) {
    struct exact_case {
        const char* hit;
        const char* text;
    };
    const exact_case cases[] = {
        {"46189/262144", "0.17619705200195313"},                    // 0.176197052001953125
        {"1/33554432", "2.9802322387695313e-08"},                   // 2^-25 = 2.98023223876953125e-08
        {"33554431/33554432", "1 - 2.9802322387695313e-08"},        // 1 - 2^-25
        {"68719476735/68719476736", "1 - 1.4551915228366852e-11"},  // 1 - 2^-36, 1.4551915228366851806640625e-11
        {"1/3", "0.33333333333333333"},
        {"2/3", "0.66666666666666667"},
        {"0", "0"},
        {"1", "1"},
    };
    for (const exact_case& c : cases) {
        fmpq_t hit;
        fmpq_init(hit);
        ASSERT_EQ(fmpq_set_str(hit, c.hit, 10), 0);
        EXPECT_EQ(exact_probability_text(hit).value_or("undecided"), c.text) << c.hit;
        fmpq_clear(hit);
    }
}

TEST(decimal_text, bounds_a_wide_ball_outwards) {
    real_ball hit, miss;
    set_ball(hit.v, "0.5072972343 +/- 1e-10");
    arb_sub_ui(miss.v, hit.v, 1, 512);
    arb_neg(miss.v, miss.v);
    const std::string bounds = probability_bounds(hit.v, miss.v);
    ASSERT_EQ(bounds.size(), std::string("tra 0.50729723420000000 e 0.50729723440000000").size()) << bounds;
    const std::string low = bounds.substr(4, 19);
    const std::string high = bounds.substr(26);
    // The ball's ends, 0.5072972342 and 0.5072972344 with the binary
    // radius's excess, rounded outwards; equal-length texts compare as numbers.
    EXPECT_LE(low, "0.50729723420000000");
    EXPECT_GE(low, "0.50729723419999990");
    EXPECT_GE(high, "0.50729723440000000");
    EXPECT_LE(high, "0.50729723440000010");
    EXPECT_EQ(command_line_form(bounds), "[" + low + "," + high + "]");
}

}  // namespace
}  // namespace frequenza
