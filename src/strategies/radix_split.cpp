/*
 * Scatters a trial's draws into one run of keys per part: start_split points each cursor at its
 * run's first slot, then split_draws, block after block, stores keys and advances the cursors.
 */
#include "strategies/radix_split.hpp"

#include "draws/draw_stream.hpp"
#include "strategies/part_filter.hpp"

namespace frequenza {

// Both arrays start uninitialised, so start_split must run before the first split_draws.
radix_split::radix_split(unsigned parts_bits, unsigned shift_, std::size_t room_)
    : shift(shift_),
      parts(std::size_t{1} << parts_bits),
      room(room_),
      area(new std::uint32_t[parts * room_ + stream_capacity]),
      cursors(new std::uint32_t[parts]) {}

void start_split(radix_split& split) {
    for (std::size_t p = 0; p < split.parts; ++p) split.cursors[p] = static_cast<std::uint32_t>(p * split.room);
}

// Four draws at a time: their loads and parts first, then their stores.
bool split_draws(radix_split& split, const std::uint32_t* draws, std::size_t count) {
    std::uint32_t* const cursors = split.cursors.get();
    std::uint32_t* const area = split.area.get();
    const unsigned shift = split.shift;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::uint32_t v0 = draws[i], v1 = draws[i + 1], v2 = draws[i + 2], v3 = draws[i + 3];
        // Each store rereads its cursor, so draws of one group that share a part still take
        // successive slots.
        area[cursors[v0 >> shift]++] = part_key(v0);
        area[cursors[v1 >> shift]++] = part_key(v1);
        area[cursors[v2 >> shift]++] = part_key(v2);
        area[cursors[v3 >> shift]++] = part_key(v3);
    }
    for (; i < count; ++i) area[cursors[draws[i] >> shift]++] = part_key(draws[i]);
    bool within = true;
    // Checking once a block is enough: no part was over its room before, so the last overruns by
    // at most count slots, within the margin.
    for (std::size_t p = 0; p < split.parts; ++p) within &= part_size(split, p) <= split.room;
    return within;
}

}  // namespace frequenza
