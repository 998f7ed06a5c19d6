// The values one trial drew, for any number of possible values and up to a
// few tens of thousands of draws: a hash set of 2^16 to 2^18 slots (32 a
// value where that fits, at least 8), each slot stamped with the trial that
// filled it.
//
// A slot holds no value but the stamp and the low bits of value * an odd
// multiplier, whose high bits chose the slot: since that product is a
// bijection of 32-bit words, slot and low bits together give the value back,
// so a slot is 4 bytes whatever the values are. A value whose slot holds
// another value of this trial takes the next free slot (linear probing, rare
// at this load). A slot of an earlier trial holds another stamp, so the set
// is emptied for a trial by a new stamp, and cleared only when the 255
// stamps run out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace frequenza {

struct stamped_hash_set {
    static constexpr unsigned stamp_shift = 24;               // a slot: stamp << 24 | low bits
    static constexpr std::uint32_t multiplier = 0x9E3779B1u;  // odd: value * it mod 2^32 is a bijection

    // A set for up to `capacity` values a trial, capacity >= 1.
    explicit stamped_hash_set(std::size_t capacity);

    unsigned slot_bits;   // 2^slot_bits slots, 16 .. 18
    std::uint32_t stamp;  // this trial's, 1 .. 255 (0 before the first)
    std::vector<std::uint32_t> slots;
};

// Starts a new trial with an empty set.
inline void start_trial(stamped_hash_set& set) {
    if (set.stamp == 255) {
        std::fill(set.slots.begin(), set.slots.end(), 0u);
        set.stamp = 0;
    }
    ++set.stamp;
}

// Adds values[0..count) in order to this trial's set, which then holds no
// more values than its capacity; each value already in the set when it comes
// goes to repeats[listed..). Returns the new length of the list.
template <class Value>
std::size_t add_values(stamped_hash_set& set, const Value* values, std::size_t count, std::uint32_t* repeats,
                       std::size_t listed) {
    const std::uint32_t stamp = set.stamp << stamped_hash_set::stamp_shift;
    const unsigned low_bits = 32 - set.slot_bits;
    const std::uint32_t low_mask = (std::uint32_t{1} << low_bits) - 1;
    const std::uint32_t slot_mask = (std::uint32_t{1} << set.slot_bits) - 1;
    std::uint32_t* const slots = set.slots.data();
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint32_t>(values[i]);
        const std::uint32_t product = value * stamped_hash_set::multiplier;
        const std::uint32_t held = stamp | (product & low_mask);
        std::uint32_t slot = product >> low_bits;
        for (;;) {
            const std::uint32_t before = slots[slot];
            if ((before & ~low_mask) != stamp) {  // a slot this trial has not filled
                slots[slot] = held;
                break;
            }
            if (before == held) {
                repeats[listed++] = value;
                break;
            }
            slot = (slot + 1) & slot_mask;
        }
    }
    return listed;
}

}  // namespace frequenza
