// Many values (any m), draws few next to them: a hash set of the values
// drawn, with 32 or more slots a draw, each slot stamped with the trial that
// filled it. A draw that finds its value in the set is a repeat and is
// listed, and the list decides the trial as in seen_trials.cpp: a value
// drawn exactly z >= 2 times is listed exactly z - 1 times, and some value
// is drawn once when the draws hold more distinct values than the list.
//
// A slot holds no value but the stamp and the low bits of value * an odd
// multiplier, whose high bits chose the slot: since that product is a
// bijection of 32-bit words, slot and low bits together give the value back,
// so a slot is 4 bytes whatever m is. A value whose slot holds another value
// of this trial takes the next free slot (linear probing, rare at this load).
// A slot of an earlier trial holds another stamp, so the set is cleared only
// when the 255 stamps run out.
#include <algorithm>
#include <vector>

#include "trial/exact_counts.hpp"
#include "trial/trial_strategies.hpp"

namespace frequenza {

namespace {

// Slots: 2^load_bits a draw, at least 2^16 (they stay in the second-level
// cache, and fewer values share a slot), at most 2^21 (8 MiB). Measured.
constexpr unsigned load_bits = 5;
constexpr unsigned slot_bits_min = 16;
constexpr unsigned slot_bits_max = 21;
constexpr unsigned stamp_shift = 24;  // a slot: stamp << 24 | low bits, at most 32 - slot_bits_min of them
constexpr std::uint32_t slot_multiplier = 0x9E3779B1u;  // odd: value * it mod 2^32 is a bijection

struct hash_set {
    unsigned slot_bits;
    std::uint32_t stamp;  // this trial's, 1 .. 255
    std::vector<std::uint32_t> slots;
    std::vector<std::uint32_t> repeats;  // k slots
    exact_counter exact;                 // for k values
};

// True when some value in draws[0..k) was drawn exactly z times.
template <class Draw>
bool has_count_of(hash_set& set, const Draw* draws, std::size_t k, std::uint32_t z) {
    if (set.stamp == 255) {
        std::fill(set.slots.begin(), set.slots.end(), 0u);
        set.stamp = 0;
    }
    const std::uint32_t stamp = ++set.stamp << stamp_shift;
    const unsigned low_bits = 32 - set.slot_bits;
    const std::uint32_t low_mask = (std::uint32_t{1} << low_bits) - 1;
    const std::uint32_t slot_mask = (std::uint32_t{1} << set.slot_bits) - 1;
    std::uint32_t* const slots = set.slots.data();
    std::uint32_t* const repeats = set.repeats.data();
    std::size_t listed = 0;
    for (std::size_t i = 0; i < k; ++i) {
        const auto value = static_cast<std::uint32_t>(draws[i]);
        const std::uint32_t product = value * slot_multiplier;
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
    if (z == 1) return k - listed > count_list(set.exact, repeats, listed, 1).distinct;
    return count_list(set.exact, repeats, listed, z - 1).at_target != 0;
}

}  // namespace

std::int32_t hash_set_trials(draw_stream& stream, std::int32_t k, std::int32_t z, std::int32_t trial_count,
                             std::int32_t* draw_buffer) {
    const auto draws = static_cast<std::size_t>(k);
    const unsigned slot_bits = std::min(std::max(ceil_log2(draws) + load_bits, slot_bits_min), slot_bits_max);
    hash_set set{slot_bits, 0, std::vector<std::uint32_t>(std::size_t{1} << slot_bits, 0u),
                 std::vector<std::uint32_t>(draws), exact_counter(draws)};
    const auto wanted = static_cast<std::uint32_t>(z);
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        bool hit = false;
        if (draws <= contiguous_max) {
            hit = has_count_of(set, take_draws_contiguous(stream, draws), draws, wanted);
        } else {
            draw_trial(stream, k, draw_buffer);
            hit = has_count_of(set, draw_buffer, draws, wanted);
        }
        hits += hit ? 1 : 0;
    }
    return hits;
}

}  // namespace frequenza
