/*
 * Pins the random generator to fixed numbers, from seeding through single steps to long jumps.
 * seed_random sets a 64-bit state, next_random31 advances it and returns 31 bits of its high half,
 * and random_jump must reach the same state as that many single steps. The last test covers how a
 * clock reading becomes a seed.
 */
#include "trial/random.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace frequenza {
namespace {

// The state is taken by value, so the caller's state does not advance.
std::vector<std::int32_t> first_outputs(std::uint64_t state, int count) {
    std::vector<std::int32_t> outputs;
    for (int i = 0; i < count; ++i) outputs.push_back(next_random31(state));
    return outputs;
}

TEST(generator, is_pinned_by_known_outputs) {
    struct vector_case {
        std::int32_t seed;
        std::vector<std::int32_t> outputs;
    };
    // The row of seed 0 is the row of seed 1 one output later, with a 0 in front.
    const vector_case cases[] = {
        {1, {346, 13854878, 1621890440, 816282396, 1778554774, 821126358}},
        {42, {14532, 581890693, 979355415, 2146090951, 429532976, 221266934}},
        {0, {0, 346, 13854878, 1621890440, 816282396, 1778554774}},
    };
    for (const auto& c : cases) {
        // A start other than zero would show in the outputs if seed_random kept part of the old
        // state.
        std::uint64_t state = 99;
        seed_random(state, c.seed);
        EXPECT_EQ(first_outputs(state, 6), c.outputs) << "seed " << c.seed;
    }
}

TEST(generator, starts_from_state_one_before_seeding) {
    std::uint64_t state = random_state_unseeded;
    EXPECT_EQ(next_random31(state), 346);
}

TEST(generator, seed_fills_the_low_half_only) {
    std::uint64_t state = 0;
    // Sign extension of -1 would set all 64 bits; the high half has to stay zero.
    seed_random(state, -1);
    EXPECT_EQ(state, 0x00000000FFFFFFFFULL);
    seed_random(state, INT32_MIN);
    EXPECT_EQ(state, 0x0000000080000000ULL);
}

TEST(generator, outputs_stay_in_31_bits_and_take_the_high_half) {
    // The top bit of the high half is dropped: 0xFFFFFFFF becomes 0x7FFFFFFF, and 0x80000000
    // becomes 0.
    EXPECT_EQ(random_output(0xFFFFFFFF00000000ULL), INT32_MAX);
    EXPECT_EQ(random_output(0x80000000FFFFFFFFULL), 0);
    EXPECT_EQ(random_output(0x1234567800000000ULL), 0x12345678);
}

TEST(generator, jump_equals_stepping_one_at_a_time) {
    std::uint64_t stepped = 0xDEADBEEFCAFEF00DULL;
    const std::uint64_t start = stepped;
    for (std::uint64_t steps = 0; steps <= 1000; ++steps) {
        // The comparison comes before the step, so the first round checks that a jump of 0 steps
        // returns the start.
        ASSERT_EQ(random_jump(start, steps), stepped) << steps << " steps";
        next_random31(stepped);
    }
}

TEST(generator, jumps_compose) {
    const std::uint64_t start = 12345;
    const std::uint64_t big = 3'000'000'007ULL;
    EXPECT_EQ(random_jump(random_jump(start, big), 77), random_jump(start, big + 77));
    // A step count of 2^40 would become 0 if it were narrowed to 32 bits.
    EXPECT_EQ(random_jump(start, 1ULL << 40), random_jump(random_jump(start, 1ULL << 39), 1ULL << 39));
}

TEST(seed_from_clock, keeps_positive_32_bit_seconds_and_gives_minus_one_otherwise) {
    // One second past INT32_MAX must give -1, not the INT32_MIN that a plain narrowing would
    // leave.
    const std::pair<std::int64_t, std::int32_t> cases[] = {
        {1, 1},
        {1'765'000'000, 1'765'000'000},
        {INT32_MAX, INT32_MAX},
        {static_cast<std::int64_t>(INT32_MAX) + 1, -1},  // 2038-01-19 03:14:08 UTC
        {0, -1},
        {-1, -1},
        {-86'400, -1},
        {INT64_MAX, -1},
    };
    for (const auto& [seconds, seed] : cases) EXPECT_EQ(seed_from_clock(seconds), seed) << seconds;
}

}  // namespace
}  // namespace frequenza
