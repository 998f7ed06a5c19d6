#include "trial/exact_counts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace frequenza {
namespace {

TEST(count_list, counts_distinct_values_and_those_at_the_target) {
    std::vector<std::uint32_t> each_twice;
    for (std::uint32_t value = 1; value <= 64; ++value) each_twice.insert(each_twice.end(), {value, value});
    struct list_case {
        std::vector<std::uint32_t> values;
        std::uint32_t target;
        std::size_t distinct, at_target;
    };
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
        std::vector<std::uint32_t> repeats;
        for (std::size_t i = 0; i < c.draws.size(); ++i) {
            if (std::count(c.draws.begin(), c.draws.begin() + static_cast<std::ptrdiff_t>(i), c.draws[i]) > 0) {
                repeats.push_back(c.draws[i]);
            }
        }
        EXPECT_EQ(repeats_hold_count(counter, repeats.data(), repeats.size(), c.draws.size(), c.z), c.hit)
            << c.draws.size() << " draws, z " << c.z;
    }
}

}  // namespace
}  // namespace frequenza
