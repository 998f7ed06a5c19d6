#include "strategies/part_filter.hpp"

#include <algorithm>

#include "strategies/exact_counts.hpp"

// A free slot is the likely case: its path is laid out to fall through.
#if defined(__GNUC__) || defined(__clang__)
#define FREQUENZA_LIKELY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#else
#define FREQUENZA_LIKELY(condition) (condition)
#endif

namespace frequenza {

namespace {

constexpr std::size_t slot_count = std::size_t{1} << part_filter_slot_bits;
constexpr std::size_t short_list = 16;  // counted pair by pair: cheaper than a sort

// Whether some key comes up exactly `times` times in list[0..count), which
// it may sort.
bool has_run_of_length(std::uint32_t* list, std::size_t count, std::size_t times) {
    if (count < times) return false;
    if (count <= short_list) {
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t equal = 0;
            for (std::size_t j = 0; j < count; ++j) equal += list[j] == list[i] ? 1 : 0;
            if (equal == times) return true;
        }
        return false;
    }
    return sorted_list_has_count_of(list, count, times);
}

// The number of distinct keys in list[0..count), sorted.
std::size_t distinct_in_sorted(const std::uint32_t* list, std::size_t count) {
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < count; ++i) distinct += i == 0 || list[i] != list[i - 1] ? 1 : 0;
    return distinct;
}

}  // namespace

part_filter::part_filter(unsigned tag_bits_, std::size_t capacity)
    : tag_bits(tag_bits_),
      epoch(0),
      slots(new std::uint16_t[slot_count]()),
      repeats(new std::uint32_t[capacity]),
      others(new std::uint32_t[capacity]) {}

bool part_has_count_of(part_filter& filter, const std::uint32_t* keys, std::size_t count, std::size_t p,
                       std::uint32_t z) {
    const unsigned tag_bits = filter.tag_bits;
    const std::uint32_t last_epoch = (std::uint32_t{1} << (16 - tag_bits)) - 1;
    if (filter.epoch == last_epoch) {
        std::fill(filter.slots.get(), filter.slots.get() + slot_count, std::uint16_t{0});
        filter.epoch = 0;
    }
    ++filter.epoch;
    const std::uint32_t least_held = filter.epoch << tag_bits;
    // A key's low 16 bits are its tag and then p's low bits: adding this
    // replaces those bits of p with the epoch (mod 2^16).
    const std::uint32_t to_held = least_held - (static_cast<std::uint32_t>(p) << tag_bits);
    constexpr unsigned home_shift = 32 - part_filter_slot_bits;
    std::uint16_t* const slots = filter.slots.get();
    std::uint32_t* const repeats = filter.repeats.get();
    std::uint32_t* const others = filter.others.get();
    std::size_t repeated = 0;
    std::size_t other = 0;
    const auto place = [&](std::uint32_t key) {
        const auto held = static_cast<std::uint16_t>(key + to_held);  // as the value's home slot holds it
        std::uint16_t& slot = slots[key >> home_shift];
        const std::uint16_t before = slot;
        if (FREQUENZA_LIKELY(before < least_held)) {  // free in this part: the value holds it now
            slot = held;
        } else if (before == held) {
            repeats[repeated++] = key;
        } else {
            others[other++] = key;
        }
    };
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        place(keys[i]);
        place(keys[i + 1]);
        place(keys[i + 2]);
        place(keys[i + 3]);
    }
    for (; i < count; ++i) place(keys[i]);
    if (z == 1) {  // a holder without repeats, or a value among the others once
        if (has_run_of_length(others, other, 1)) return true;
        std::sort(repeats, repeats + repeated);
        const std::size_t holders = count - repeated - other;
        return holders > distinct_in_sorted(repeats, repeated);
    }
    return has_run_of_length(repeats, repeated, z - 1) || has_run_of_length(others, other, z);
}

}  // namespace frequenza
