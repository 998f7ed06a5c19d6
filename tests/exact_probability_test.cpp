#include "exact/exact_probability.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/engine.hpp"
#include "exact_rationals.hpp"

namespace frequenza {
namespace {

using testing::enumerate_sequences;
using testing::exactly_by_inclusion_exclusion;
using testing::hit_by_generating_function;
using testing::rational;
using testing::token_of;

// Every tiny case against every draw sequence: both probabilities' tokens,
// for every N from -5 to 5 (N = 0 and |N| = 1 draw one value, N = -1 never
// closes a run), K up to 8 and Z from -1 to K+1.
TEST(exact_probability, matches_every_draw_sequence_of_the_tiny_cases) {
    rational exactly, at_least;
    for (std::int32_t n = -5; n <= 5; ++n) {
        const std::uint64_t m = n == 0 ? 1 : static_cast<std::uint64_t>(n < 0 ? -n : n);
        for (std::int32_t k = 0; k <= 8; ++k) {
            for (std::int32_t z = -1; z <= k + 1; ++z) {
                SCOPED_TRACE("N " + std::to_string(n) + " K " + std::to_string(k) + " Z " + std::to_string(z));
                const std::uint64_t run = z > 0 ? static_cast<std::uint64_t>(z) : 0;
                enumerate_sequences(m, static_cast<std::uint64_t>(k), run, exactly.v, at_least.v);
                if (k == 0 || z <= 0 || n == -1) fmpq_zero(exactly.v);  // no run of length Z closed
                if (k > 0 && z <= 0) fmpq_one(at_least.v);               // a drawn value, drawn at least Z times
                if (k == 0) fmpq_zero(at_least.v);                       // no value drawn
                const exact_result result = exact_probabilities(n, k, z);
                EXPECT_EQ(result.exactly.token, token_of(exactly.v));
                EXPECT_EQ(result.at_least.token, token_of(at_least.v));
                EXPECT_TRUE(result.exactly.proven && result.at_least.proven);
            }
        }
    }
}

struct moderate_case {
    std::uint64_t m, k, z;
    occupancy_event event;
    exact_method chosen;
};

const moderate_case moderate_cases[] = {
    {365, 23, 2, occupancy_event::exactly, exact_method::inclusion_exclusion},
    {365, 88, 3, occupancy_event::exactly, exact_method::inclusion_exclusion},
    {200, 400, 2, occupancy_event::exactly, exact_method::inclusion_exclusion},  // 54 values at Z expected
    {50, 200, 4, occupancy_event::exactly, exact_method::inclusion_exclusion},
    {3, 300, 100, occupancy_event::exactly, exact_method::inclusion_exclusion},
    {300, 300, 1, occupancy_event::exactly, exact_method::inclusion_exclusion},  // 110 expected
    {400, 400, 1, occupancy_event::exactly, exact_method::inclusion_exclusion},
    {600, 600, 1, occupancy_event::exactly, exact_method::contour},  // 221 expected: terms cancel
    {150, 600, 4, occupancy_event::exactly, exact_method::inclusion_exclusion},
    {250, 500, 2, occupancy_event::exactly, exact_method::inclusion_exclusion},
    {365, 23, 2, occupancy_event::at_least, exact_method::product},
    {10, 30, 4, occupancy_event::at_least, exact_method::product},  // every value drawn 3 times
    {365, 88, 3, occupancy_event::at_least, exact_method::contour},
    {20, 60, 5, occupancy_event::at_least, exact_method::contour},
    {2, 200, 110, occupancy_event::at_least, exact_method::union_bound},  // two values cannot both reach 110: exact
    {100, 30, 6, occupancy_event::at_least, exact_method::contour},  // a hit of about 1e-5
    {1000, 20, 10, occupancy_event::at_least, exact_method::union_bound},  // a hit of about 1e-22
};

// Moderate cases against the generating function's power in exact
// rationals: the method chosen, every other that applies enclosing the same
// value, and the token.
TEST(exact_probability, matches_exact_rationals_by_every_method_that_applies) {
    for (const moderate_case& c : moderate_cases) {
        const bool at_least = c.event == occupancy_event::at_least;
        SCOPED_TRACE(std::to_string(c.m) + ", " + std::to_string(c.k) + ", " + std::to_string(c.z) +
                     (at_least ? " at least" : " exactly"));
        rational exact;
        hit_by_generating_function(c.m, c.k, c.z, at_least, exact.v);
        const occupancy_question q =
            occupancy_question_for(static_cast<std::int32_t>(c.m), static_cast<std::int32_t>(c.k),
                                   static_cast<std::int32_t>(c.z));
        EXPECT_EQ(method_for(c.event, q), c.chosen);
        const exact_result result = exact_probabilities(static_cast<std::int32_t>(c.m),
                                                        static_cast<std::int32_t>(c.k),
                                                        static_cast<std::int32_t>(c.z));
        EXPECT_EQ((at_least ? result.at_least : result.exactly).token, token_of(exact.v));

        for (exact_method method : {exact_method::inclusion_exclusion, exact_method::contour, exact_method::product,
                                    exact_method::union_bound}) {
            real_ball hit, miss;
            if (!enclose_event(hit.v, miss.v, method, c.event, q, 64)) continue;
            SCOPED_TRACE("method " + std::to_string(static_cast<int>(method)));
            EXPECT_TRUE(arb_contains_fmpq(hit.v, exact.v));
            EXPECT_GE(arb_rel_accuracy_bits(hit.v), 50);
        }
    }
}

// Inputs and the two texts they give.
struct texts_case {
    std::int32_t n, k, z;
    const char* exactly;  // "" where any text will do
    const char* at_least;
};

// The answers known without calculation, as frequenza's engine knows them.
TEST(exact_probability, gives_the_known_answers_exactly) {
    const texts_case cases[] = {
        {365, 0, 2, "0", "0"},            // nothing drawn
        {365, -3, 2, "0", "0"},
        {365, 1, 1, "1", "1"},            // one draw: a run of 1
        {365, 23, 0, "0", "1"},           // no run has length 0
        {365, 23, 24, "0", "0"},          // Z > K
        {-1, 5, 5, "0", "1"},             // one value, never closed by a different one
        {0, 5, 5, "1", "1"},              // one value
        {1, 5, 4, "0", "1"},
        {6, 7, 2, "", "1"},               // more draws than 6 values hold once: a pair for certain
        {-2147483647 - 1, 2, 2, "4.6566128730773926e-10", "4.6566128730773926e-10"},  // 2^31 values
    };
    for (const texts_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.k) + " " + std::to_string(c.z));
        const exact_result result = exact_probabilities(c.n, c.k, c.z);
        if (*c.exactly != '\0') {
            EXPECT_EQ(result.exactly.token, c.exactly);
        }
        EXPECT_EQ(result.at_least.token, c.at_least);
    }
}

// The answers known without calculation are the engine's own, by its rules
// (trial_outcome_known, known_trial_hits), on a grid of the values where
// they change and the ends of 32 bits.
TEST(exact_probability, knows_what_frequenzas_engine_knows) {
    const std::int32_t values[] = {INT32_MIN, INT32_MIN + 1, -7, -2, -1, 0, 1, 2, 3, 7, INT32_MAX - 1, INT32_MAX};
    for (const std::int32_t n : values) {
        for (const std::int32_t k : values) {
            for (const std::int32_t z : values) {
                const occupancy_question q = occupancy_question_for(n, k, z);
                SCOPED_TRACE(std::to_string(n) + " " + std::to_string(k) + " " + std::to_string(z));
                EXPECT_EQ(q.exactly != certainty::computed, trial_outcome_known(n, k, z));
                if (q.exactly != certainty::computed) {
                    EXPECT_EQ(q.exactly == certainty::always, known_trial_hits(n, k, z));
                }
            }
        }
    }
}

// Cases past what rationals reach: every method that applies encloses the
// same value as the one chosen.
TEST(exact_probability, agrees_across_methods_past_the_rationals) {
    struct far_case {
        std::int32_t n, k, z;
        occupancy_event event;
    };
    const far_case cases[] = {
        {2147483647, 54562, 2, occupancy_event::exactly},   // inclusion-exclusion, contour
        {2147483647, 54562, 2, occupancy_event::at_least},  // product, contour
        {1000000, 100000, 3, occupancy_event::exactly},     // contour (150 expected at Z), inclusion-exclusion
        {16, 1000, 60, occupancy_event::exactly},           // inclusion-exclusion, contour
        {1000, 20, 10, occupancy_event::at_least},          // union bound, contour
    };
    for (const far_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.k) + " " + std::to_string(c.z));
        const occupancy_question q = occupancy_question_for(c.n, c.k, c.z);
        real_ball chosen_hit, chosen_miss;
        ASSERT_TRUE(enclose_event(chosen_hit.v, chosen_miss.v, method_for(c.event, q), c.event, q, 64));
        int methods = 0;
        for (exact_method method : {exact_method::inclusion_exclusion, exact_method::contour, exact_method::product,
                                    exact_method::union_bound}) {
            real_ball hit, miss;
            if (!enclose_event(hit.v, miss.v, method, c.event, q, 64)) continue;
            ++methods;
            EXPECT_TRUE(arb_overlaps(hit.v, chosen_hit.v)) << "method " << static_cast<int>(method);
            EXPECT_TRUE(arb_overlaps(miss.v, chosen_miss.v)) << "method " << static_cast<int>(method);
            EXPECT_GE(arb_rel_accuracy_bits(hit.v), 50);
        }
        EXPECT_GE(methods, 2);
    }
}

// A hit near 1 is written as 1 minus its complement, a tiny one with its
// exponent, whatever their size.
TEST(exact_probability, writes_tiny_and_near_certain_probabilities_to_17_digits) {
    const exact_result all_drawn_once = exact_probabilities(1000000, 1000000, 1);
    EXPECT_EQ(all_drawn_once.exactly.token, "1-6.5429278253760198e-199201");
    EXPECT_EQ(all_drawn_once.exactly.text, "1 - 6.5429278253760198e-199201");
    EXPECT_EQ(all_drawn_once.at_least.token, "1");
    const exact_result half_on_a_face = exact_probabilities(6, 1000000, 500000);
    EXPECT_EQ(half_on_a_face.exactly.token, "2.6763293096290241e-127639");
    EXPECT_EQ(half_on_a_face.at_least.token, "3.3454091279919793e-127639");
    EXPECT_EQ(half_on_a_face.at_least.method, exact_method::union_bound);
}

// "Exactly Z" where the values outnumber the draws, by Feller's sum in
// exact integers: for Z = 1 the miss (every value drawn twice or not at
// all) is far below the e^-lambda that inclusion-exclusion's precision
// allows for, and was once given as bounds ([1-1,1-0] for the first two).
TEST(exact_probability, proves_a_tiny_miss_where_values_outnumber_draws) {
    struct sparse_case {
        std::int32_t n, k, z;
    };
    const sparse_case cases[] = {
        {2147483647, 500, 1}, {1000000, 1000, 1}, {2147483647, 91, 1}, {2147483647, 1024, 1},
        {100000, 362, 1},     {100000, 1024, 1},  {1000000, 1024, 2},  {2147483647, 1024, 3},
    };
    for (const sparse_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.k) + " " + std::to_string(c.z));
        rational exact;
        exactly_by_inclusion_exclusion(static_cast<std::uint64_t>(c.n), static_cast<std::uint64_t>(c.k),
                                       static_cast<std::uint64_t>(c.z), exact.v);
        const event_result result = exact_probabilities(c.n, c.k, c.z).exactly;
        EXPECT_TRUE(result.proven);
        EXPECT_EQ(result.token, token_of(exact.v));
    }
    EXPECT_EQ(exact_probabilities(2147483647, 500, 1).exactly.token, "1-2.1736994075237123e-1767");
}

// A value exactly halfway between two 17-digit numbers, which no ball
// decides, rounded half up from the exact value: the examples (2, 20, 10:
// exactly 0.176197052001953125), then every such value of either event
// with K <= 40 among the numbers of values made of 2s and 5s up to 100
// (115 of them), each found by the generating function in exact rationals.
TEST(exact_probability, rounds_a_value_halfway_between_two_17_digit_numbers_up) {
    const texts_case cases[] = {
        {2, 20, 10, "0.17619705200195313", "1"},
        {2, 20, 8, "0.24026870727539063", "1"},
        {8, 8, 1, "0.97927474975585938", "1"},
        {32, 6, 6, "2.9802322387695313e-08", "2.9802322387695313e-08"},
        {40, 7, 2, "0.40912229223632813", "0.42649205078125000"},
    };
    for (const texts_case& c : cases) {
        const exact_result result = exact_probabilities(c.n, c.k, c.z);
        EXPECT_EQ(result.exactly.token, c.exactly);
        EXPECT_EQ(result.at_least.token, c.at_least);
    }

    int halves = 0;
    rational doubled;
    for (std::uint64_t m : {2, 4, 8, 10, 16, 20, 25, 32, 40, 50, 64, 80, 100}) {
        for (std::uint64_t z = 1; z <= 40; ++z) {
            for (const bool at_least : {false, true}) {
                testing::hits_for_every_k(
                    m, z, at_least, 40, [&](std::uint64_t k, const fmpq_t hit, const fmpq_t miss) {
                        if (z > k || fmpq_is_zero(hit) || fmpq_is_one(hit)) return;
                        // A half: the written side times 2 10^(16 - e) is an odd integer.
                        const std::string token = token_of(hit);
                        const bool complement = token.rfind("1-", 0) == 0;
                        const decimal digits = testing::decimal_of(complement ? miss : hit);
                        fmpz_t scale;
                        fmpz_init_set_ui(scale, 10);
                        fmpz_pow_ui(scale, scale, static_cast<ulong>(16 - digits.exponent.to_int32()));
                        fmpz_mul_2exp(scale, scale, 1);
                        fmpq_mul_fmpz(doubled.v, complement ? miss : hit, scale);
                        fmpz_clear(scale);
                        if (!fmpz_is_one(fmpq_denref(doubled.v)) || fmpz_is_even(fmpq_numref(doubled.v))) return;
                        ++halves;
                        SCOPED_TRACE(std::to_string(m) + " " + std::to_string(k) + " " + std::to_string(z) +
                                     (at_least ? " at least" : " exactly"));
                        const exact_result result = exact_probabilities(
                            static_cast<std::int32_t>(m), static_cast<std::int32_t>(k), static_cast<std::int32_t>(z));
                        EXPECT_EQ((at_least ? result.at_least : result.exactly).token, token);
                    });
            }
        }
    }
    EXPECT_EQ(halves, 115) << "the halves the search finds";
}

}  // namespace
}  // namespace frequenza

namespace frequenza {
namespace {

// 2^e.
whole_number two_to(std::uint64_t e) { return power_of_two(e); }

// "At least 2" of hashes and identifiers, 32 to 1000 bits, against the
// miss's power sums in exact integers (exact_rationals.hpp), and the
// published least K for an even chance: 77164 of 2^32 values, 5056937541 of
// 2^64 (P(K-1) below 1/2, P(K) not). R 4.2's pbirthday(1e6, classes = 2^64)
// gives 2.707387e-08; the value is 2.7105027e-08.
TEST(exact_probability, matches_the_power_sums_of_at_least_2_for_hashes_of_any_size) {
    struct hash_case {
        whole_number m, k;
        const char* at_least;  // where it is a figure to check against; "" for the power sums' alone
    };
    const hash_case cases[] = {
        {two_to(32), 77163, ""},
        {two_to(32), 77164, ""},
        {two_to(64), 1000000, "2.7105026839742542e-08"},
        {two_to(64), 5056937540, ""},
        {two_to(64), 5056937541, ""},
        {two_to(122), whole_number(103120434306671), ""},
        {two_to(256), two_to(128), ""},
        {two_to(1000), two_to(495), ""},
    };
    for (const hash_case& c : cases) {
        SCOPED_TRACE(c.m.text() + " " + c.k.text());
        real_ball log_miss, hit;
        testing::log_distinct_by_power_sums(log_miss.v, c.m.get(), c.k.get(), 512);
        arb_expm1(hit.v, log_miss.v, 512);
        arb_neg(hit.v, hit.v);
        const std::string token = testing::token_of_ball(hit.v);
        ASSERT_NE(token, "undecided");
        const exact_result result = exact_probabilities(c.m, c.k, 2);
        EXPECT_EQ(result.at_least.token, token);
        if (*c.at_least != '\0') {
            EXPECT_EQ(result.at_least.token, c.at_least);
        }
    }
    // the even chance's least K: below 1/2 before, not at it
    for (const auto& [bits, least] : {std::pair<std::uint64_t, std::int64_t>{32, 77164}, {64, 5056937541}}) {
        real_ball log_miss, half;
        arb_set_d(half.v, -M_LN2);
        testing::log_distinct_by_power_sums(log_miss.v, two_to(bits).get(), whole_number(least - 1).get(), 256);
        EXPECT_TRUE(arb_gt(log_miss.v, half.v)) << "P(K-1) < 1/2";
        testing::log_distinct_by_power_sums(log_miss.v, two_to(bits).get(), whole_number(least).get(), 256);
        EXPECT_TRUE(arb_le(log_miss.v, half.v)) << "P(K) >= 1/2";
    }
}

// "Exactly 2" and "exactly 3" past 32 bits against Feller's inclusion-
// exclusion summed by log-gamma values (exact_rationals.hpp), and "at least
// 3" against the sum over how many values are drawn twice: 2^64 values
// near their even chances (10^13 draws are a chance of about 0.39 of a
// triple), 2^72, and 2^1000. The contour, which shares no formula with
// either, encloses the same value at 64 bits, and for 2^1000 at 1100 too,
// where its bounds on what it leaves out are below a double's range (it
// once took them as 0 and gave a miss of 1.2e-21 for 0.5).
TEST(exact_probability, matches_independent_sums_past_32_bits) {
    struct far_case {
        whole_number m, k;
        std::uint64_t z;
        occupancy_event event;
    };
    whole_number past_1000;
    fmpz_set_str(past_1000.get(),
                 "78160863096384310866068134689650660941863937233974253227295494924637424231878132706131040305648354"
                 "7548889848707298360433722958499508619373229834972590631466534395400604937327115737627263161851153743872",
                 10);
    const far_case cases[] = {
        {two_to(32), 200000, 2, occupancy_event::exactly},
        {two_to(64), 5056937541, 2, occupancy_event::exactly},
        {two_to(64), 20000000000, 2, occupancy_event::exactly},  // 10.8 values at 2 expected
        {two_to(64), whole_number(10000000000000), 3, occupancy_event::exactly},
        {two_to(64), whole_number(10000000000000), 3, occupancy_event::at_least},
        {two_to(64), whole_number(30000000000000), 3, occupancy_event::at_least},  // 1 - 1.3e-6
        {two_to(64), whole_number(1000000000000), 3, occupancy_event::at_least},  // 5e-4
        {two_to(72), two_to(47), 3, occupancy_event::at_least},  // 0.02
        {two_to(1000), past_1000, 3, occupancy_event::exactly},  // 0.69 values at 3 expected
    };
    for (const far_case& c : cases) {
        const bool at_least = c.event == occupancy_event::at_least;
        SCOPED_TRACE(c.m.text().substr(0, 20) + " " + c.k.text().substr(0, 20) + " " + std::to_string(c.z) +
                     (at_least ? " at least" : " exactly"));
        // the log-gamma values' bits of m log m twice over, and 17 digits' worth
        const slong wp = 160 + 2 * static_cast<slong>(c.m.bits());
        real_ball hit;

        if (at_least) {
            testing::no_triple_by_pairs(hit.v, c.m.get(), c.k.get(), wp);
            arb_sub_ui(hit.v, hit.v, 1, wp);
            arb_neg(hit.v, hit.v);
        } else {
            testing::exactly_by_feller(hit.v, c.m.get(), c.k.get(), c.z, wp);
        }
        const std::string token = testing::token_of_ball(hit.v);
        ASSERT_NE(token, "undecided");
        const exact_result result = exact_probabilities(c.m, c.k, whole_number::of_unsigned(c.z));
        EXPECT_EQ((at_least ? result.at_least : result.exactly).token, token);
        const occupancy_question q = occupancy_question_for(c.m, c.k, whole_number::of_unsigned(c.z));
        for (const slong goal : {slong{64}, c.m.bits() > 900 ? slong{1100} : slong{64}}) {
            real_ball contour_hit, contour_miss;
            ASSERT_TRUE(enclose_event(contour_hit.v, contour_miss.v, exact_method::contour, c.event, q, goal));
            EXPECT_TRUE(arb_overlaps(contour_hit.v, hit.v)) << goal << " bits";
            EXPECT_GE(arb_rel_accuracy_bits(contour_hit.v), 50) << goal << " bits";
        }
    }
}

// "Exactly Z" where the draws are a fair part of many values (K from N/64
// on, 2^40 values and more): the miss is tiny, the hit 1 minus it, and
// both are proven as they are for fewer draws. The complements were
// computed apart, by the saddle-point integral of (e^x - x^Z/Z!)^N in
// 100-digit arithmetic.
TEST(exact_probability, proves_exactly_z_where_draws_are_a_fair_part_of_many_values) {
    struct fair_case {
        whole_number m, k;
        std::uint64_t z;
        const char* exactly;
    };
    const fair_case cases[] = {
        {two_to(40), two_to(40), 2, "1-3.0722499974849088e-108366972487"},
        {two_to(64), two_to(58), 2, "1-1.0967776940974414e-977801507958323"},
        {two_to(64), two_to(60), 2, "1-4.0425540619043783e-15607838383542975"},
        {two_to(64), two_to(61), 3, "1-9.6270081422324961e-2323991586285954"},
    };
    for (const fair_case& c : cases) {
        SCOPED_TRACE(c.m.text() + " " + c.k.text() + " " + std::to_string(c.z));
        const exact_result result = exact_probabilities(c.m, c.k, whole_number::of_unsigned(c.z));
        EXPECT_TRUE(result.exactly.proven);
        EXPECT_EQ(result.exactly.token, c.exactly);
    }
}

// "At least Z" where the draws pass the values (2^64 values, Z from 3):
// the miss is tiny and proven from the circle's neighbouring counts, as
// above. The complements were computed apart, by the saddle-point integral
// of (sum_{j<Z} x^j/j!)^N with its Edgeworth terms in 60-digit arithmetic.
TEST(exact_probability, proves_at_least_z_where_draws_pass_many_values) {
    struct past_case {
        whole_number k;
        std::uint64_t z;
        const char* at_least;
    };
    const past_case cases[] = {
        {two_to(63) * 3, 3, "1-1.5020911743066396e-3269383884648073433"},
        {two_to(67), 10, "1-5.4162811986654107e-5534449036281047289"},
    };
    for (const past_case& c : cases) {
        SCOPED_TRACE(c.k.text() + " " + std::to_string(c.z));
        const exact_result result = exact_probabilities(two_to(64), c.k, whole_number::of_unsigned(c.z));
        EXPECT_TRUE(result.at_least.proven);
        EXPECT_EQ(result.at_least.token, c.at_least);
    }
}

}  // namespace
}  // namespace frequenza
