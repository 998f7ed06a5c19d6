/*
 * Checks three ways of deciding from lists of draws whether some value occurs a given number of
 * times: counting a whole list, judging a trial from its repeated draws, and certifying a hit from
 * the first part of a trial. The last two take the output of repeats_of, which turns plain draws
 * into the repeats they expect. A counter is shared across the cases of a test, so anything left
 * over from one list would spoil the next.
 */
#include "strategies/exact_counts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace frequenza {
namespace {

TEST(count_list, counts_distinct_values_and_those_at_the_target) {
    // 128 entries with 64 distinct values, so both counts are known: 64 at target 2, none at
    // target 1.
    std::vector<std::uint32_t> each_twice;
    for (std::uint32_t value = 1; value <= 64; ++value) each_twice.insert(each_twice.end(), {value, value});
    struct list_case {
        std::vector<std::uint32_t> values;
        std::uint32_t target;
        std::size_t distinct, at_target;
    };
    // Being at the target means exactly that count. In the row mixing 0 and 0x80000000, 0 comes
    // three times and the other twice, so target 2 gives two distinct values and one at the
    // target.
    const list_case cases[] = {
        {{}, 1, 0, 0},
        {{5}, 1, 1, 1},
        {{5, 5}, 1, 1, 0},
        {{5, 5, 7}, 2, 2, 1},
        {{5, 5, 5}, 2, 1, 0},  // past the target
        {{0, 0x80000000u, 0, 0x80000000u, 0}, 2, 2, 1},
        {{0xFFFFFFFFu, 0xFFFFFFFFu}, 2, 1, 1},
        {each_twice, 2, 64, 64},
        {each_twice, 1, 64, 0},
        {{9}, 1, 1, 1},  // after a long list the table is empty again
        {{9, 9}, 2, 1, 1},
    };
    exact_counter counter;
    for (const list_case& c : cases) {
        const list_counts counts = count_list(counter, c.values.data(), c.values.size(), c.target);
        EXPECT_EQ(counts.distinct, c.distinct) << c.values.size() << " values, target " << c.target;
        EXPECT_EQ(counts.at_target, c.at_target) << c.values.size() << " values, target " << c.target;
    }
}

// Each draw of a value already drawn before it, in order.
std::vector<std::uint32_t> repeats_of(const std::vector<std::uint32_t>& draws) {
    std::vector<std::uint32_t> repeats;
    for (std::size_t i = 0; i < draws.size(); ++i) {
        // Looks only at earlier draws, so a value drawn m times is listed m - 1 times: 4, 4, 4
        // gives 4, 4.
        if (std::count(draws.begin(), draws.begin() + static_cast<std::ptrdiff_t>(i), draws[i]) > 0) {
            repeats.push_back(draws[i]);
        }
    }
    return repeats;
}

// For z of 2 or more, a value drawn z times is z - 1 times among the repeats. For z = 1 the number
// of draws is needed too: 4, 4, 7, 9, 9 has 5 draws and 2 repeats, so 3 distinct values, of which
// 2 repeat and one is single.
TEST(repeats_hold_count, decides_a_trial_from_its_repeats_alone) {
    struct trial_case {
        std::vector<std::uint32_t> draws;
        std::uint32_t z;
        bool hit;
    };
    const trial_case cases[] = {
        {{4, 4, 7, 9, 9}, 2, true}, {{4, 4, 7, 9, 9}, 1, true},  // 7 drawn once
        {{4, 4, 9, 9}, 1, false},   {{4, 4, 9, 9}, 2, true},    {{4, 4, 9, 9}, 3, false},
        {{4, 4, 4}, 3, true},       {{4, 4, 4}, 2, false},      {{4, 4, 4}, 1, false},
        {{4, 9, 7}, 1, true},       {{4, 9, 7}, 2, false},      {{4, 4, 4, 9, 9}, 2, true},
    };
    exact_counter counter;
    for (const trial_case& c : cases) {
        const std::vector<std::uint32_t> repeats = repeats_of(c.draws);
        EXPECT_EQ(repeats_hold_count(counter, repeats.data(), repeats.size(), c.draws.size(), c.z), c.hit)
            << c.draws.size() << " draws, z " << c.z;
    }
}

// The answer is one-sided: true proves a hit, false proves nothing. With head 4, 7, 9 and rest 7,
// 9, the value 7 is drawn twice in all, yet z = 2 is not certified.
TEST(repeats_certify_hit, finds_a_value_at_z_in_the_head_that_the_rest_never_draws) {
    struct certify_case {
        std::vector<std::uint32_t> head, rest;
        std::uint32_t z;
        bool certified;
    };
    // 39 ones and a final 6, so a search that skipped the tail of the rest would wrongly certify
    // 6.
    std::vector<std::uint32_t> long_rest(40, 1);
    long_rest.back() = 6;
    const certify_case cases[] = {
        {{4, 7, 4}, {8, 9}, 2, true},                      // 4 drawn twice, never again
        {{4, 7, 4}, {8, 4}, 2, false},                     // 4 drawn a third time
        {{4, 4, 4}, {8, 9}, 2, false},                     // 4 past 2 already
        {{4, 4, 4}, {8, 9}, 3, true},                      // 4 drawn three times, never again
        {{4, 4, 5, 5}, {4, 9}, 2, true},                   // the first value fails, the second holds
        {{4, 7, 9}, {7, 9}, 2, false},                     // no repeat in the head
        {{4, 7}, {4, 8}, 1, true},                         // 4 drawn again, 7 never
        {{4, 4, 7}, {7, 8}, 1, false},                     // 4 twice in the head, 7 again in the rest
        {{4}, {}, 1, true},                                // no rest
        {{}, {4}, 1, false},                               // no head
        {{0x7FFFFFFFu, 0x7FFFFFFFu}, long_rest, 2, true},  // the largest value, a rest past a vector
        {{6, 6}, long_rest, 2, false},                     // drawn again last
    };
    const draw_kernels* kernels[3] = {};
    // Only the first builds entries are filled in and used. Each build must give the same answers
    // to the same cases.
    const std::size_t builds = available_draw_kernels(kernels, 3);
    for (std::size_t b = 0; b < builds; ++b) {
        for (const certify_case& c : cases) {
            // Repeats come from the head alone; draws of the rest are passed separately.
            const std::vector<std::uint32_t> repeats = repeats_of(c.head);
            EXPECT_EQ(repeats_certify_hit(repeats.data(), repeats.size(), c.head.data(), c.head.size(), c.rest.data(),
                                          c.rest.size(), c.z, *kernels[b]),
                      c.certified)
                << kernels[b]->name << ": " << c.head.size() << " draws in the head, " << c.rest.size()
                << " in the rest, z " << c.z;
        }
    }
}

}  // namespace
}  // namespace frequenza
