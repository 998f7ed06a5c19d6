/*
 * Checks each vector build of the draw kernels, and the remainder by multiplication they draw
 * with, against plain scalar arithmetic. The remainder is compared with % first; the later tests
 * then fetch the builds this processor can run through all_kernels and put each one through the
 * same cases, so a failure message names the build. Expected results come from next_random31,
 * std::count or hand-written case tables. The assumed instruction set ceiling outlives the test
 * that sets it, so the test that lowers it has to raise it again before the others ask for their
 * builds.
 */
#include "draws/draw_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "trial/random.hpp"

namespace frequenza {
namespace {

// Dividends have 31 bits, so the last entry, 2^31, exceeds them all and leaves each unchanged,
// while 1 leaves 0 for each.
const std::uint32_t divisors[] = {1,
                                  2,
                                  3,
                                  5,
                                  6,
                                  7,
                                  10,
                                  16,
                                  365,
                                  1000,
                                  65535,
                                  65536,
                                  65537,
                                  1000000,
                                  999999937,
                                  1u << 30,
                                  (1u << 30) + 1,
                                  2147483647u,
                                  2147483648u};

TEST(remainder_by_multiply, equals_the_division_remainder) {
    // The fixed seed gives the same dividends on each run, so a failure can be repeated.
    std::mt19937 random_x(7);
    for (std::uint32_t m : divisors) {
        const remainder_by_multiply r = make_remainder_by_multiply(m);
        // The multiplier has to fit in 32 bits even for m = 1, where 2^32 / m itself would not.
        EXPECT_LT(r.multiplier, std::uint64_t{1} << 32) << m;
        std::vector<std::uint32_t> xs = {0, 1, m - 1, 0x7FFFFFFFu, 0x7FFFFFFEu};
        // For m = 2^31 the divisor is no 31-bit dividend and is left out.
        if (m <= 0x7FFFFFFFu) xs.push_back(m);
        // Takes both sides of the points where the remainder falls from m - 1 to 0: m = 1000 adds
        // 1999 and 2000, then 3999 and 4000. Stopping at half the top keeps multiple * 2 within 31
        // bits, so the doubling cannot wrap.
        for (std::uint32_t multiple = m; multiple <= 0x7FFFFFFFu / 2 && multiple > 0; multiple *= 2) {
            xs.push_back(multiple * 2 - 1);
            xs.push_back(multiple * 2);
        }
        for (int i = 0; i < 20000; ++i) xs.push_back(random_x() & 0x7FFFFFFFu);
        for (std::uint32_t x : xs) {
            if (x > 0x7FFFFFFFu) continue;
            ASSERT_EQ(remainder_of(r, x), x % m) << x << " mod " << m;
        }
    }
}

TEST(remainder_by_multiply, is_exact_for_every_dividend_near_the_divisors_of_the_top) {
    // Divisors just above a power of two give the largest rounding error in
    // the multiplier; the top of the range is where it shows first.
    for (std::uint32_t m : {3u, 65537u, (1u << 30) + 1, 1431655765u}) {
        const remainder_by_multiply r = make_remainder_by_multiply(m);
        // The inclusive bound still ends the loop, because an unsigned x can step on to 2^31.
        for (std::uint32_t x = 0x7FFFFFFFu - 200000; x <= 0x7FFFFFFFu; ++x) ASSERT_EQ(remainder_of(r, x), x % m) << m;
    }
}

// Pointers to the builds available under the current ceiling; the kernels are not owned here. The
// count returned must not exceed the 8 slots, since it sets how many are read.
std::vector<const draw_kernels*> all_kernels() {
    const draw_kernels* kernels[8] = {};
    const std::size_t found = available_draw_kernels(kernels, 8);
    return std::vector<const draw_kernels*>(kernels, kernels + found);
}

TEST(draw_kernels, an_assumed_ceiling_leaves_the_builds_above_it) {
    const auto all = all_kernels();
    for (instruction_set isa : every_instruction_set) {
        if (!uses_instruction_set(isa)) continue;
        assume_instruction_sets_up_to(isa);
        // Compares addresses, so both calls have to return the same object, not equal copies.
        EXPECT_EQ(&best_draw_kernels(), &draw_kernels_for(isa)) << instruction_set_name(isa);
        EXPECT_STREQ(best_draw_kernels().name, instruction_set_name(isa));
        // Relies on the enumerators counting up from 0 with one build each: a ceiling of value 2
        // leaves three builds.
        EXPECT_EQ(all_kernels().size(), static_cast<std::size_t>(isa) + 1) << instruction_set_name(isa);
    }
    // Lifts the ceiling for the tests that follow. The checks above are EXPECT, which do not leave
    // the test, so this is reached even after a failure.
    assume_instruction_sets_up_to(instruction_set::avx512);
    EXPECT_EQ(all_kernels(), all);
}

TEST(draw_kernels, every_build_draws_what_the_generator_and_the_remainder_give) {
    const auto kernels = all_kernels();
    // Has to stop the test here, as back() on an empty vector is undefined.
    ASSERT_FALSE(kernels.empty());
    EXPECT_EQ(kernels.back(), &best_draw_kernels());
    for (const draw_kernels* k : kernels) {
        for (std::uint32_t m : divisors) {
            for (std::uint64_t start :
                 {std::uint64_t{1}, std::uint64_t{0xFFFFFFFF}, std::uint64_t{0xDEADBEEF12345678}}) {
                for (std::size_t count : {draw_lanes, 3 * draw_lanes, std::size_t{4096}}) {
                    std::vector<std::uint32_t> drawn(count);
                    const std::uint64_t end = k->fill_draws(start, make_remainder_by_multiply(m), drawn.data(), count);
                    std::uint64_t state = start;
                    for (std::size_t i = 0; i < count; ++i) {
                        const auto raw = static_cast<std::uint32_t>(next_random31(state));
                        ASSERT_EQ(drawn[i], raw % m) << k->name << ", m " << m << ", draw " << i;
                    }
                    // The returned state must be the one after exactly count draws, or a following
                    // fill would repeat or skip some.
                    EXPECT_EQ(end, state) << k->name;
                }
            }
        }
    }
}

TEST(draw_kernels, every_build_counts_each_value) {
    for (const draw_kernels* k : all_kernels()) {
        for (std::uint32_t m : {1u, 3u, 4u, 5u, 8u, 9u, 16u}) {
            // A long run of the top value first (its byte-wide counter must
            // not wrap), then every value below m, one more often than the others.
            std::vector<std::uint32_t> values(8209);
            for (std::size_t i = 0; i < values.size(); ++i) {
                // For m = 5 this gives 4100 fours, then 2 at each multiple of 7 and i % 5
                // elsewhere.
                values[i] = static_cast<std::uint32_t>(i < 4100 ? m - 1 : i % 7 == 0 ? m / 2 : i % m);
            }
            // 4080 and 4097 both end inside the opening run, so all their values land on m - 1,
            // far more than a byte can hold.
            for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{37}, std::size_t{4080},
                                      std::size_t{4097}, values.size()}) {
                std::uint64_t counts[16] = {};
                counts[0] = 100;  // counts are added to
                k->count_each(values.data(), count, m, counts);
                // Goes through all 16 slots rather than m, so that a write at or past m shows as a
                // count other than 0.
                for (std::uint32_t value = 0; value < 16; ++value) {
                    const auto expected =
                        value < m ? static_cast<std::uint64_t>(std::count(
                                        values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count), value))
                                  : 0u;
                    EXPECT_EQ(counts[value], expected + (value == 0 ? 100u : 0u))
                        << k->name << ", m " << m << ", count " << count << ", value " << value;
                }
            }
        }
    }
}

TEST(draw_kernels, every_build_finds_a_value_wherever_it_stands) {
    struct contains_case {
        std::size_t count;
        std::ptrdiff_t at;  // where the value stands; -1: nowhere
        bool found;
    };
    const contains_case cases[] = {
        {0, -1, false},     // an empty list
        {0, 0, false},      // the value just past an empty list
        {1, 0, true},       // the only one
        {1, -1, false},     // a list of one without it
        {15, 14, true},     // the last of a short list
        {16, 15, true},     // the last of one vector
        {16, 16, false},    // the value just past the end
        {17, 16, true},     // the one past a vector
        {33, 0, true},      // the first, with a tail
        {33, 32, true},     // the last, in the tail
        {1000, 500, true},  // a long list
        {1000, 999, true},  // the last of a long list
        {1000, -1, false},  // a long list without it
    };
    for (const draw_kernels* k : all_kernels()) {
        for (const contains_case& c : cases) {
            // One element more than the kernel is told of, so a case can place the value just past
            // the end.
            std::vector<std::uint32_t> values(c.count + 1);
            // The filler stays within 0 to 6 and can never match 1000.
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint32_t>(i % 7);
            const std::uint32_t sought = 1000;
            if (c.at >= 0) values[static_cast<std::size_t>(c.at)] = sought;
            EXPECT_EQ(k->contains(values.data(), c.count, sought), c.found)
                << k->name << ", count " << c.count << ", at " << c.at;
        }
    }
}

TEST(draw_kernels, every_build_finds_a_count_wherever_it_stands_and_empties_the_table) {
    struct find_case {
        std::size_t count;
        std::ptrdiff_t at;  // where the count stands; -1: nowhere
        bool found;
    };
    const find_case cases[] = {
        {0, -1, false},  {0, 0, false},  {1, 0, true},   {1, -1, false},   {31, 30, true},   {32, 31, true},
        {32, 32, false}, {33, 32, true}, {365, 0, true}, {365, 364, true}, {365, -1, false}, {4096, 4000, true},
    };
    for (const draw_kernels* k : all_kernels()) {
        for (const find_case& c : cases) {
            std::vector<std::uint8_t> counts(c.count + 1);
            // The filler runs from 1 to 7: never the count sought, and never 0, so a zero
            // afterwards proves the kernel cleared it.
            for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::uint8_t>(i % 7 + 1);
            const std::uint8_t sought = 200;
            if (c.at >= 0) counts[static_cast<std::size_t>(c.at)] = sought;
            // Read after the count is placed, since in the {32, 32} case that slot holds 200 and
            // must keep it.
            const std::uint8_t past_the_end = counts[c.count];
            EXPECT_EQ(k->find_and_clear(counts.data(), c.count, sought), c.found)
                << k->name << ", count " << c.count << ", at " << c.at;
            // Clearing must not stop at a match: with the count at slot 0 of 365, the other 364
            // have to become zero too.
            EXPECT_EQ(std::count(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(c.count), 0),
                      static_cast<std::ptrdiff_t>(c.count))
                << k->name << ", count " << c.count;
            EXPECT_EQ(counts[c.count], past_the_end) << k->name << ", count " << c.count;
        }
    }
}

TEST(draw_kernels, every_build_counts_the_lanes_that_hold_a_count_and_empties_the_table) {
    struct lanes_case {
        std::size_t count;                // words
        std::vector<std::size_t> places;  // where the count stands: word * 8 + lane
        // Distinct lanes, not occurrences: places 3 and 35 are words 0 and 4, both lane 3, so the
        // answer is 1.
        std::uint32_t lanes;
    };
    const lanes_case cases[] = {
        {8, {}, 0},
        {8, {0}, 1},
        {8, {7 * 8 + 7}, 1},
        {8, {3, 4 * 8 + 3}, 1},  // two words, the same lane
        {16, {0 * 8 + 0, 1 * 8 + 1, 2 * 8 + 2, 3 * 8 + 3, 12 * 8 + 4, 13 * 8 + 5, 14 * 8 + 6, 15 * 8 + 7}, 8},
        {512, {511 * 8 + 5, 256 * 8 + 2}, 2},
    };
    for (const draw_kernels* k : all_kernels()) {
        for (const lanes_case& c : cases) {
            // The words start at zero, which the OR below needs; the extra one guards the end.
            std::vector<std::uint64_t> words(c.count + 1);
            // Every other byte some count from 1 to 199, never the one sought.
            for (std::size_t i = 0; i < words.size() * 8; ++i) {
                // Lane 0 is the lowest byte whatever the machine's byte order. For i = 13, the
                // value 14 goes into word 1, shifted by 40 bits to lane 5.
                words[i / 8] |= std::uint64_t{i % 199 + 1} << i % 8 * 8;
            }
            const std::uint8_t sought = 200;
            for (std::size_t place : c.places) {
                // The filler must go first: at place 0 it is 1, and 200 ORed onto it would give
                // 201.
                words[place / 8] &= ~(std::uint64_t{0xFF} << place % 8 * 8);
                words[place / 8] |= std::uint64_t{sought} << place % 8 * 8;
            }
            const std::uint64_t past_the_end = words[c.count];
            EXPECT_EQ(k->find_and_clear_lanes(words.data(), c.count, sought), c.lanes)
                << k->name << ", " << c.count << " words";
            // Compares whole words with 0, so a single byte left in any lane fails.
            EXPECT_EQ(std::count(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(c.count), 0),
                      static_cast<std::ptrdiff_t>(c.count))
                << k->name << ", " << c.count << " words";
            EXPECT_EQ(words[c.count], past_the_end) << k->name << ", " << c.count << " words";
        }
    }
}

}  // namespace
}  // namespace frequenza
