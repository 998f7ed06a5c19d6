// Exact counts of a short list of values, the repeats a trial's draws hold: an
// open-addressing table keyed by the whole value, with at least twice as
// many slots as values (grown to the longest list yet), emptied after each
// list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "trial/draw_kernels.hpp"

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

// Values tried for a certain hit at the middle of a trial before the trial is
// taken to its end.
constexpr std::size_t certificate_tries = 4;

// Whether the first head_count draws of a trial, with their repeats[0..listed),
// settle a hit for z >= 1 before the rest[0..rest_count) is looked at: some
// value drawn exactly z times in the head (z >= 2: listed exactly z - 1
// times; z = 1: a draw not listed) that the rest never draws. A few such
// values are tried, each a vector search of the rest; false leaves the trial
// undecided.
bool repeats_certify_hit(const std::uint32_t* repeats, std::size_t listed, const std::uint32_t* head,
                         std::size_t head_count, const std::uint32_t* rest, std::size_t rest_count, std::uint32_t z,
                         const draw_kernels& kernels);

}  // namespace frequenza
