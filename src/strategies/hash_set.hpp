// The values one trial drew, for any number of possible values and up to a
// few tens of thousands of draws: a hash set of 2^16 to 2^18 slots (32 a
// value where that fits, at least 8), each slot stamped with the trial that
// filled it.
//
// A slot holds no value but the stamp, the low bits of value * an odd
// multiplier, whose high bits chose the value's home slot, and how far past
// its home slot the value lies (linear probing, rare at this load). Since
// the product is a bijection of 32-bit words, home slot and low bits
// together give the value back, so a slot is 4 bytes whatever the values
// are: a value matches a slot only with the same low bits at the same
// distance from home. A value that finds no room within 255 slots of its
// home (a cluster that random draws at load 1/8 never make) is refused with
// hash_set_full. A slot of an earlier trial holds another stamp, so the set
// is emptied for a trial by a new stamp, and cleared only when the 255
// stamps run out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace frequenza {

// Thrown by add_values for a value with no free slot within 255 of its home.
struct hash_set_full : std::exception {
    const char* what() const noexcept override { return "hash set cluster past 255 slots"; }
};

struct stamped_hash_set {
    // A slot: stamp << 24 | distance from home << 16 | low bits.
    static constexpr unsigned stamp_shift = 24;
    static constexpr unsigned distance_shift = 16;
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
// goes to repeats[listed..). Returns the new length of the list. Throws
// hash_set_full for a value it cannot place near its home slot.
template <class Value>
std::size_t add_values(stamped_hash_set& set, const Value* values, std::size_t count, std::uint32_t* repeats,
                       std::size_t listed) {
    const std::uint32_t stamp = set.stamp << stamped_hash_set::stamp_shift;
    const std::uint32_t stamp_mask = ~std::uint32_t{0} << stamped_hash_set::stamp_shift;
    const unsigned low_bits = 32 - set.slot_bits;
    const std::uint32_t low_mask = (std::uint32_t{1} << low_bits) - 1;
    const std::uint32_t slot_mask = (std::uint32_t{1} << set.slot_bits) - 1;
    constexpr std::uint32_t one_further = std::uint32_t{1} << stamped_hash_set::distance_shift;
    std::uint32_t* const slots = set.slots.data();
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint32_t>(values[i]);
        const std::uint32_t product = value * stamped_hash_set::multiplier;
        std::uint32_t held = stamp | (product & low_mask);  // as the value's home slot holds it
        std::uint32_t slot = product >> low_bits;
        for (;;) {
            const std::uint32_t before = slots[slot];
            if ((before & stamp_mask) != stamp) {  // a slot this trial has not filled
                slots[slot] = held;
                break;
            }
            if (before == held) {
                repeats[listed++] = value;
                break;
            }
            slot = (slot + 1) & slot_mask;
            held += one_further;
            if ((held & stamp_mask) != stamp) throw hash_set_full();
        }
    }
    return listed;
}

}  // namespace frequenza
