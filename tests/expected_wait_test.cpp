#include "exact/expected_wait.hpp"

#include <arb_hypgeom.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "exact/decimal_text.hpp"
#include "exact_rationals.hpp"
#include "weighted_rationals.hpp"

namespace frequenza {
namespace {

using testing::rational;

// The text of a count known exactly: its 17 digits rounded half up, by the
// tests' own rounding, as count_text writes them.
std::string count_of(const fmpq_t x) {
    // decimal_of takes x below 1: scale it down by the power of ten above it
    rational scaled;
    fmpz_t ten;
    fmpz_init_set_ui(ten, 10);
    int places = 0;
    fmpq_set(scaled.v, x);
    while (fmpz_cmp(fmpq_numref(scaled.v), fmpq_denref(scaled.v)) >= 0) {
        fmpq_div_fmpz(scaled.v, scaled.v, ten);
        ++places;
    }
    fmpz_clear(ten);
    decimal d = testing::decimal_of(scaled.v);
    d.exponent += places;
    return count_text(d);
}

// The expected wait exactly: the sum over K of the miss of "at least Z"
// after K draws, each from the generating function's rationals, up to the
// pigeonhole.
void wait_by_rationals(std::uint64_t m, std::uint64_t z, fmpq_t wait) {
    fmpq_zero(wait);
    testing::hits_for_every_k(m, z, true, m * (z - 1),
                              [&](std::uint64_t, const fmpq_t, const fmpq_t miss) { fmpq_add(wait, wait, miss); });
}

// Against the exact sums of the misses: the classic birthday wait of 365
// values, 24.6165858946 to Knuth's ten places (Art of Computer
// Programming, 1.2.11.3), and a table of small questions with at most 60
// draws to the pigeonhole, among them binary fractions such as 2 values and Z =
// 10, 16.4760589599609375, exactly halfway between two 17-digit numbers
// (rounded up from the exact value).
TEST(expected_wait, matches_the_exact_sums_of_the_misses) {
    rational exact;
    wait_by_rationals(365, 2, exact.v);
    const wait_result birthday = expected_wait(365, 2);
    EXPECT_TRUE(birthday.proven);
    EXPECT_EQ(birthday.token, count_of(exact.v));
    EXPECT_EQ(birthday.token.substr(0, 12), "24.616585894");
    int questions = 0;
    for (const std::uint64_t m : {2, 3, 5, 8, 20}) {
        for (const std::uint64_t z : {2, 3, 6, 10}) {
            if (m * (z - 1) > 60) continue;
            SCOPED_TRACE(std::to_string(m) + " " + std::to_string(z));
            wait_by_rationals(m, z, exact.v);
            const wait_result result = expected_wait(whole_number::of_unsigned(m), whole_number::of_unsigned(z));
            EXPECT_TRUE(result.proven);
            EXPECT_EQ(result.token, count_of(exact.v));
            ++questions;
        }
    }
    EXPECT_EQ(questions, 17);  // 2 values and Z = 10 among them
}

// Z = 2 of hashes and identifiers, against Knuth's series for 1 + Q(m):
// sqrt(pi m/2) + 2/3 + sqrt(pi/2m)/12 - 4/(135 m) + sqrt(pi/2m^3)/288 +
// 8/(2835 m^2), whose next term is about -0.0034 m^-5/2, below 10^-23 of
// the wait from 2^32 values on.
TEST(expected_wait, matches_knuths_series_for_a_pair_among_many_values) {
    for (const std::uint64_t bits : {32, 64, 122, 256, 1000}) {
        SCOPED_TRACE(bits);
        const slong wp = 256 + 2 * static_cast<slong>(bits);
        real_ball m, pi, x, sum, term;
        arb_one(m.v);
        arb_mul_2exp_si(m.v, m.v, static_cast<slong>(bits));
        arb_const_pi(pi.v, wp);
        arb_mul(x.v, pi.v, m.v, wp);
        arb_mul_2exp_si(x.v, x.v, -1);
        arb_sqrt(sum.v, x.v, wp);  // sqrt(pi m / 2)
        arb_set_ui(term.v, 2);
        arb_div_ui(term.v, term.v, 3, wp);
        arb_add(sum.v, sum.v, term.v, wp);
        arb_div(x.v, pi.v, m.v, wp);
        arb_mul_2exp_si(x.v, x.v, -1);
        arb_sqrt(x.v, x.v, wp);  // sqrt(pi / 2m)
        arb_div_ui(term.v, x.v, 12, wp);
        arb_add(sum.v, sum.v, term.v, wp);
        arb_set_si(term.v, -4);
        arb_div_ui(term.v, term.v, 135, wp);
        arb_div(term.v, term.v, m.v, wp);
        arb_add(sum.v, sum.v, term.v, wp);
        arb_div(term.v, x.v, m.v, wp);
        arb_div_ui(term.v, term.v, 288, wp);
        arb_add(sum.v, sum.v, term.v, wp);
        arb_set_ui(term.v, 8);
        arb_div_ui(term.v, term.v, 2835, wp);
        arb_div(term.v, term.v, m.v, wp);
        arb_div(term.v, term.v, m.v, wp);
        arb_add(sum.v, sum.v, term.v, wp);
        // the rest, about 0.0034 m^-5/2: within 0.01 m^-5/2
        arb_pow_ui(term.v, m.v, 5, wp);
        arb_sqrt(term.v, term.v, wp);
        arb_inv(term.v, term.v, wp);
        arb_mul_2exp_si(term.v, term.v, -6);
        arb_add_error(sum.v, term.v);
        const std::optional<decimal> digits = round_decimal(sum.v, rounding::nearest);
        ASSERT_TRUE(digits);
        EXPECT_EQ(expected_wait(power_of_two(bits), 2).token, count_text(*digits));
    }
}

// P(Poisson(s) >= z) by its series, summed until the terms are below 2^-wp
// (the tests' own, no bound kept: the check is the agreement to 17 digits).
void poisson_tail(arb_t out, std::uint64_t z, const arb_t s, slong wp) {
    real_ball term;
    arb_log(term.v, s, wp);
    arb_mul_ui(term.v, term.v, z, wp);
    arb_sub(term.v, term.v, s, wp);
    arb_exp(term.v, term.v, wp);
    for (std::uint64_t j = 2; j <= z; ++j) arb_div_ui(term.v, term.v, j, wp);
    arb_set(out, term.v);
    for (std::uint64_t j = z + 1; j < z + 100000; ++j) {
        arb_mul(term.v, term.v, s, wp);
        arb_div_ui(term.v, term.v, j, wp);
        arb_add(out, out, term.v, wp);
        if (arf_cmpabs_2exp_si(arb_midref(term.v), -wp) < 0) break;
    }
}

// The expected wait by composite Gauss-Legendre quadrature, 32 nodes on
// each of 64 pieces of [0, 16] in u = s / (z!/m)^(1/z), the integrand
// exp(m log1p(-P(z, s))) at the nodes' midpoints: independent of the
// program's Taylor models and their bounds, and far more accurate than 17
// digits for these bells (the integrand past u = 16 is below e^-4000).
void wait_by_quadrature(arb_t out, const whole_number& m, std::uint64_t z, slong wp) {
    const double scale_d = std::exp((std::lgamma(static_cast<double>(z) + 1.0) - std::log(m.to_double())) /
                                    static_cast<double>(z));
    real_ball scale, node, weight, u, s, tail, value, sum;
    arb_set_d(scale.v, scale_d);
    const int pieces = 64;
    for (int piece = 0; piece < pieces; ++piece) {
        for (ulong k = 0; k < 32; ++k) {
            arb_hypgeom_legendre_p_ui_root(node.v, weight.v, 32, k, wp);
            arb_add_ui(u.v, node.v, 1, wp);  // (node + 1) width/2 + piece width
            arb_mul_2exp_si(u.v, u.v, -1);
            arb_add_ui(u.v, u.v, static_cast<ulong>(piece), wp);
            arb_mul_2exp_si(u.v, u.v, -2);  // width = 1/4
            arb_mul(s.v, u.v, scale.v, wp);
            poisson_tail(tail.v, z, s.v, wp);
            arb_neg(tail.v, tail.v);
            arb_log1p(value.v, tail.v, wp);
            arb_mul_fmpz(value.v, value.v, m.get(), wp);
            arb_exp(value.v, value.v, wp);
            arb_mul(value.v, value.v, weight.v, wp);
            arb_add(sum.v, sum.v, value.v, wp);
        }
    }
    arb_mul_2exp_si(sum.v, sum.v, -3);  // each piece's weights sum to 2, times width/2 = 1/8
    arb_mul(sum.v, sum.v, scale.v, wp);
    arb_mul_fmpz(out, sum.v, m.get(), wp);
    arb_get_mid_arb(out, out);
}

// Z from 3 to 10 among many values, against composite Gauss-Legendre
// quadrature of the same integral: the figures 64-bit identifiers and
// larger take.
TEST(expected_wait, matches_a_quadrature_of_its_own_for_three_to_ten_among_many_values) {
    struct quadrature_case {
        std::uint64_t bits, z;
    };
    const quadrature_case cases[] = {{64, 3}, {64, 10}, {256, 7}};
    for (const quadrature_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " " + std::to_string(c.z));
        const slong wp = 192 + 2 * static_cast<slong>(c.bits);
        real_ball wait;
        wait_by_quadrature(wait.v, power_of_two(c.bits), c.z, wp);
        mag_t spread;  // the quadrature's own error, far below this
        mag_init(spread);
        arb_get_mag(spread, wait.v);
        mag_mul_2exp_si(spread, spread, -90);
        arb_add_error_mag(wait.v, spread);
        mag_clear(spread);
        const std::optional<decimal> digits = round_decimal(wait.v, rounding::nearest);
        ASSERT_TRUE(digits) << "the quadrature's value near a rounding boundary";
        const wait_result result = expected_wait(power_of_two(c.bits), whole_number::of_unsigned(c.z));
        EXPECT_TRUE(result.proven);
        EXPECT_EQ(result.token, count_text(*digits));
    }
}

// Known answers: Z <= 1 is met by the first draw, one value (N = 0, 1, -1)
// by the Z-th; past Z = 1000 the bounds Z and m (Z-1) + 1, said unproven.
TEST(expected_wait, follows_the_known_answers_and_bounds_what_it_does_not_compute) {
    EXPECT_EQ(expected_wait(365, 1).token, "1");
    EXPECT_EQ(expected_wait(365, 0).token, "1");
    EXPECT_EQ(expected_wait(365, -4).token, "1");
    EXPECT_EQ(expected_wait(1, 7).token, "7");
    EXPECT_EQ(expected_wait(0, 7).token, "7");
    EXPECT_EQ(expected_wait(-1, 7).token, "7");
    EXPECT_EQ(expected_wait(-365, 2).token, expected_wait(365, 2).token);
    const wait_result far = expected_wait(365, 1001);
    EXPECT_FALSE(far.proven);
    EXPECT_EQ(far.token, "[1001,365001]");
    EXPECT_EQ(far.text, "tra 1001 e 365001");
}

// Few values and Z up to 1000, which the wait computes: every digit
// proven, against the sums of the misses over K in exact rationals, computed
// apart (2 values and Z = 700 once came out as bounds, status 6).
TEST(expected_wait, proves_few_values_up_to_z_1000) {
    struct few_case {
        std::int64_t m, z;
        const char* wait;
    };
    const few_case cases[] = {
        {2, 700, "1370.1512240068412"},
        {3, 1000, "2920.0000938649715"},
    };
    for (const few_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + " " + std::to_string(c.z));
        const wait_result result = expected_wait(c.m, c.z);
        EXPECT_TRUE(result.proven);
        EXPECT_EQ(result.token, c.wait);
    }
}

// The values of weights, each class (weight, count).
weighted_values values_of(const testing::weight_classes& classes) {
    std::vector<fmpz> held(classes.size());
    std::vector<const fmpz*> weight;
    std::vector<std::uint64_t> count;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        fmpz_init_set_ui(&held[i], classes[i].first);
        weight.push_back(&held[i]);
        count.push_back(classes[i].second);
    }
    weighted_values v = weighted_values::from_weights(weight, count);
    for (fmpz& w : held) fmpz_clear(&w);
    return v;
}

// The number of values of the classes.
std::uint64_t values_in(const testing::weight_classes& classes) {
    std::uint64_t m = 0;
    for (const auto& c : classes) m += c.second;
    return m;
}

// Unequal weights: the wait against the sum over K of the misses of "at
// least Z" after K draws, each the product of the values' generating
// functions in exact rationals (weighted_rationals.hpp), up to the
// pigeonhole; among them weights 1, 7, 8 and 3, 5, 8 with Z = 3, whose
// waits, 4.38311004638671875 and 4.75774383544921875, lie halfway between
// two 17-digit numbers (the exact value decides: rounded up).
TEST(expected_wait, of_unequal_weights_matches_the_exact_sums_of_the_misses) {
    const testing::weight_classes cases[] = {
        {{1, 1}, {2, 1}},
        {{1, 1}, {7, 1}, {8, 1}},
        {{3, 1}, {5, 1}, {8, 1}},
        {{1, 3}, {2, 2}},
        {{80185, 1}, {91843, 1}, {105479, 1}, {106630, 1}, {104936, 1}, {105613, 1}, {106407, 1}},  // a week's births
        {{1, 1}, {1000, 1}},
    };
    int halves = 0;
    for (const testing::weight_classes& classes : cases) {
        const weighted_values v = values_of(classes);
        for (const std::uint64_t z : {2, 3, 5}) {
            const std::uint64_t m = values_in(classes);
            if (m * (z - 1) > 40) continue;
            SCOPED_TRACE(std::to_string(classes.size()) + " classes, Z = " + std::to_string(z));
            rational exact;
            testing::weighted_hits_for_every_k(classes, z, true, m * (z - 1),
                                               [&](std::uint64_t, const fmpq_t, const fmpq_t miss) {
                                                   fmpq_add(exact.v, exact.v, miss);
                                               });
            const wait_result result = weighted_expected_wait(v, whole_number::of_unsigned(z));
            EXPECT_TRUE(result.proven);
            EXPECT_EQ(result.token, count_of(exact.v));
            if (result.token == "4.3831100463867188" || result.token == "4.7577438354492188") ++halves;
        }
    }
    EXPECT_EQ(halves, 2);
}

// Past what rationals reach: the Gregorian calendar's days (each date 400
// of the 146097 days of its cycle, 29 February 97) and days of weights 1
// to 366, against the sum of the misses by the same product in balls (its
// coefficients are all positive, so it loses nothing to cancellation); and
// equal weights byte for byte as equal values, whatever their weight.
TEST(expected_wait, of_weighted_values_matches_the_sum_of_their_misses_in_balls) {
    testing::weight_classes rising;
    for (std::uint64_t w = 1; w <= 366; ++w) rising.push_back({w, 1});
    struct balls_case {
        testing::weight_classes classes;
        std::uint64_t z;
    };
    const balls_case cases[] = {{{{400, 365}, {97, 1}}, 2}, {{{400, 365}, {97, 1}}, 3}, {rising, 2}};
    for (const balls_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.classes.size()) + " classes, Z = " + std::to_string(c.z));
        const std::uint64_t last = values_in(c.classes) * (c.z - 1);
        const slong wp = 192;
        arb_ptr misses = _arb_vec_init(static_cast<slong>(last + 1));
        testing::weighted_misses_in_balls(c.classes, c.z, true, last, misses, wp);
        real_ball sum;
        for (std::uint64_t k = 0; k <= last; ++k) arb_add(sum.v, sum.v, misses + k, wp);
        _arb_vec_clear(misses, static_cast<slong>(last + 1));
        const std::optional<decimal> digits = round_decimal(sum.v, rounding::nearest);
        ASSERT_TRUE(digits);
        const wait_result result = weighted_expected_wait(values_of(c.classes), whole_number::of_unsigned(c.z));
        EXPECT_TRUE(result.proven);
        EXPECT_EQ(result.token, count_text(*digits));
    }
    EXPECT_EQ(weighted_expected_wait(values_of({{7, 365}}), 2).token, expected_wait(365, 2).token);
    EXPECT_EQ(weighted_expected_wait(values_of({{3, 2}}), 10).token, expected_wait(2, 10).token);
    EXPECT_EQ(weighted_expected_wait(values_of({{1, 1}, {5, 1}}), 1).token, "1");
    EXPECT_EQ(weighted_expected_wait(values_of({{4, 1}}), 7).token, "7");  // one value
    const wait_result far = weighted_expected_wait(values_of({{1, 1}, {5, 1}}), 1001);
    EXPECT_FALSE(far.proven);
    EXPECT_EQ(far.token, "[1001,2001]");
}

// Two values of weights 1 and 2 and Z = 1000, whose integrand reaches its
// end where e^-s is below doubles' least: every digit proven, against the
// sum over K of P(Bin(K, 1/3) and K minus it both below Z) in 40 digits,
// computed apart, 1500 within 10^-25 (the bounds once).
TEST(expected_wait, of_two_weights_proves_z_1000) {
    const wait_result result = weighted_expected_wait(values_of({{1, 1}, {2, 1}}), 1000);
    EXPECT_TRUE(result.proven);
    EXPECT_EQ(result.token, "1500.0000000000000");
}

}  // namespace
}  // namespace frequenza
