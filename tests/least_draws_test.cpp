#include "exact/least_draws.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "exact_rationals.hpp"

namespace frequenza {
namespace {

using testing::rational;
using testing::token_of;

// The texts at K-1 and K: the rationals' own to as many digits as show the
// step across p, 17 at least, and no fewer (p_before below p, p_at at
// least p).
void expect_texts_show_the_step(const std::string& before, const std::string& at, const fmpq_t p_before,
                                const fmpq_t p_at, const fmpq_t p) {
    rational value;
    for (const bool reaches : {false, true}) {
        const std::string& token = reaches ? at : before;
        const fmpq* exact = reaches ? p_at : p_before;
        if (fmpq_is_zero(exact) || fmpq_is_one(exact)) {
            EXPECT_EQ(token, token_of(exact));
            continue;
        }
        const int count = testing::digits_of_token(token);
        EXPECT_GE(count, 17) << token;
        EXPECT_EQ(token, token_of(exact, count));
        testing::value_of_token(token, value.v);
        EXPECT_EQ(fmpq_cmp(value.v, p) >= 0, reaches) << token << " shows the step";
        if (count > 17) {
            testing::value_of_token(token_of(exact, count - 1), value.v);
            EXPECT_NE(fmpq_cmp(value.v, p) >= 0, reaches) << token << ": one digit fewer would show it";
        }
    }
}

// Checks least_draws for n, z and P (typed as text; fraction, the same as
// FLINT reads it) against the generating function's rationals: their own
// least K is least, and least_draws finds it, proven, with the texts of the
// rationals at K-1 and K.
void expect_least_k(std::int32_t n, std::int32_t z, const std::string& text, const std::string& fraction,
                    std::int32_t least) {
    decimal_probability p;
    ASSERT_EQ(p.read(text), probability_reading::in_range);
    rational exact_p;
    ASSERT_EQ(fmpq_set_str(exact_p.v, fraction.c_str(), 10), 0);
    std::uint64_t rationals_least = 0;
    std::vector<rational> hits(static_cast<std::size_t>(least) + 1);
    testing::hits_for_every_k(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(z), true,
                              static_cast<std::uint64_t>(least), [&](std::uint64_t k, const fmpq_t hit, const fmpq_t) {
                                  fmpq_set(hits[k].v, hit);
                                  if (rationals_least == 0 && fmpq_cmp(hit, exact_p.v) >= 0) rationals_least = k;
                              });
    EXPECT_EQ(rationals_least, static_cast<std::uint64_t>(least)) << "the rationals' own least K";
    const least_draws_answer answer = least_draws(n, z, p);
    EXPECT_TRUE(answer.proven);
    EXPECT_EQ(answer.draws, whole_number(least));
    expect_texts_show_the_step(answer.before.token, answer.at.token, hits[static_cast<std::size_t>(least - 1)].v,
                               hits[static_cast<std::size_t>(least)].v, exact_p.v);
}

// The least K against the one the generating function's rationals give, and
// the probabilities at K-1 and K (below P, and P or above, exactly) against
// theirs: the classic birthday questions, where R's qbirthday is off from
// Z = 6 (459, 622, 983, 2257), a hash's one in a million, P near 1, and P
// met exactly (P(2) = 1/4 of 4 values, P(3) = 0.28 of 10, every value
// drawn Z - 1 times then once more: P = 1).
TEST(least_draws, finds_the_k_the_exact_rationals_give) {
    struct least_case {
        std::int32_t n, z;
        const char* p;         // as typed
        const char* fraction;  // the same as FLINT reads it
        std::int32_t least;
    };
    const least_case cases[] = {
        {365, 2, "0.5", "1/2", 23},
        {365, 3, "0.5", "1/2", 88},
        {365, 6, "0.5", "1/2", 460},
        {365, 7, "0.5", "1/2", 623},
        {365, 9, "0.5", "1/2", 985},
        {365, 15, "0.5", "1/2", 2263},
        {2147483647, 2, "1e-6", "1/1000000", 67},
        {1000, 10, "1E-25", "1/10000000000000000000000000", 13},
        {365, 2, "0.999999", "999999/1000000", 97},
        {365, 4, ".01", "1/100", 62},
        {4, 2, "0.25", "1/4", 2},
        {10, 2, "28e-2", "7/25", 3},
        {6, 3, "1", "1", 13},
        // P(23) = 0.5072972343239854072...: its 17 digits are this P's
        {365, 2, "0.50729723432398541", "50729723432398541/100000000000000000", 24},
        {365, 2, "0.5072972343239854073", "5072972343239854073/10000000000000000000", 24},
    };
    for (const least_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.z) + " " + c.p);
        expect_least_k(c.n, c.z, c.p, c.fraction, c.least);
    }
}

// x (0 < x <= 1) as a decimal of places digits after the point, rounded up
// or down, and the same exactly in fraction.
std::string rounded_decimal(const fmpq_t x, slong places, bool up, fmpq_t fraction) {
    fmpz_t power, scaled;
    fmpz_init_set_ui(power, 10);
    fmpz_init(scaled);
    fmpz_pow_ui(power, power, static_cast<ulong>(places));
    fmpz_mul(scaled, fmpq_numref(x), power);
    if (up) {
        fmpz_cdiv_q(scaled, scaled, fmpq_denref(x));
    } else {
        fmpz_fdiv_q(scaled, scaled, fmpq_denref(x));
    }
    fmpq_set_fmpz_frac(fraction, scaled, power);
    char* digits = fmpz_get_str(nullptr, 10, scaled);
    std::string text = digits;
    flint_free(digits);
    fmpz_clear(power);
    fmpz_clear(scaled);
    return "0." + std::string(static_cast<std::size_t>(places) - text.size(), '0') + text;
}

// P far closer to 1, or to a probability, than 1024 bits tell: 1 - 10^-n
// for 1009 values (the miss at 993 is 2.75e-402), whose 1 - P must keep
// its own bits; and P(K) rounded up and down at its 400th decimal for
// values coprime to 10, where only the exact value (K times the bits of m
// past 1024) decides. The least K against the rationals', and the comparisons
// proven.
TEST(least_draws, decides_p_closer_to_a_probability_than_1024_bits) {
    struct close_case {
        std::int32_t n, z;
        std::string p;
        std::int32_t least;
    };
    std::vector<close_case> cases;
    const std::int32_t near_one[][2] = {{350, 959}, {360, 967}, {370, 974}, {380, 980}, {390, 987}, {400, 993}};
    for (const auto& [nines, least] : near_one) {
        cases.push_back({1009, 2, "0." + std::string(static_cast<std::size_t>(nines), '9'), least});
    }
    const std::int32_t near_probability[][3] = {{367, 4, 130}, {367, 2, 150}};
    for (const auto& [n, z, k] : near_probability) {
        rational hit, unused;
        testing::hit_by_generating_function(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(k),
                                            static_cast<std::uint64_t>(z), true, hit.v);
        cases.push_back({n, z, rounded_decimal(hit.v, 400, true, unused.v), k + 1});
        cases.push_back({n, z, rounded_decimal(hit.v, 400, false, unused.v), k});
    }
    for (const close_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.z) + " " + c.p.substr(0, 30));
        expect_least_k(c.n, c.z, c.p, c.p.substr(2) + "/1" + std::string(c.p.size() - 2, '0'), c.least);
    }
}

// The search evaluates few K exactly: two where the estimate was right,
// three where it was off, near the pigeonhole too, where few values' counts
// are cut off and a slope over a thousandth of K ran past it (2 values and
// 10^6 or 10^7 draws took 17 and 18 evaluations); and P = 1, reached only
// by the pigeonhole. Each answer's texts are its single evaluations'.
TEST(least_draws, evaluates_few_k_where_the_estimate_is_near) {
    struct search_case {
        std::int32_t n, z;
        const char* p;
        std::int32_t least;
    };
    const search_case cases[] = {
        {365, 2, "0.5", 23},          {365, 15, "0.5", 2263},          {2147483647, 2, "0.5", 54563},
        {2, 1000000, "0.5", 1999046}, {2, 10000000, "0.5", 19996983},  {3, 100000, "0.5", 299266},
        {10, 10000, "1e-6", 95150},   {3, 100000, "0.999999", 299998}, {6, 3, "1", 13},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.z) + " " + c.p);
        decimal_probability p;
        ASSERT_EQ(p.read(c.p), probability_reading::in_range);
        const least_draws_answer answer = least_draws(c.n, c.z, p);
        EXPECT_EQ(answer.draws, c.least);
        EXPECT_LE(answer.evaluations, 3);
        EXPECT_EQ(answer.before.token, exact_probabilities(c.n, c.least - 1, c.z).at_least.token);
        EXPECT_EQ(answer.at.token, exact_probabilities(c.n, c.least, c.z).at_least.token);
    }
}

// Answers known without calculation, by today's rules for "at least Z":
// Z <= 1 is met by the first draw; one value (N = 0, 1 or -1) by the Z-th.
TEST(least_draws, follows_the_known_answers) {
    struct known_case {
        std::int32_t n, z;
        const char* p;
        std::int32_t least;
    };
    const known_case cases[] = {
        {365, 1, "0.3", 1}, {365, 0, "1", 1},  {365, -5, "1e-9", 1}, {1, 5, "0.3", 5},
        {0, 5, "1", 5},     {-1, 5, "0.5", 5}, {-1, 1, "0.5", 1},
    };
    for (const known_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.z) + " " + c.p);
        decimal_probability p;
        ASSERT_EQ(p.read(c.p), probability_reading::in_range);
        const least_draws_answer answer = least_draws(c.n, c.z, p);
        EXPECT_EQ(answer.draws, c.least);
        EXPECT_EQ(answer.before.token, "0");
        EXPECT_EQ(answer.at.token, "1");
    }
}

// Where no K up to 2^31 - 1 reaches P (1.8 wrote "-" and the probability
// at 2^31 - 1), the least K past it: 1 itself is reached only by the
// pigeonhole, at 2^31 draws of 2^31 - 1 values, the probability before it
// as a single evaluation of 2^31 - 1 draws gives it.
TEST(least_draws, goes_past_2_to_the_31_draws) {
    decimal_probability p;
    ASSERT_EQ(p.read("1"), probability_reading::in_range);
    const least_draws_answer answer = least_draws(2147483647, 2, p);
    EXPECT_EQ(answer.draws, whole_number(2147483648));
    EXPECT_EQ(answer.before.token, "1-1.5684985837065128e-932640293");
    EXPECT_EQ(answer.at.token, "1");
}

}  // namespace
}  // namespace frequenza

namespace frequenza {
namespace {

// The README's least K for a 32-bit hash, a 64-bit identifier and a UUID's
// 122 random bits: least_draws' K, proven, and the miss's power sums in
// exact integers (exact_rationals.hpp) put P(K-1) below p and P(K) at p or
// above.
TEST(least_draws, finds_the_least_k_of_hashes_and_identifiers) {
    struct identifier_case {
        std::uint64_t bits;
        const char* p;
        const char* least;
    };
    const identifier_case cases[] = {
        {32, "1e-6", "94"},
        {32, "0.5", "77164"},
        {32, "0.99", "198892"},
        {64, "1e-6", "6074004"},
        {64, "0.5", "5056937541"},
        {64, "0.99", "13034599789"},
        {122, "1e-6", "3260955271572252"},
        {122, "0.5", "2714922669395445312"},
        {122, "0.99", "6997897476567886363"},
    };
    for (const identifier_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " " + c.p);
        decimal_probability p;
        ASSERT_EQ(p.read(c.p), probability_reading::in_range);
        const least_draws_answer answer = least_draws(power_of_two(c.bits), 2, p);
        EXPECT_TRUE(answer.proven);
        EXPECT_EQ(answer.draws.text(), c.least);
        // log(1 - p) against the log of the miss before and at K
        real_ball log_side, log_miss;
        p.enclose(log_side.v, true, 256);
        arb_log(log_side.v, log_side.v, 256);
        whole_number least;
        fmpz_set_str(least.get(), c.least, 10);
        const whole_number before = least - 1;
        testing::log_distinct_by_power_sums(log_miss.v, power_of_two(c.bits).get(), before.get(), 256);
        EXPECT_TRUE(arb_gt(log_miss.v, log_side.v)) << "P(K-1) < p";
        testing::log_distinct_by_power_sums(log_miss.v, power_of_two(c.bits).get(), least.get(), 256);
        EXPECT_TRUE(arb_le(log_miss.v, log_side.v)) << "P(K) >= p";
    }
}

}  // namespace
}  // namespace frequenza
