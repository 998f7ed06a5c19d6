// Exact counts of a short list of values, the repeats a trial's draws hold: an
// open-addressing table keyed by the whole value, with at least twice as
// many slots as values (grown to the longest list yet), emptied after each
// list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "draws/draw_kernels.hpp"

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

// Whether some value comes up exactly `times` times in values[0..count),
// which are sorted in place to see it; times >= 1.
template <class Value>
bool sorted_list_has_count_of(Value* values, std::size_t count, std::size_t times) {
    std::sort(values, values + count);
    for (std::size_t start = 0; start < count;) {
        std::size_t end = start + 1;
        while (end < count && values[end] == values[start]) ++end;
        if (end - start == times) return true;
        start = end;
    }
    return false;
}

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

// Whether draws[0..k) (uint32_t or int32_t values below 2^31) hold a value
// drawn exactly z >= 1 times, where list(draws, count, listed) adds draws of
// the trial in order to a set of its values and lists the repeats it finds
// at repeats[listed..), returning the new length of the list. With certify,
// the first half is listed and tried for a hit (repeats_certify_hit) before
// the second; then the whole list decides (repeats_hold_count).
template <class Draw, class List>
bool decide_by_repeats(const Draw* draws, std::size_t k, std::uint32_t z, bool certify, List list,
                       std::uint32_t* repeats, exact_counter& exact, const draw_kernels& kernels) {
    const std::size_t head = certify ? k / 2 : k;
    std::size_t listed = list(draws, head, std::size_t{0});
    // The draws are values below 2^31, the same bits as either type.
    const auto* const values = reinterpret_cast<const std::uint32_t*>(draws);
    if (certify && repeats_certify_hit(repeats, listed, values, head, values + head, k - head, z, kernels)) return true;
    listed = list(draws + head, k - head, listed);
    return repeats_hold_count(exact, repeats, listed, k, z);
}

}  // namespace frequenza
