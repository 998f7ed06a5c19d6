// The values of one part of a trial's draws, counted through a table of
// 2^14 16-bit slots (32 KiB), small enough for the first-level cache. A
// part's values agree on every bit above their low 14 + tag_bits: part p
// holds the values v with v >> (14 + tag_bits) == p.
//
// The filter reads each value as its key, the value rotated right by 14
// (radix_split.hpp writes them so): the key's high 14 bits are the
// value's home slot, its low 16 bits the value's next bits, the tag, then
// bits of p. The slot holds the tag and the number of the part being
// filtered (its epoch), so slot and tag give the value back within its part.
// The first value to reach a free slot keeps it for the part. A value that
// finds its own tag home again is a repeat; one that finds another value
// there (rare: the slots far outnumber the draws) goes to a second list, the
// others, and so does every later draw of it, since the slot's holder never
// changes. So a holder is drawn once plus its repeats, and any other value as
// often as it is among the others: both lists are short, and counted pair by
// pair (sorted when longer than 16). A new epoch empties the table for the
// next part (a slot below the epoch's least is free); it is cleared only when
// the 2^(16 - tag_bits) - 1 epochs run out.
//
// A key costs a load, a shift, an add, the slot's load, a compare and, for a
// free slot, a store; that path falls through, so the only branch taken is
// the loop's, once in four keys. The slot bits are fixed so that every shift
// is by a constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace frequenza {

constexpr unsigned part_filter_slot_bits = 14;
constexpr unsigned part_filter_max_tag_bits = 12;  // leaves 15 epochs at least

// A value's key: the value rotated right by part_filter_slot_bits.
inline std::uint32_t part_key(std::uint32_t value) {
    return value >> part_filter_slot_bits | value << (32 - part_filter_slot_bits);
}

struct part_filter {
    // A filter for parts of up to `capacity` draws whose values differ only
    // in their low part_filter_slot_bits + tag_bits bits, tag_bits <=
    // part_filter_max_tag_bits.
    part_filter(unsigned tag_bits, std::size_t capacity);

    unsigned tag_bits;
    std::uint32_t epoch;  // the part being filtered; 0 before the first
    std::unique_ptr<std::uint16_t[]> slots;
    std::unique_ptr<std::uint32_t[]> repeats;  // capacity entries, written before they are read
    std::unique_ptr<std::uint32_t[]> others;   // the same
};

// Whether some value of part p is drawn exactly z >= 1 times, given the
// keys of its draws, keys[0..count), count <= the filter's capacity.
bool part_has_count_of(part_filter& filter, const std::uint32_t* keys, std::size_t count, std::size_t p,
                       std::uint32_t z);

}  // namespace frequenza
