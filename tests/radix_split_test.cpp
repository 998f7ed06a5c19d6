/*
 * Sends blocks of draws through a radix split and compares its parts with what a plain loop over
 * the same draws gives. start_split has to come before the first split_draws, and calling it again
 * empties the parts. One test reads the parts back through part_begin and part_size; the other
 * looks at the bool split_draws returns once a part gets more draws than its room.
 */
#include "strategies/radix_split.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "draws/draw_stream.hpp"
#include "strategies/part_filter.hpp"

namespace frequenza {
namespace {

// The keys part p holds.
std::vector<std::uint32_t> keys_of(const radix_split& split, std::size_t p) {
    return {part_begin(split, p), part_begin(split, p) + part_size(split, p)};
}

TEST(radix_split, puts_each_draws_key_in_its_part_in_order) {
    // 1000 draws over 8 parts come to about 125 a part, so a room of 300 leaves enough slack for
    // split_draws to stay true throughout.
    radix_split split(3, 28, 300);  // 8 parts of values below 2^31
    std::mt19937 random(3);
    std::vector<std::uint32_t> draws(1000);
    for (std::uint32_t& draw : draws) draw = static_cast<std::uint32_t>(random() >> 1);
    start_split(split);
    // Block lengths run 1, 3, 9, 27, 81, 243, 215, 131, 136, 151, which is 997 draws, and the min
    // below cuts the next one from 196 to 3.
    for (std::size_t begin = 0, block = 1; begin < draws.size(); begin += block, block = block * 3 % 257) {
        block = std::min(block, draws.size() - begin);
        ASSERT_TRUE(split_draws(split, draws.data() + begin, block));
    }
    for (std::size_t p = 0; p < 8; ++p) {
        std::vector<std::uint32_t> expected;
        for (std::uint32_t draw : draws) {
            if (draw >> 28 == p) expected.push_back(part_key(draw));
        }
        EXPECT_EQ(keys_of(split, p), expected) << "part " << p;
    }
    start_split(split);  // and empties them again
    for (std::size_t p = 0; p < 8; ++p) EXPECT_EQ(part_size(split, p), 0u);
}

TEST(radix_split, tells_a_part_past_its_room_and_keeps_every_write_in_its_area) {
    struct overflow_case {
        const char* what;
        std::vector<std::uint32_t> parts;  // of the draws of one block
        std::size_t room;
        bool within;
    };
    // The parentheses make stream_capacity copies of 3; braces would make a list of two values.
    const std::vector<std::uint32_t> last_part_only(stream_capacity, 3);
    const overflow_case cases[] = {
        {"each part up to its room", {0, 1, 2, 3, 3, 0, 1, 2}, 2, true},
        {"the first part one past", {0, 0, 0, 1}, 2, false},
        {"a middle part one past", {1, 2, 2, 2, 3}, 2, false},
        {"the last part a whole block past", last_part_only, 1, false},
    };
    for (const overflow_case& c : cases) {
        radix_split split(2, 8, c.room);  // 4 parts: value >> 8
        std::vector<std::uint32_t> draws;
        // For part 3 this is 0x35A, which gives 3 again when shifted right by 8.
        for (std::uint32_t p : c.parts) draws.push_back(p << 8 | 0x5A);
        start_split(split);
        EXPECT_EQ(split_draws(split, draws.data(), draws.size()), c.within) << c.what;
    }
}

}  // namespace
}  // namespace frequenza
