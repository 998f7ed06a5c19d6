// Values up to 2^20, draws few next to them: a byte per value holds the
// stamp of the last trial that drew it. A draw that finds its value already
// stamped by this trial is a repeat and is listed, and the short list of
// repeats alone decides the trial (repeats_hold_count, exact_counts.hpp).
//
// One load, one compare and one store a draw, and no clearing: a byte of an
// earlier trial holds another stamp. The table is cleared only when the 255
// stamps run out. Where values drawn exactly z times are common
// (z = 1 above all), a trial mostly ends at its middle: a value at z there
// that the second half never draws is a hit.
#include <algorithm>
#include <memory>
#include <vector>

#include "strategies/exact_counts.hpp"
#include "strategies/trial_strategies.hpp"

namespace frequenza {

namespace {

struct seen_table {
    std::uint8_t stamp;                        // this trial's, 1 .. 255
    std::vector<std::uint8_t> stamps;          // m entries
    std::unique_ptr<std::uint32_t[]> repeats;  // k slots, written before they are read
    exact_counter exact;
    const draw_kernels* kernels;
    bool certify;  // whether a hit is likely certain at the middle of a trial
};

// Stamps draws[0..count) with stamp and lists at repeats[listed..) each one
// whose value is stamped already; returns the new length of the list.
template <class Draw>
std::size_t list_seen(std::uint8_t* stamps, std::uint8_t stamp, const Draw* draws, std::size_t count,
                      std::uint32_t* repeats, std::size_t listed) {
    // Unrolled: the loads and stores of several draws overlap.
#pragma GCC unroll 8
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint32_t>(draws[i]);
        const std::uint8_t before = stamps[value];
        stamps[value] = stamp;
        if (before == stamp) repeats[listed++] = value;
    }
    return listed;
}

// True when some value in draws[0..k) was drawn exactly z times
// (decide_by_repeats, with the stamps as the set).
template <class Draw>
bool has_count_of(seen_table& table, const Draw* draws, std::size_t k, std::uint32_t z) {
    if (table.stamp == 255) {
        std::fill(table.stamps.begin(), table.stamps.end(), std::uint8_t{0});
        table.stamp = 0;
    }
    const auto stamp = ++table.stamp;
    std::uint8_t* const stamps = table.stamps.data();
    std::uint32_t* const repeats = table.repeats.get();
    const auto list = [&](const Draw* part, std::size_t count, std::size_t listed) {
        return list_seen(stamps, stamp, part, count, repeats, listed);
    };
    return decide_by_repeats(draws, k, z, table.certify, list, repeats, table.exact, *table.kernels);
}

}  // namespace

std::int32_t seen_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z, std::int32_t trial_count,
                         std::int32_t* draw_buffer) {
    const auto draws = static_cast<std::size_t>(k);
    seen_table table{0,
                     std::vector<std::uint8_t>(m, 0),
                     std::unique_ptr<std::uint32_t[]>(new std::uint32_t[draws]),
                     exact_counter{},
                     stream.kernels,
                     certificate_worth_trying(m, k, z)};
    const auto wanted = static_cast<std::uint32_t>(z);
    return count_decided_trials(stream, k, trial_count, draw_buffer, [&](const auto* trial_draws, std::size_t count) {
        return has_count_of(table, trial_draws, count, wanted);
    });
}

}  // namespace frequenza
