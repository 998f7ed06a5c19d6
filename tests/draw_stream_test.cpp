#include "draws/draw_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "trial/random.hpp"

namespace frequenza {
namespace {

// The draws of a stream from state, taken wanted at a time (fewer where the
// buffer ends), until count are taken; returns the last one.
std::uint32_t take(draw_stream& stream, std::uint64_t count, std::uint64_t wanted) {
    std::uint32_t last = 0;
    while (count != 0) {
        std::size_t taken = 0;
        const std::uint32_t* draws = take_draws(stream, std::min(count, wanted), taken);
        last = draws[taken - 1];
        count -= taken;
    }
    return last;
}

TEST(draw_stream, gives_the_state_before_its_next_draw) {
    struct position_case {
        std::uint64_t taken, wanted, skipped;
    };
    const position_case cases[] = {
        {0, 1, 0},           // nothing generated yet
        {1, 1, 0},           // one draw of a block of 256
        {255, 255, 0},       // one left in the block
        {256, 256, 0},       // the block used up
        {5000, 4096, 0},     // a full buffer and part of the next
        {100, 100, 10'000},  // past the buffer by a jump
        {100, 100, 50},      // within the buffer
    };
    constexpr std::uint32_t m = 1000;
    constexpr std::uint64_t start = 12345;
    for (const position_case& c : cases) {
        auto stream = make_draw_stream(start, m);
        take(*stream, c.taken, c.wanted);
        skip_draws(*stream, c.skipped);
        const std::uint64_t before = state_before_next(*stream);
        EXPECT_EQ(before, random_jump(start, c.taken + c.skipped)) << c.taken << " taken, " << c.skipped << " skipped";
        // A stream started there gives the same draws.
        auto again = make_draw_stream(before, m);
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(take(*again, 1, 1), take(*stream, 1, 1)) << c.taken << " taken, draw " << i << " after";
        }
    }
}

}  // namespace
}  // namespace frequenza
