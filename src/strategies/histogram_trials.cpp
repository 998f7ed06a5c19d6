// Few values (m <= 16), long draws: each block of draws is counted by the
// vector kernel, and the trial ends once decided: a hit when more values
// stand at z than draws remain, a miss when no value can still end at z.
// The draws before the first point where either can happen are counted in
// one go; a short trial that cannot be decided before its second half, in
// one go whole.
//
// A long trial may also be cut into pieces counted apart, on threads of
// their own (histogram_piece): the counts of the pieces add up to the
// trial's. A piece alone cannot see a hit, but it sees a miss as soon as
// no value can end at z: each is past z in the piece alone, or out of its
// reach even if every other draw of the trial were it.
#include "strategies/trial_strategies.hpp"

#include <algorithm>

namespace frequenza {

std::int32_t histogram_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                              std::int32_t trial_count) {
    const auto wanted = static_cast<std::uint64_t>(z);
    const std::uint64_t undecided = static_cast<std::uint64_t>(k) - first_decision_at(m, k, z);
    const bool whole_at_once =
        k <= static_cast<std::int32_t>(contiguous_max) && 2 * undecided < static_cast<std::uint64_t>(k);
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        std::uint64_t counts[histogram_value_limit] = {};
        if (whole_at_once) {
            stream.kernels->count_each(take_draws_contiguous(stream, static_cast<std::size_t>(k)),
                                       static_cast<std::size_t>(k), m, counts);
            hits += std::count(counts, counts + m, wanted) != 0 ? 1 : 0;
            continue;
        }
        auto remaining = static_cast<std::uint64_t>(k);
        std::size_t block = first_block;
        for (;;) {
            std::size_t count = 0;
            const std::uint32_t* draws = take_draws(stream, draws_to_take(remaining, undecided, block), count);
            stream.kernels->count_each(draws, count, m, counts);
            remaining -= count;
            if (remaining > undecided) continue;
            std::uint64_t exact = 0;
            std::uint64_t still_possible = 0;
            for (std::uint32_t value = 0; value < m; ++value) {
                exact += counts[value] == wanted ? 1u : 0u;
                still_possible += counts[value] <= wanted && counts[value] + remaining >= wanted ? 1u : 0u;
            }
            if (exact > remaining) {
                ++hits;
                break;
            }
            if (still_possible == 0) break;
            block = next_block(block);
        }
        skip_draws(stream, remaining);
    }
    return hits;
}

bool histogram_piece(draw_stream& stream, std::uint32_t m, std::uint64_t draws, std::int32_t k, std::int32_t z,
                     std::uint64_t* counts) {
    const auto wanted = static_cast<std::uint64_t>(z);
    std::fill(counts, counts + m, std::uint64_t{0});
    std::size_t block = first_block;
    for (std::uint64_t remaining = draws; remaining > 0; block = next_block(block)) {
        std::size_t count = 0;
        const std::uint32_t* piece_draws = take_draws(stream, std::min<std::uint64_t>(remaining, block), count);
        stream.kernels->count_each(piece_draws, count, m, counts);
        remaining -= count;
        // The trial's other draws, those of the other pieces among them.
        const std::uint64_t elsewhere = static_cast<std::uint64_t>(k) - (draws - remaining);
        const bool possible = std::any_of(counts, counts + m, [wanted, elsewhere](std::uint64_t c) {
            return c <= wanted && c + elsewhere >= wanted;
        });
        if (!possible) return false;
    }
    return true;
}

}  // namespace frequenza
