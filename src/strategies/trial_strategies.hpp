// The engine's ways of running trials, one family per file; the engine
// (src/engine) chooses one per (N, K, Z) and calls it. Each takes the draws
// mod m from a draw_stream (m = |N|, 2 <= m <= 2^31), runs trial_count >= 1
// trials of k draws and returns how many had some value drawn exactly z
// times, for 1 <= z <= k. Each consumes exactly k * trial_count draws of the
// stream, by taking or skipping them, so the generator ends where the
// reference loop ends.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "draws/draw_stream.hpp"
#include "strategies/trial_strategy.hpp"

namespace frequenza {

// buffer_trials.cpp: any n, k, z; the hits of trial_count trials whose draws
// start after `state`, made in draw_buffer[0..k) and nothing else.
std::int32_t buffer_trials(std::uint64_t state, std::int32_t n, std::int32_t k, std::int32_t z,
                           std::int32_t trial_count, std::int32_t* draw_buffer);

// packed_trials.cpp: m * packed_field_bits(k) <= 64 and k <= 63.
std::int32_t packed_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                           std::int32_t trial_count);

// Bits of a packed counter that holds k: the bit width of k, at least 2.
unsigned packed_field_bits(std::int32_t k);

// packed_lanes_trials.cpp: k <= packed_lanes_max_k and m * packed_field_bits(k)
// <= 32, where packed_lanes_available().
constexpr std::int32_t packed_lanes_max_k = 12;  // from 13 draws on, conflict is as fast
bool packed_lanes_available();
std::int32_t packed_lanes_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                                 std::int32_t trial_count);

// conflict_trials.cpp: 2 <= k <= conflict_max_k, where conflict_trials_available().
constexpr std::int32_t conflict_max_k = 32;
bool conflict_trials_available();
// Whether this processor detects conflicts in a few cycles a vector (AMD's;
// Intel's take tens: birthday 0.34 against 2.1 ns a draw, measured).
bool conflict_detection_fast();
std::int32_t conflict_trials(draw_stream& stream, std::int32_t k, std::int32_t z, std::int32_t trial_count);

// pairs_trials.cpp: 2 <= k <= pairs_max_k and m <= pairs_value_limit, where
// pairs_trials_available(); the rules choose it up to pairs_chosen_max_k
// draws (two vectors of 16-bit lanes, one with AVX-512), and past that it is
// a candidate for a race (choice.cpp), as fast as a table on some processors.
constexpr std::int32_t pairs_max_k = 48;  // four vectors past it: slower than certified_tally (measured)
constexpr std::int32_t pairs_chosen_max_k = 32;
constexpr std::uint32_t pairs_value_limit = 1u << 16;
bool pairs_trials_available();
std::int32_t pairs_trials(draw_stream& stream, std::int32_t k, std::int32_t z, std::int32_t trial_count);
// Also pairs_trials.cpp, the same kernel with AVX2 (where
// pairs_trials_available()), each draw broadcast from the stream itself;
// direct_pairs_pay(): whether the rules take it for pairs (AMD's processors
// without AVX-512, measured; with it pairs takes its AVX-512 kernel).
std::int32_t direct_pairs_trials(draw_stream& stream, std::int32_t k, std::int32_t z, std::int32_t trial_count);
bool direct_pairs_pay();

// histogram_trials.cpp: m <= histogram_value_limit.
constexpr std::uint32_t histogram_value_limit = 16;
std::int32_t histogram_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                              std::int32_t trial_count);

// Also histogram_trials.cpp, for a trial of k draws cut into pieces:
// counts[v] (v < m) = how many of the next `draws` (<= k) draws of the
// stream are v; returns true. Returns false, counts unfinished, as soon as
// no value can end at z: each past z in these draws alone, or below z by
// more than the trial's other draws. The whole trial is then a miss.
bool histogram_piece(draw_stream& stream, std::uint32_t m, std::uint64_t draws, std::int32_t k, std::int32_t z,
                     std::uint64_t* counts);

// tally_trials.cpp: a count table of m entries (m <= 2^20), scanned, or walked
// through the draws, which then may pass through draw_buffer (k + 1 slots).
std::int32_t tally_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                          std::int32_t trial_count);
std::int32_t sparse_tally_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                                 std::int32_t trial_count, std::int32_t* draw_buffer);
// Also tally_trials.cpp: m <= 2^20.
std::int32_t certified_tally_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                                    std::int32_t trial_count);

// lane_tally_trials.cpp: k <= lane_tally_max_k and m <= lane_tally_value_limit.
constexpr std::int32_t lane_tally_max_k = 255;              // a trial's counts in bytes
constexpr std::uint32_t lane_tally_value_limit = 1u << 12;  // a table of 32 KiB, the first-level cache
std::int32_t lane_tally_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                               std::int32_t trial_count);

// seen_trials.cpp: m <= seen_value_limit; draws past a contiguous take
// pass through draw_buffer (k + 1 slots).
constexpr std::uint32_t seen_value_limit = 1u << 20;
std::int32_t seen_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z, std::int32_t trial_count,
                         std::int32_t* draw_buffer);

// hash_set_trials.cpp: any m, k <= hash_set_max_k; draws past a contiguous
// take pass through draw_buffer (k + 1 slots).
constexpr std::int32_t hash_set_max_k = 1 << 15;  // from there on, bucket's split is faster
std::int32_t hash_set_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                             std::int32_t trial_count, std::int32_t* draw_buffer);

// radix_trials.cpp: any m, k <= radix_max_k; each part of the draws has room
// for part_room of them (tests give less, to see parts overflow), and a
// trial some part overflows is drawn again into draw_buffer (k + 1 slots).
constexpr std::int32_t radix_max_k = 1 << 18;  // past it, bucket is as fast or faster
std::int32_t radix_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                          std::int32_t trial_count, std::int32_t* draw_buffer, std::size_t part_room);
// The room radix_trials needs a part for m values and k draws, overflowed in
// a few trials a million at most.
std::size_t radix_part_room(std::uint32_t m, std::int32_t k);

// bucket_trials.cpp: any m; long draws pass through draw_buffer (k + 1 slots).
std::int32_t bucket_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                           std::int32_t trial_count, std::int32_t* draw_buffer);
// Whether bucket_trials picks the draws of its part 0 out of the stream
// first, where that part alone likely decides a trial.
bool bucket_takes_first_part(std::uint32_t m, std::int32_t k, std::int32_t z);

// Runs trial_count trials of k draws, each decided by decide(draws, k) on
// the trial's draws (uint32_t or int32_t): where the stream holds them when
// they fit a contiguous take, else copied to draw_buffer (k + 1 slots).
// Returns how many trials decide() called hits.
template <class Decide>
std::int32_t count_decided_trials(draw_stream& stream, std::int32_t k, std::int32_t trial_count,
                                  std::int32_t* draw_buffer, Decide decide) {
    const auto draws = static_cast<std::size_t>(k);
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        bool hit = false;
        if (draws <= contiguous_max) {
            hit = decide(take_draws_contiguous(stream, draws), draws);
        } else {
            draw_trial(stream, k, draw_buffer);
            hit = decide(static_cast<const std::int32_t*>(draw_buffer), draws);
        }
        hits += hit ? 1 : 0;
    }
    return hits;
}

// Runs trial_count short trials of k draws in batches of at most batch_max
// (>= 1) trials, each batch's draws contiguous in the stream: batch_hits(draws,
// trials) returns the hits of `trials` trials of draws[t * k .. t * k + k).
// Returns their sum.
template <class BatchHits>
std::int32_t count_batched_trials(draw_stream& stream, std::int32_t k, std::int32_t trial_count, std::size_t batch_max,
                                  BatchHits batch_hits) {
    const auto draws = static_cast<std::size_t>(k);
    std::int32_t hits = 0;
    for (std::int32_t done = 0; done < trial_count;) {
        const std::size_t batch = std::min<std::size_t>(batch_max, static_cast<std::size_t>(trial_count - done));
        hits += batch_hits(take_draws_contiguous(stream, batch * draws), batch);
        done += static_cast<std::int32_t>(batch);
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

// Long trials look for an early end after blocks of draws: the first block
// holds first_block draws, each next one twice as many, up to a full stream
// buffer; none is looked for before first_decision_at(m, k, z) draws.
constexpr std::size_t first_block = 64;
inline std::size_t next_block(std::size_t block) { return std::min(block * 2, stream_capacity); }

// How many draws a long trial takes next, with `remaining` left of it: a
// block, or all those before its first decision point (the last `undecided`
// draws follow it) when they are more; never more than remain.
inline std::uint64_t draws_to_take(std::uint64_t remaining, std::uint64_t undecided, std::size_t block) {
    return std::min<std::uint64_t>(remaining,
                                   std::max<std::uint64_t>(block, remaining > undecided ? remaining - undecided : 0));
}

// The fewest draws after which a trial of k draws of m values can be decided
// for z (1 <= z <= k): a hit needs more values at z than draws remain, so
// fewer than m remain; a miss needs every value past z (m * (z + 1) draws)
// or out of reach of z, so fewer than z remain.
inline std::uint64_t first_decision_at(std::uint32_t m, std::int32_t k, std::int32_t z) {
    const std::int64_t hit = std::int64_t{k} - std::int64_t{m} + 1;
    const std::int64_t all_past = std::int64_t{m} * (std::int64_t{z} + 1);
    const std::int64_t out_of_reach = std::int64_t{k} - z + 1;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(1, std::min({hit, all_past, out_of_reach})));
}

// How many values a trial of k draws of m values is expected to have at z
// after its first half and never drawn in its second: m e^(-k/m) (k/2m)^z / z!.
// A hit is certain at the middle when there is one (repeats_certify_hit).
inline double expected_certificates(std::uint32_t m, std::int32_t k, std::int32_t z) {
    const double draws_a_value = static_cast<double>(k) / m;
    double expected = m * std::exp(-draws_a_value);
    for (std::int32_t i = 1; i <= z && expected > 0; ++i) expected *= draws_a_value / 2 / i;
    return expected;
}

// Whether a trial is worth trying for a certain hit at its middle: below 0.1
// expected, the tries cost more than they save (measured).
inline bool certificate_worth_trying(std::uint32_t m, std::int32_t k, std::int32_t z) {
    return expected_certificates(m, k, z) >= 0.1;
}

}  // namespace frequenza
