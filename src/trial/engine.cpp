#include "trial/engine.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "trial/draw_kernels.hpp"
#include "trial/random.hpp"

namespace frequenza {

namespace {

constexpr std::int32_t packed_max_k = 63;
constexpr std::uint32_t histogram_value_limit = 16;
constexpr std::int32_t histogram_min_k = 256;
constexpr std::uint32_t tally_value_limit = 1u << 20;
constexpr std::uint64_t tally_bytes_per_draw = 4;
constexpr std::int32_t radix_sort_min_k = 64;
constexpr std::int32_t radix_sort_max_k = 1 << 22;

constexpr std::size_t stream_capacity = 4096;                // draws buffered at most
constexpr std::size_t stream_min_fill = 256;                 // draws generated at least per refill
constexpr std::size_t first_block = 64;                      // draws before the first check for an early end
constexpr std::size_t contiguous_max = stream_capacity / 2;  // draws a trial may take contiguously

// Draws generated ahead in blocks, consumed in order, skippable by jumps.
struct draw_stream {
    const draw_kernels* kernels;
    remainder_by_multiply remainder;
    std::uint64_t state;  // the generator state of the last draw generated
    std::size_t next;     // first unconsumed draw in values
    std::size_t end;      // one past the last generated draw in values
    alignas(64) std::uint32_t values[stream_capacity];
};

// A stream of the draws mod `modulus` that follow `state`, with the fastest kernels.
std::unique_ptr<draw_stream> make_draw_stream(std::uint64_t state, std::uint32_t modulus) {
    auto stream = std::make_unique<draw_stream>();
    stream->kernels = &best_draw_kernels();
    stream->remainder = make_remainder_by_multiply(modulus);
    stream->state = state;
    stream->next = 0;
    stream->end = 0;
    return stream;
}

// The next min(wanted, buffered) draws, at least one; wanted >= 1.
const std::uint32_t* take_draws(draw_stream& stream, std::uint64_t wanted, std::size_t& count) {
    if (stream.next == stream.end) {
        std::size_t fill = wanted < stream_capacity ? static_cast<std::size_t>(wanted) : stream_capacity;
        fill = std::max(fill, stream_min_fill);
        fill = (fill + draw_lanes - 1) / draw_lanes * draw_lanes;
        stream.state = stream.kernels->fill_draws(stream.state, stream.remainder, stream.values, fill);
        stream.next = 0;
        stream.end = fill;
    }
    const std::size_t buffered = stream.end - stream.next;
    count = wanted < buffered ? static_cast<std::size_t>(wanted) : buffered;
    const std::uint32_t* draws = stream.values + stream.next;
    stream.next += count;
    return draws;
}

// The next `count` draws, contiguous in the stream's buffer; precondition:
// count <= contiguous_max. Draws still buffered move to the front, and the
// rest of the buffer is filled after them.
const std::uint32_t* take_draws_contiguous(draw_stream& stream, std::size_t count) {
    if (stream.end - stream.next < count) {
        const std::size_t left = stream.end - stream.next;
        std::memmove(stream.values, stream.values + stream.next, left * sizeof stream.values[0]);
        const std::size_t fill = (stream_capacity - left) / draw_lanes * draw_lanes;
        stream.state = stream.kernels->fill_draws(stream.state, stream.remainder, stream.values + left, fill);
        stream.next = 0;
        stream.end = left + fill;
    }
    const std::uint32_t* draws = stream.values + stream.next;
    stream.next += count;
    return draws;
}

// Passes over the next `count` draws without looking at them.
void skip_draws(draw_stream& stream, std::uint64_t count) {
    const std::size_t buffered = stream.end - stream.next;
    if (count <= buffered) {
        stream.next += static_cast<std::size_t>(count);
    } else {
        stream.state = random_jump(stream.state, count - buffered);
        stream.next = stream.end;
    }
}

// Copies the next k draws of the stream into buffer[0..k).
void draw_trial(draw_stream& stream, std::int32_t k, std::int32_t* buffer) {
    for (std::int32_t filled = 0; filled < k;) {
        std::size_t count = 0;
        const std::uint32_t* draws = take_draws(stream, static_cast<std::uint64_t>(k - filled), count);
        std::int32_t* to = buffer + filled;
        for (std::size_t i = 0; i < count; ++i) to[i] = static_cast<std::int32_t>(draws[i]);
        filled += static_cast<std::int32_t>(count);
    }
}

// |n| as an unsigned number: 2^31 for n = -2^31.
std::uint32_t magnitude_of(std::int32_t n) {
    return n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
}

// Bits of a packed counter that holds k: the bit width of k, at least 2.
unsigned packed_field_bits(std::int32_t k) {
    unsigned bits = 2;
    while ((std::int64_t{1} << bits) <= k) ++bits;
    return bits;
}

// The block after `block` draws: twice as long, at most a full stream buffer.
std::size_t next_block(std::size_t block) { return std::min(block * 2, stream_capacity); }

// Hits when the outcome needs no draw: every draw is 0 (N = 0 or |N| = 1) or
// there is one draw (K = 1), so a trial hits exactly when z = k; or no trial
// can hit (K <= 0, Z <= 0, Z > K, N = -1).
std::int32_t known_hits(std::int32_t n, std::int32_t k, std::int32_t z, std::int32_t trial_count) {
    const bool can_hit = k > 0 && z > 0 && z <= k && n != -1;
    return can_hit && z == k ? trial_count : 0;
}

// Few values (m <= 16), long draws: each block of draws is counted value by
// value with the vector kernel, and the trial ends once decided: a hit when
// more values stand at z than draws remain, a miss when no value can still
// end at z.
std::int32_t histogram_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                              std::int32_t trial_count) {
    const auto wanted = static_cast<std::uint64_t>(z);
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        std::uint64_t counts[histogram_value_limit] = {};
        auto remaining = static_cast<std::uint64_t>(k);
        std::size_t block = first_block;
        for (;;) {
            std::size_t count = 0;
            const std::uint32_t* draws = take_draws(stream, std::min<std::uint64_t>(remaining, block), count);
            for (std::uint32_t value = 0; value < m; ++value) {
                counts[value] += stream.kernels->count_equal(draws, count, value);
            }
            remaining -= count;
            std::uint64_t exact = 0;
            std::uint64_t still_possible = 0;
            for (std::uint32_t value = 0; value < m; ++value) {
                exact += counts[value] == wanted ? 1u : 0u;
                still_possible += counts[value] <= wanted && counts[value] + remaining >= wanted ? 1u : 0u;
            }
            if (exact > remaining) {
                ++hits;
                break;
            }
            if (still_possible == 0) break;
            block = next_block(block);
        }
        skip_draws(stream, remaining);
    }
    return hits;
}

// Few values and few draws: every count in a field of `bits` bits of one
// 64-bit word (m * bits <= 64, k < 2^bits). A draw x adds 1 << (x * bits); the
// trial hits when some field equals z, found by the zero-field test on the
// word XOR z in every field.
std::int32_t packed_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                           std::int32_t trial_count) {
    const unsigned bits = packed_field_bits(k);
    std::uint64_t ones = 0;  // 1 in the lowest bit of each of the m fields
    for (std::uint32_t field = 0; field < m; ++field) ones |= std::uint64_t{1} << (field * bits);
    const std::uint64_t tops = ones << (bits - 1);
    const std::uint64_t z_in_every_field = ones * static_cast<std::uint64_t>(z);
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        std::uint64_t counts = 0;
        const std::uint32_t* draws = take_draws_contiguous(stream, static_cast<std::size_t>(k));
        for (std::int32_t i = 0; i < k; ++i) counts += std::uint64_t{1} << (draws[i] * bits);
        const std::uint64_t differences = counts ^ z_in_every_field;
        if (((differences - ones) & ~differences & tops) != 0) ++hits;
    }
    return hits;
}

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

// A table that is small next to k: counting is one increment per draw, and
// the table is scanned after the last draw, or after a block of at least m
// draws, where an early end is looked for. Count: an unsigned type that holds k.
template <class Count>
std::int32_t tally_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                          std::int32_t trial_count) {
    std::vector<Count> tallies(m, 0);
    const auto at_z = static_cast<Count>(z);
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        auto remaining = static_cast<std::uint64_t>(k);
        std::size_t block = first_block;
        for (;;) {
            std::size_t count = 0;
            const std::uint32_t* draws = take_draws(stream, std::min<std::uint64_t>(remaining, block), count);
            for (std::size_t i = 0; i < count; ++i) ++tallies[draws[i]];
            remaining -= count;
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
        std::fill(tallies.begin(), tallies.end(), Count{0});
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
// Short draws are read where the stream holds them, long ones are copied to
// the draw buffer.
template <class Count>
std::int32_t sparse_tally_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                                 std::int32_t trial_count, std::int32_t* draw_buffer) {
    std::vector<Count> tallies(m, 0);
    const auto at_z = static_cast<Count>(z);
    const auto draws = static_cast<std::size_t>(k);
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        bool hit = false;
        if (draws <= contiguous_max) {
            hit = tally_and_reset(tallies.data(), take_draws_contiguous(stream, draws), draws, at_z);
        } else {
            draw_trial(stream, k, draw_buffer);
            hit = tally_and_reset(tallies.data(), draw_buffer, draws, at_z);
        }
        hits += hit ? 1 : 0;
    }
    return hits;
}

// Returns trials(Count{}) for the narrowest unsigned Count of 8, 16 or 32 bits that holds k.
template <class Trials>
auto with_count_type_for(std::int32_t k, Trials trials) {
    if (k <= UINT8_MAX) return trials(std::uint8_t{});
    if (k <= UINT16_MAX) return trials(std::uint16_t{});
    return trials(std::uint32_t{});
}

// Sorts values[0..count) (all below 2^bits) ascending by least significant
// digit first, through scratch; returns whichever of the two holds the result.
std::int32_t* radix_sort(std::int32_t* values, std::int32_t* scratch, std::size_t count, unsigned bits) {
    constexpr unsigned max_digit_bits = 11;
    const unsigned passes = (bits + max_digit_bits - 1) / max_digit_bits;
    const unsigned digit_bits = (bits + passes - 1) / passes;
    const std::uint32_t digit_mask = (1u << digit_bits) - 1;
    std::uint32_t offsets[3][1u << max_digit_bits];
    for (unsigned pass = 0; pass < passes; ++pass) std::fill_n(offsets[pass], digit_mask + 1, 0u);
    for (std::size_t i = 0; i < count; ++i) {
        const auto key = static_cast<std::uint32_t>(values[i]);
        for (unsigned pass = 0; pass < passes; ++pass) ++offsets[pass][(key >> (pass * digit_bits)) & digit_mask];
    }
    std::int32_t* from = values;
    std::int32_t* to = scratch;
    for (unsigned pass = 0; pass < passes; ++pass) {
        std::uint32_t sum = 0;
        for (std::uint32_t digit = 0; digit <= digit_mask; ++digit) {
            const std::uint32_t size = offsets[pass][digit];
            offsets[pass][digit] = sum;
            sum += size;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const auto key = static_cast<std::uint32_t>(from[i]);
            to[offsets[pass][(key >> (pass * digit_bits)) & digit_mask]++] = from[i];
        }
        std::swap(from, to);
    }
    return from;
}

// True when some value stands exactly z times in sorted[0..k).
bool has_run_of_sorted(const std::int32_t* sorted, std::int32_t k, std::int32_t z) {
    for (std::int32_t start = 0; start < k;) {
        std::int32_t end = start + 1;
        while (end < k && sorted[end] == sorted[start]) ++end;
        if (end - start == z) return true;
        start = end;
    }
    return false;
}

// More values than a table may hold: each draw is copied to the draw buffer,
// sorted (radix sort through a scratch buffer of k slots when 64 <= k <= 2^22,
// std::sort in place otherwise) and scanned for a run of exactly z.
std::int32_t sort_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z, std::int32_t trial_count,
                         std::int32_t* draw_buffer) {
    const unsigned bits = ceil_log2(m);  // every draw is below 2^bits
    std::unique_ptr<std::int32_t[]> scratch;
    if (k >= radix_sort_min_k && k <= radix_sort_max_k) {
        scratch.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(k)]);
    }
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        draw_trial(stream, k, draw_buffer);
        const std::int32_t* sorted = draw_buffer;
        if (scratch) {
            sorted = radix_sort(draw_buffer, scratch.get(), static_cast<std::size_t>(k), bits);
        } else {
            std::sort(draw_buffer, draw_buffer + k);
        }
        if (has_run_of_sorted(sorted, k, z)) ++hits;
    }
    return hits;
}

}  // namespace

trial_strategy choose_trial_strategy(std::int32_t n, std::int32_t k, std::int32_t z) {
    if (k <= 1 || z <= 0 || z > k || n == 0 || n == 1 || n == -1) return trial_strategy::known_answer;
    const std::uint32_t m = magnitude_of(n);
    if (k <= packed_max_k && std::uint64_t{m} * packed_field_bits(k) <= 64) return trial_strategy::packed;
    if (m <= histogram_value_limit && k >= histogram_min_k) return trial_strategy::histogram;
    if (m > tally_value_limit) return trial_strategy::sort;
    // Scanning and clearing a table costs about a step per 16 bytes of it, and
    // the scan stalls on the counters just stored; walking the draws costs
    // about three steps a draw.
    const std::uint64_t count_bytes = with_count_type_for(k, [](auto count) { return sizeof count; });
    if (m * count_bytes <= tally_bytes_per_draw * static_cast<std::uint64_t>(k)) return trial_strategy::tally;
    return trial_strategy::sparse_tally;
}

const char* trial_strategy_name(trial_strategy strategy) {
    switch (strategy) {
        case trial_strategy::known_answer: return "known";
        case trial_strategy::packed: return "packed";
        case trial_strategy::histogram: return "histogram";
        case trial_strategy::tally: return "tally";
        case trial_strategy::sparse_tally: return "sparse_tally";
        case trial_strategy::sort: return "sort";
    }
    return "?";
}

std::int32_t count_hits(std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                        std::int32_t trial_count, std::int32_t* draw_buffer) {
    if (trial_count <= 0) return 0;
    const std::uint64_t start = random_state;
    if (n != 0 && k > 0) {
        random_state = random_jump(start, static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(trial_count));
    }
    const std::uint32_t m = magnitude_of(n);
    switch (choose_trial_strategy(n, k, z)) {
        case trial_strategy::known_answer: return known_hits(n, k, z, trial_count);
        case trial_strategy::packed: return packed_trials(*make_draw_stream(start, m), m, k, z, trial_count);
        case trial_strategy::histogram: return histogram_trials(*make_draw_stream(start, m), m, k, z, trial_count);
        case trial_strategy::tally:
            return with_count_type_for(k, [&](auto count) {
                return tally_trials<decltype(count)>(*make_draw_stream(start, m), m, k, z, trial_count);
            });
        case trial_strategy::sparse_tally:
            return with_count_type_for(k, [&](auto count) {
                return sparse_tally_trials<decltype(count)>(*make_draw_stream(start, m), m, k, z, trial_count,
                                                            draw_buffer);
            });
        case trial_strategy::sort: return sort_trials(*make_draw_stream(start, m), m, k, z, trial_count, draw_buffer);
    }
    return 0;  // not reached: every strategy returns above
}

}  // namespace frequenza
