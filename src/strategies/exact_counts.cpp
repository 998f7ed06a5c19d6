/*
 * Settles whether a trial hits from its list of repeats, not from all its draws. count_list
 * tallies a list in the caller's reusable table and hands it back empty; repeats_hold_count turns
 * those tallies into the final answer. repeats_certify_hit uses no table: it scans the lists
 * directly for an early yes.
 */
#include "strategies/exact_counts.hpp"

#include <algorithm>

#include "draws/draw_kernels.hpp"

namespace frequenza {

namespace {

constexpr std::uint32_t slot_multiplier = 0x85EBCA77u;  // odd: the top bits of value * it pick the slot

}  // namespace

list_counts count_list(exact_counter& counter, const std::uint32_t* values, std::size_t count, std::uint32_t target) {
    // The extra bit keeps the table at most half full, so probing always meets an empty slot: 5
    // values give 3 + 1 bits, 16 slots.
    const unsigned bits = ceil_log2(count) + 1;
    const std::uint32_t mask = (std::uint32_t{1} << bits) - 1;
    if (counter.slots.size() < std::size_t{mask} + 1) counter.slots.resize(std::size_t{mask} + 1, exact_slot{0, 0});
    exact_slot* const slots = counter.slots.data();
    list_counts counts{0, 0};
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t value = values[i];
        std::uint32_t slot = (value * slot_multiplier) >> (32 - bits);
        while (slots[slot].count != 0 && slots[slot].value != value) slot = (slot + 1) & mask;
        const std::uint32_t now = ++slots[slot].count;
        slots[slot].value = value;
        counts.distinct += now == 1 ? 1 : 0;
        // A value enters at its target-th copy and leaves at the next: with target 2, three copies
        // add 1, then take it back.
        counts.at_target += now == target ? 1 : 0;
        counts.at_target -= now == target + 1 ? 1 : 0;
    }
    // Only the slots this list could reach need emptying; the next call relies on zero counts.
    std::fill(slots, slots + mask + 1, exact_slot{0, 0});
    return counts;
}

bool repeats_hold_count(exact_counter& counter, const std::uint32_t* repeats, std::size_t listed, std::size_t k,
                        std::uint32_t z) {
    // Draws 5 5 7 list one repeat: 3 - 1 = 2 distinct values against 1 listed, so 7 was drawn
    // once.
    if (z == 1) return k - listed > count_list(counter, repeats, listed, 1).distinct;
    return count_list(counter, repeats, listed, z - 1).at_target != 0;
}

bool repeats_certify_hit(const std::uint32_t* repeats, std::size_t listed, const std::uint32_t* head,
                         std::size_t head_count, const std::uint32_t* rest, std::size_t rest_count, std::uint32_t z,
                         const draw_kernels& kernels) {
    const std::uint32_t* const end = repeats + listed;
    if (z == 1) {  // among the first few draws, one drawn once in the head
        for (std::size_t i = 0; i < head_count && i < certificate_tries; ++i) {
            if (std::find(repeats, end, head[i]) == end && !kernels.contains(rest, rest_count, head[i])) return true;
        }
        return false;
    }
    std::uint32_t tried[certificate_tries];
    std::size_t tries = 0;
    for (const std::uint32_t* value = repeats; value != end && tries < certificate_tries; ++value) {
        // A value listed several times uses up one try only.
        if (std::find(tried, tried + tries, *value) != tried + tries) continue;
        tried[tries++] = *value;
        if (static_cast<std::size_t>(std::count(repeats, end, *value)) == z - 1 &&
            !kernels.contains(rest, rest_count, *value)) {
            return true;
        }
    }
    return false;
}

}  // namespace frequenza
