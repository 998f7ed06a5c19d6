// Exact counts of a short list of values, the repeats a trial's draws hold: an
// open-addressing table keyed by the whole value, with at least twice as
// many slots as values (grown to the longest list yet), emptied after each
// list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace frequenza {

struct exact_slot {
    std::uint32_t value;
    std::uint32_t count;  // 0: empty
};

struct exact_counter {
    std::vector<exact_slot> slots;  // all empty between lists
};

struct list_counts {
    std::size_t distinct;   // distinct values in the list
    std::size_t at_target;  // distinct values that come up exactly `target` times
};

// The counts of values[0..count), for count <= 2^30 and target >= 1.
list_counts count_list(exact_counter& counter, const std::uint32_t* values, std::size_t count, std::uint32_t target);

// Whether k draws hold a value drawn exactly z times (z >= 1), from the list
// of their repeats alone: repeats[0..listed) holds each draw of a value
// already drawn before it. A value drawn n >= 2 times is listed n - 1 times,
// so a value drawn exactly z >= 2 times is one listed exactly z - 1 times; and
// some value is drawn once when the draws hold more distinct values
// (k - listed) than the list does.
bool repeats_hold_count(exact_counter& counter, const std::uint32_t* repeats, std::size_t listed, std::size_t k,
                        std::uint32_t z);

}  // namespace frequenza
