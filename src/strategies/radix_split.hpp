// A trial's draws split by their high bits into parts as they come from the
// stream, each part a run of `room` slots written in order: one pass, each
// draw written once, as its key for the part's filter (part_filter.hpp),
// and the cursors of every part (32-bit offsets) in the first-level cache.
//
// The room of a part is fixed beforehand (from the draws a part is expected
// to get), not counted first: a part that gets more draws than its room
// writes on into the next part's slots (the last into a margin of
// stream_capacity slots after the parts), and split_draws tells it after
// the draws it was given, so that the trial can be done another way. No
// write ever leaves the area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace frequenza {

struct radix_split {
    // 2^parts_bits parts of `room` draws each, the part of a value being
    // value >> shift, each draw written as part_key(value);
    // 2^parts_bits * room + stream_capacity < 2^32.
    radix_split(unsigned parts_bits, unsigned shift, std::size_t room);

    unsigned shift;
    std::size_t parts, room;
    std::unique_ptr<std::uint32_t[]> area;     // parts * room + stream_capacity slots
    std::unique_ptr<std::uint32_t[]> cursors;  // parts entries: the slot of area where the next key of each goes
};

// Empties every part.
void start_split(radix_split& split);

// Appends the keys of draws[0..count) to their parts, in order; count <=
// stream_capacity and every draw >> split.shift < split.parts. Returns false
// when some part now holds more than its room: its keys and those of the
// parts after it are then not to be read, and no draw is to be added before
// the next start_split.
bool split_draws(radix_split& split, const std::uint32_t* draws, std::size_t count);

// The first key of part p; it holds part_size(split, p) of them.
inline const std::uint32_t* part_begin(const radix_split& split, std::size_t p) {
    return split.area.get() + p * split.room;
}
inline std::size_t part_size(const radix_split& split, std::size_t p) { return split.cursors[p] - p * split.room; }

}  // namespace frequenza
