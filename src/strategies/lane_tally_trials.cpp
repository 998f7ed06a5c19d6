// Short trials of a few thousand values at most, eight at a time: a table
// of one 64-bit word per value holds the counts of eight trials side by
// side, trial j's in byte lane j (bits 8j to 8j + 7). Trial j's draws add
// 1 << 8j to their values' words, and one vector pass over the table then
// finds which lanes hold a count of exactly z and empties it for the next
// eight (find_and_clear_lanes, a draw kernel built for each instruction set).
//
// Why it is exact: a lane counts the draws of its own trial alone, and a
// trial has at most 255 draws, so no count passes into the next lane; the
// trial hits when some value's count in its lane is z. Lanes past the
// trials of a last, shorter batch count nothing, and 0 is never z.
//
// Why it is fast: a draw costs one increment of a whole word in memory,
// its amount fixed for the trial, and the table's pass reads and clears a
// byte a value a trial. A tally of a byte a value pays a byte's store a
// draw, which on AMD's Zen 3 costs twice a word's (measured), and its
// table's scan or walk once a trial, not once in eight.
#include <vector>

#include "strategies/trial_strategies.hpp"

namespace frequenza {

namespace {

constexpr std::size_t lanes = 8;  // trials a word counts

// counts[draws[i]] += one for i < count. Unrolled: the increments of
// several draws overlap.
inline void count_lane(std::uint64_t* counts, const std::uint32_t* draws, std::size_t count, std::uint64_t one) {
#pragma GCC unroll 8
    for (std::size_t i = 0; i < count; ++i) counts[draws[i]] += one;
}

}  // namespace

std::int32_t lane_tally_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                               std::int32_t trial_count) {
    std::vector<std::uint64_t> counts((std::size_t{m} + 7) / 8 * 8, 0);  // whole passes of eight words
    const auto draws = static_cast<std::size_t>(k);
    const auto wanted = static_cast<std::uint8_t>(z);
    const draw_kernels& kernels = *stream.kernels;
    return count_batched_trials(stream, k, trial_count, lanes, [&](const std::uint32_t* batch, std::size_t trials) {
        std::uint64_t one = 1;
        for (std::size_t trial = 0; trial < trials; ++trial, batch += draws, one <<= 8) {
            count_lane(counts.data(), batch, draws, one);
        }
        return static_cast<std::int32_t>(kernels.find_and_clear_lanes(counts.data(), counts.size(), wanted));
    });
}

}  // namespace frequenza
