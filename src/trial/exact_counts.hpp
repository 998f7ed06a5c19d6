// Exact counts of a short list of values, the repeats a trial's draws hold: an
// open-addressing table keyed by the whole value, with at least twice as
// many slots as values, emptied after each list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace frequenza {

struct exact_slot {
    std::uint32_t value;
    std::uint32_t count;  // 0: empty
};

// A table for lists of up to `capacity` values.
struct exact_counter {
    explicit exact_counter(std::size_t capacity);
    std::vector<exact_slot> slots;
};

struct list_counts {
    std::size_t distinct;   // distinct values in the list
    std::size_t at_target;  // distinct values that come up exactly `target` times
};

// The counts of values[0..count), count <= the counter's capacity, for target >= 1.
list_counts count_list(exact_counter& counter, const std::uint32_t* values, std::size_t count, std::uint32_t target);

}  // namespace frequenza
