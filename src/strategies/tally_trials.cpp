// A count per value: one increment per draw, then either a scan of the table
// (tally: the table is small next to K) or a walk of the draws that tests and
// resets (sparse tally: the table is large next to K).
//
// Certified tally counts only the first half of a trial when it can:
// a value that stands at z after the first half and that the second half
// never draws was drawn exactly z times, so the trial is a hit. Looking for
// one value in the second half is a vector search, far cheaper than counting
// it; where values at z are common and seldom drawn again (about as many
// values as draws, z small), most trials end so. A few such values are tried;
// when none holds, the second half is counted and the table scanned as in
// tally.
#include <algorithm>
#include <limits>
#include <type_traits>
#include <vector>

#include "strategies/exact_counts.hpp"
#include "strategies/trial_strategies.hpp"

namespace frequenza {

namespace {

// How many tallies[0..m) lie within lowest .. lowest + reach (mod the range of
// Count). Sums run in chunks whose count fits in Count, so that the
// compare-and-add loop vectorises at the width of Count.
template <class Count>
std::uint32_t count_tallies_within(const Count* tallies, std::uint32_t m, Count lowest, Count reach) {
    constexpr std::uint32_t chunk = std::numeric_limits<Count>::max() < 65535u ? 255u : 65535u;
    std::uint32_t total = 0;
    for (std::uint32_t base = 0; base < m; base += chunk) {
        const std::uint32_t end = m - base < chunk ? m : base + chunk;
        Count within = 0;
        for (std::uint32_t value = base; value < end; ++value) {
            within = static_cast<Count>(within + (static_cast<Count>(tallies[value] - lowest) <= reach ? 1 : 0));
        }
        total += within;
    }
    return total;
}

// ++tallies[draws[i]] for i < count. Unrolled: the increments of several
// draws overlap.
template <class Count>
inline void tally_draws(Count* tallies, const std::uint32_t* draws, std::size_t count) {
#pragma GCC unroll 8
    for (std::size_t i = 0; i < count; ++i) ++tallies[draws[i]];
}

// The entries of a table of m counts: byte counts padded to whole vectors
// (the padding never reaches a count z >= 1), so that find_and_clear reads
// them without a scalar tail.
template <class Count>
std::size_t table_entries(std::uint32_t m) {
    return std::is_same_v<Count, std::uint8_t> ? (std::size_t{m} + 63) / 64 * 64 : m;
}

// A table that is small next to k: counting is one increment per draw, and
// the table is scanned after the last draw, or after a block of at least m
// draws, where an early end is looked for (not before first_decision_at).
// Count: an unsigned type that holds k.
template <class Count>
std::int32_t scanned_tally_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                                  std::int32_t trial_count) {
    std::vector<Count> tallies(table_entries<Count>(m), 0);
    const auto at_z = static_cast<Count>(z);
    const std::uint64_t undecided = static_cast<std::uint64_t>(k) - first_decision_at(m, k, z);
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        auto remaining = static_cast<std::uint64_t>(k);
        std::size_t block = std::max<std::size_t>(first_block, m);  // a scan follows m draws or more
        bool cleared = false;
        for (;;) {
            std::size_t count = 0;
            const std::uint32_t* draws = take_draws(stream, draws_to_take(remaining, undecided, block), count);
            tally_draws(tallies.data(), draws, count);
            remaining -= count;
            if (remaining > undecided) continue;
            if constexpr (std::is_same_v<Count, std::uint8_t>) {
                if (remaining == 0) {  // the last scan empties the table as it reads it
                    hits += stream.kernels->find_and_clear(tallies.data(), tallies.size(), at_z) ? 1 : 0;
                    cleared = true;
                    break;
                }
            }
            if (remaining == 0 || count >= m) {
                const std::uint32_t exact = count_tallies_within<Count>(tallies.data(), m, at_z, 0);
                if (exact > remaining) {
                    ++hits;
                    break;
                }
                if (remaining == 0) break;
                // Values within z - reach .. z can still end at z.
                const auto reach = static_cast<Count>(std::min<std::uint64_t>(remaining, at_z));
                if (count_tallies_within<Count>(tallies.data(), m, static_cast<Count>(at_z - reach), reach) == 0) {
                    break;
                }
            }
            block = next_block(block);
        }
        skip_draws(stream, remaining);
        if (!cleared) std::fill(tallies.begin(), tallies.end(), Count{0});
    }
    return hits;
}

// Whether some value stands at z in tallies after counting head[0..head_count)
// and is missing from rest[0..rest_count): tried for up to certificate_tries
// values at z, in the order head draws them.
template <class Count>
bool certified_by_rest(const Count* tallies, const std::uint32_t* head, std::size_t head_count,
                       const std::uint32_t* rest, std::size_t rest_count, Count z, const draw_kernels& kernels) {
    std::uint32_t tried[certificate_tries];
    std::size_t tries = 0;
    for (std::size_t i = 0; i < head_count && tries < certificate_tries; ++i) {
        const std::uint32_t value = head[i];
        if (tallies[value] != z || std::find(tried, tried + tries, value) != tried + tries) continue;
        if (!kernels.contains(rest, rest_count, value)) return true;
        tried[tries++] = value;
    }
    return false;
}

// Counts the next count draws of stream in tallies.
template <class Count>
void count_streamed(draw_stream& stream, Count* tallies, std::uint64_t count) {
    while (count != 0) {
        std::size_t taken = 0;
        const std::uint32_t* draws = take_draws(stream, count, taken);
        tally_draws(tallies, draws, taken);
        count -= taken;
    }
}

// A trial of k <= contiguous_max draws, all at hand at once: true when it
// is a hit; leaves its counts in tallies, or with byte counts, where it is
// counted to its end, the table emptied (cleared).
template <class Count>
bool certified_short_trial(draw_stream& stream, Count* tallies, std::size_t entries, std::size_t k, Count z,
                           bool& cleared) {
    const std::uint32_t* draws = take_draws_contiguous(stream, k);
    const std::size_t head = k / 2;
    tally_draws(tallies, draws, head);
    if (certified_by_rest(tallies, draws, head, draws + head, k - head, z, *stream.kernels)) return true;
    tally_draws(tallies, draws + head, k - head);
    if constexpr (std::is_same_v<Count, std::uint8_t>) {
        cleared = true;
        return stream.kernels->find_and_clear(tallies, entries, z);
    }
    return count_tallies_within<Count>(tallies, static_cast<std::uint32_t>(entries), z, 0) != 0;
}

// A longer trial, its draws streamed: up to certificate_tries values at z
// after the first half, found among the first half's last block of draws,
// are looked for in each block of the second half as it streams, and dropped
// when found. If one is never found, the trial is a hit; if all are, the rest
// of the second half is skipped, then drawn again from its first state and
// counted.
template <class Count>
bool certified_long_trial(draw_stream& stream, Count* tallies, std::uint32_t m, std::uint64_t k, Count z) {
    const std::uint32_t* block = nullptr;
    std::size_t block_count = 0;
    for (std::uint64_t remaining = k / 2; remaining != 0; remaining -= block_count) {
        block = take_draws(stream, remaining, block_count);
        tally_draws(tallies, block, block_count);
    }
    std::uint32_t unseen[certificate_tries];
    std::size_t left = 0;
    for (std::size_t i = 0; i < block_count && left < certificate_tries; ++i) {
        const std::uint32_t value = block[i];
        if (tallies[value] == z && std::find(unseen, unseen + left, value) == unseen + left) unseen[left++] = value;
    }
    const std::uint64_t rest = k - k / 2;
    if (left == 0) {
        count_streamed(stream, tallies, rest);
    } else {
        const std::uint64_t rest_state = state_before_next(stream);
        std::uint64_t remaining = rest;
        while (remaining != 0 && left != 0) {
            std::size_t taken = 0;
            const std::uint32_t* draws = take_draws(stream, remaining, taken);
            for (std::size_t i = 0; i < left;) {
                if (stream.kernels->contains(draws, taken, unseen[i])) {
                    unseen[i] = unseen[--left];
                } else {
                    ++i;
                }
            }
            remaining -= taken;
        }
        if (left != 0) return true;
        skip_draws(stream, remaining);
        count_streamed(*make_draw_stream(rest_state, m), tallies, rest);
    }
    return count_tallies_within<Count>(tallies, m, z, 0) != 0;
}

// Trials each counted to its middle and certified there if it can be, else
// counted to its end and scanned.
template <class Count>
std::int32_t certified_tally_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                                    std::int32_t trial_count) {
    std::vector<Count> tallies(table_entries<Count>(m), 0);
    const auto at_z = static_cast<Count>(z);
    const auto draws = static_cast<std::size_t>(k);
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        bool cleared = false;
        const bool hit = draws <= contiguous_max
                             ? certified_short_trial(stream, tallies.data(), tallies.size(), draws, at_z, cleared)
                             : certified_long_trial(stream, tallies.data(), m, draws, at_z);
        hits += hit ? 1 : 0;
        if (!cleared) std::fill(tallies.begin(), tallies.end(), Count{0});
    }
    return hits;
}

// Counts draws[0..k) in tallies, then walks them once more: the first time
// a value comes up its tally is final and is compared with z, and it is reset
// to 0, which no later occurrence of the value can take for z >= 1. True when
// some value came up exactly z times; leaves every tally 0.
template <class Count, class Draw>
bool tally_and_reset(Count* tallies, const Draw* draws, std::size_t k, Count z) {
    // Unrolled: with a few dozen draws a trial, the loop's own steps weigh.
#pragma GCC unroll 4
    for (std::size_t i = 0; i < k; ++i) ++tallies[static_cast<std::uint32_t>(draws[i])];
    bool hit = false;
#pragma GCC unroll 4
    for (std::size_t i = 0; i < k; ++i) {
        Count& tally = tallies[static_cast<std::uint32_t>(draws[i])];
        hit |= tally == z;
        tally = 0;
    }
    return hit;
}

// A table that is large next to k: each trial's draws are counted and walked
// (tally_and_reset), so nothing costs in proportion to m, and every read of a
// tally reads a counter stored whole: no wide read waits on narrow stores.
template <class Count>
std::int32_t walked_tally_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                                 std::int32_t trial_count, std::int32_t* draw_buffer) {
    std::vector<Count> tallies(m, 0);
    const auto at_z = static_cast<Count>(z);
    return count_decided_trials(stream, k, trial_count, draw_buffer, [&](const auto* draws, std::size_t count) {
        return tally_and_reset(tallies.data(), draws, count, at_z);
    });
}

}  // namespace

std::int32_t tally_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                          std::int32_t trial_count) {
    return with_count_type_for(
        k, [&](auto count) { return scanned_tally_trials<decltype(count)>(stream, m, k, z, trial_count); });
}

std::int32_t certified_tally_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                                    std::int32_t trial_count) {
    return with_count_type_for(
        k, [&](auto count) { return certified_tally_trials<decltype(count)>(stream, m, k, z, trial_count); });
}

std::int32_t sparse_tally_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                                 std::int32_t trial_count, std::int32_t* draw_buffer) {
    return with_count_type_for(
        k, [&](auto count) { return walked_tally_trials<decltype(count)>(stream, m, k, z, trial_count, draw_buffer); });
}

}  // namespace frequenza
