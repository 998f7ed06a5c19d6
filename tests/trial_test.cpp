/*
 * Checks the steps of a trial one by one and then the loop that counts hits. A trial draws k
 * values into a buffer, sorts them in place and looks for a run of exactly z equal neighbours,
 * while slot k holds a sentinel that closes the last run. The generator state passes from one
 * trial to the next, so a wrong number of steps in one trial changes those after it. Most buffers
 * here have guard slots around them to show stray writes.
 */
#include "trial/trial.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "trial/random.hpp"

namespace frequenza {
namespace {

using values = std::vector<std::int32_t>;

// A draw buffer of k+1 slots with a guard slot on each side, so that a write
// outside 0..k shows.
struct guarded_buffer {
    static constexpr std::int32_t guard = -123456789;
    values slots;
    // For a draw of 6 values there are 9 slots: a guard at 0, the draw at 1 to 6, the sentinel at
    // 7 and a guard at 8.
    explicit guarded_buffer(const values& draw, std::int32_t sentinel) : slots(draw.size() + 3, guard) {
        std::copy(draw.begin(), draw.end(), slots.begin() + 1);
        slots[draw.size() + 1] = sentinel;
    }
    // Skips the front guard, so the code under test sees the draw from index 0 and the sentinel at
    // index k.
    std::int32_t* data() { return slots.data() + 1; }
    values draw() const { return values(slots.begin() + 1, slots.end() - 2); }
    std::int32_t sentinel() const { return slots[slots.size() - 2]; }
    bool guards_intact() const { return slots.front() == guard && slots.back() == guard; }
};

TEST(sentinel_for, wraps_at_the_top_of_the_range) {
    EXPECT_EQ(sentinel_for(6), 7);
    EXPECT_EQ(sentinel_for(-1), 0);
    // INT32_MAX + 1 does not fit in 32 bits, and the expected result is the wrapped value.
    EXPECT_EQ(sentinel_for(INT32_MAX), INT32_MIN);
    EXPECT_EQ(sentinel_for(INT32_MIN), INT32_MIN + 1);
}

TEST(trial, draws_sorts_and_tests_as_the_known_trials_do) {
    struct trial_case {
        std::int32_t seed;
        values drawn;
        values sorted;
        bool hit;
    };
    // N = 6, K = 6, Z = 2, consecutive trials from one seeding.
    const std::vector<std::vector<trial_case>> runs = {
        {{1, {4, 2, 2, 0, 4, 0}, {0, 0, 2, 2, 4, 4}, true},
         {1, {2, 0, 5, 4, 3, 3}, {0, 2, 3, 3, 4, 5}, true},
         {1, {4, 0, 0, 3, 3, 1}, {0, 0, 1, 3, 3, 4}, true}},
        {{42, {0, 1, 3, 1, 2, 2}, {0, 1, 1, 2, 2, 3}, true},
         {42, {1, 4, 3, 0, 2, 0}, {0, 0, 1, 2, 3, 4}, true},
         {42, {0, 0, 2, 0, 1, 0}, {0, 0, 0, 0, 1, 2}, false}},
    };
    for (const auto& run : runs) {
        std::uint64_t state = 0;
        // Seeded once for each run of three trials. The second and third start from the state the
        // one before left, so their order matters.
        seed_random(state, run.front().seed);
        // The 99s lie outside the values 0 to 5 that n = 6 can give, and 7 is the sentinel for n =
        // 6.
        guarded_buffer buffer(values(6, 99), 7);
        for (const trial_case& c : run) {
            draw_values(state, 6, 6, buffer.data());
            EXPECT_EQ(buffer.draw(), c.drawn);
            sort_range(0, 5, buffer.data());
            EXPECT_EQ(buffer.draw(), c.sorted);
            // The miss in the second run sorts to 0 0 0 0 1 2, with runs of 4, 1 and 1 but none of
            // 2.
            EXPECT_EQ(has_run_of(2, 6, buffer.data()), c.hit);
        }
        EXPECT_EQ(buffer.sentinel(), 7);
        EXPECT_TRUE(buffer.guards_intact());
    }
}

TEST(draw_values, maps_every_divisor_to_a_remainder_of_the_dividend) {
    const std::int32_t divisors[] = {6, -6, 1, -1, 2, INT32_MAX, INT32_MIN, 1000};
    for (std::int32_t n : divisors) {
        std::uint64_t state = 5;
        // A second state steps beside the first, one output for each slot, and both must end
        // equal.
        std::uint64_t expected_state = 5;
        values drawn(50);
        draw_values(state, n, 50, drawn.data());
        for (std::int32_t value : drawn) {
            const std::int32_t raw = next_random31(expected_state);
            // Widened before negating because -INT32_MIN does not fit in 32 bits. The divisors 6
            // and -6 give the same values, and INT32_MIN divides by 2^31, which leaves each 31-bit
            // output as it is.
            const std::int64_t magnitude = n < 0 ? -static_cast<std::int64_t>(n) : n;
            EXPECT_EQ(value, static_cast<std::int32_t>(raw % magnitude)) << "n " << n;
        }
        EXPECT_EQ(state, expected_state) << "one step per slot";
    }
}

TEST(draw_values, does_not_step_for_zero_n_or_no_slots) {
    std::uint64_t state = 77;
    // Filled with 9 so that the zeros expected below must have been written by the call with n =
    // 0.
    values drawn(4, 9);
    draw_values(state, 0, 4, drawn.data());
    EXPECT_EQ(drawn, values(4, 0));
    EXPECT_EQ(state, 77u);
    draw_values(state, 6, 0, drawn.data());
    draw_values(state, 6, -5, drawn.data());
    EXPECT_EQ(drawn, values(4, 0));
    EXPECT_EQ(state, 77u);
}

TEST(partition_range, ends_the_worked_examples_in_their_states) {
    struct partition_case {
        values before;
        values after;
        std::ptrdiff_t pivot;
    };
    // The exact order after the call is pinned, not just a valid partition. In the first case the
    // pivot 1 ends at index 0 and the rest stays unsorted; in the second, 5 ends at index 4 with
    // smaller values before it and 6 after it.
    const partition_case cases[] = {
        {{2, 3, 1, 4, 5}, {1, 4, 3, 5, 2}, 0},
        {{1, 2, 5, 3, 6, 4}, {1, 2, 3, 4, 5, 6}, 4},
        {{5, 3}, {3, 5}, 1},
        {{3, 5}, {3, 5}, 0},
        {{4, 4}, {4, 4}, 0},
    };
    for (const auto& c : cases) {
        guarded_buffer buffer(c.before, 0);
        // The upper bound is inclusive, so it is the index of the last value.
        const auto hi = static_cast<std::ptrdiff_t>(c.before.size()) - 1;
        EXPECT_EQ(partition_range(0, hi, buffer.data()), c.pivot);
        EXPECT_EQ(buffer.draw(), c.after);
        EXPECT_TRUE(buffer.guards_intact());
    }
}

TEST(sort_range, agrees_with_std_sort_and_leaves_the_sentinel_alone) {
    std::mt19937 random_values(2024);
    // The empty input gives the range 0 to -1, which must leave the buffer untouched.
    std::vector<values> inputs = {{}, {1}, {5, 3}, {3, 5}, {7, 7, 7, 7, 7}};
    for (std::size_t size : {3u, 10u, 101u, 1000u, 4096u}) {
        values ascending(size), descending(size), equal(size, 4), organ(size), random(size), few(size);
        for (std::size_t i = 0; i < size; ++i) {
            ascending[i] = static_cast<std::int32_t>(i);
            descending[i] = static_cast<std::int32_t>(size - i);
            organ[i] = static_cast<std::int32_t>(std::min(i, size - i));  // rises to the middle, then falls
            random[i] = static_cast<std::int32_t>(random_values());
            // The cast comes before the subtraction, which gives -1, 0 or 1 and so long stretches
            // of equal values.
            few[i] = static_cast<std::int32_t>(random_values() % 3) - 1;
        }
        for (auto* input : {&ascending, &descending, &equal, &organ, &random, &few}) inputs.push_back(*input);
    }
    inputs.push_back({INT32_MAX, INT32_MIN, 0, -1, INT32_MIN, INT32_MAX});
    for (const values& input : inputs) {
        // No value is smaller than this sentinel, so a sort that reached one slot too far would
        // pull it into the draw.
        guarded_buffer buffer(input, INT32_MIN);
        sort_range(0, static_cast<std::ptrdiff_t>(input.size()) - 1, buffer.data());
        values expected = input;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(buffer.draw(), expected) << "size " << input.size();
        EXPECT_EQ(buffer.sentinel(), INT32_MIN);
        EXPECT_TRUE(buffer.guards_intact());
    }
}

TEST(has_run_of, finds_a_closed_run_of_exactly_z) {
    struct run_case {
        values slots;  // the draw followed by the sentinel
        std::int32_t z;
        bool expected;
    };
    // A run counts when the slot after it differs, and its length must be z exactly. The first
    // draw has runs of 2, 3 and 1, so z = 1, 2 and 3 hit while 0, 4, 7 and -1 do not.
    const run_case cases[] = {
        {{0, 0, 1, 1, 1, 2, 7}, 1, true},  // the run of 2, closed by the sentinel
        {{0, 0, 1, 1, 1, 2, 7}, 2, true},
        {{0, 0, 1, 1, 1, 2, 7}, 3, true},
        {{0, 0, 1, 1, 1, 2, 7}, 0, false},
        {{0, 0, 1, 1, 1, 2, 7}, 4, false},
        {{0, 0, 1, 1, 1, 2, 7}, 7, false},
        {{0, 0, 1, 1, 1, 2, 7}, -1, false},
        {{1, 0, 1, 9}, 1, true},  // unsorted: stretches of equal neighbours
        {{1, 0, 1, 9}, 2, false},
        {{0, 0, 0, 0}, 3, false},  // the sentinel equals the draw: the run never closes
        {{0, 0, 0, 1}, 3, true},
        {{5, 6}, 1, true},
        {{5, 6}, 2, false},
        {{5, 5}, 1, false},
        {{INT32_MIN + 1, INT32_MIN + 1, INT32_MIN}, 2, true},
    };
    for (const auto& c : cases) {
        // The last slot is the sentinel and is not counted in k.
        const auto k = static_cast<std::int32_t>(c.slots.size()) - 1;
        guarded_buffer buffer(values(c.slots.begin(), c.slots.end() - 1), c.slots.back());
        EXPECT_EQ(has_run_of(c.z, k, buffer.data()), c.expected) << "z " << c.z << ", k " << k;
    }
}

TEST(has_run_of, reads_nothing_without_slots) {
    // A null buffer would fault on any read, so k of 0 or below has to return first.
    EXPECT_FALSE(has_run_of(1, 0, nullptr));
    EXPECT_FALSE(has_run_of(0, -3, nullptr));
}

TEST(count_hits_reference, answers_the_edge_cases) {
    struct hits_case {
        std::int32_t n, k, z, trial_count, hits;
    };
    // With n = 0 the sentinel is 1 and closes the run of four zeros, which hits for z = 4 but not
    // for z = 3. With n = -1 the values are zeros again, but the sentinel is 0 as well, so the run
    // stays open.
    const hits_case cases[] = {
        {6, 6, 2, 3, 3},                       // the known trials from seed 1 are all hits
        {6, 6, 2, -5, 0},                      // no trial runs
        {6, 0, 0, 10, 0},                      // an empty draw has no run
        {0, 4, 4, 10, 10},                     // every draw is four zeros
        {0, 4, 3, 10, 0},  {-1, 4, 4, 10, 0},  // the sentinel 0 equals every draw
        {1, 1, 1, 10, 10}, {INT32_MAX, 3, 1, 10, 10},
    };
    for (const auto& c : cases) {
        std::uint64_t state = 0;
        // Each case starts from seed 1 again, so its hits do not depend on the cases before it.
        seed_random(state, 1);
        guarded_buffer buffer(values(static_cast<std::size_t>(std::max(c.k, 0))), sentinel_for(c.n));
        EXPECT_EQ(count_hits_reference(state, c.n, c.k, c.z, c.trial_count, buffer.data()), c.hits)
            << c.n << " " << c.k << " " << c.z;
        EXPECT_TRUE(buffer.guards_intact());
    }
}

}  // namespace
}  // namespace frequenza
