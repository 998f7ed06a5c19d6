// Which strategy fits which case and which is chosen: the rules, each
// from measurements (the reasons are in engine.hpp, the figures in the
// benchmark's notes, where bench/chooser_audit.cpp times every strategy that
// fits beside the pick).
#include "engine/engine.hpp"

#include "draws/draw_kernels.hpp"
#include "engine/strategy_race.hpp"
#include "strategies/trial_strategies.hpp"

namespace frequenza {

namespace {

constexpr std::int32_t packed_max_k = 63;
constexpr std::int32_t histogram_min_k = 128;
constexpr std::uint32_t histogram_portable_max_values = 4;
constexpr std::uint32_t histogram_avx2_max_values = 12;
constexpr std::int32_t histogram_all_values_min_k = 512;
constexpr std::uint32_t tally_value_limit = 1u << 20;
constexpr std::uint64_t tally_bytes_per_draw = 4;
constexpr std::int32_t tally_min_k = 48;
constexpr std::uint64_t seen_values_per_draw = 16;  // repeats rare enough that listing them costs little
constexpr std::uint32_t seen_hash_values = 1u << 19;
constexpr std::int32_t seen_hash_max_k = 1 << 11;
constexpr std::uint32_t certified_min_values = 400;
constexpr std::uint64_t certified_values_per_draw = 8;  // more, and seen's stamps are faster
constexpr double certificates_wanted = 2;
constexpr std::int32_t radix_min_k = 1 << 13;
constexpr std::int32_t radix_beside_bucket_max_k = 1 << 17;
constexpr std::uint32_t radix_beside_bucket_max_values = 1u << 21;
constexpr std::uint32_t medium_table_values = 1u << 16;
constexpr std::uint32_t large_table_values = 1u << 18;  // past it, a table per value leaves the second-level cache
constexpr std::int32_t radix_in_tables_min_k = 1 << 14;

// Whether trials are likely settled at their middle, and cheaply, as
// measured: two values expected at z there that the second half never draws,
// at least 400 values, and the second half drawing each value 1.375 times or
// less on average (so a value at z misses it with odds of 1 in 4 or better).
bool certificates_pay(std::uint32_t m, std::int32_t k, std::int32_t z) {
    return m >= certified_min_values && 4 * static_cast<std::uint64_t>(k) <= 11 * std::uint64_t{m} &&
           expected_certificates(m, k, z) >= certificates_wanted;
}

// Whether histogram's byte counters beat a count per value, as measured:
// the portable kernel takes a pass over the draws per four values and pays
// only where one pass does; the AVX2 kernel one per eight values, and pays
// up to 12 values (two passes); AVX-512's up to 16 values once a trial's
// draws are many enough to amortise its four groups' set-up. Not where a
// trial is likely decided in its first quarter: tally's blocks end it sooner.
bool histogram_pays(std::uint32_t m, std::int32_t k, std::int32_t z) {
    if (k < histogram_min_k || 4 * first_decision_at(m, k, z) <= static_cast<std::uint64_t>(k)) return false;
    if (!uses_instruction_set(instruction_set::avx2)) return m <= histogram_portable_max_values;
    if (m <= histogram_avx2_max_values) return true;
    return uses_instruction_set(instruction_set::avx512) && k >= histogram_all_values_min_k;
}

// Whether radix beats the tables of seen and certified_tally for more than
// 2^18 values, as measured: the tables then live past the second-level
// cache, and where repeats are many (z >= 3, 2^14 draws or more) and the
// count table holds more than twice the draws, radix's parts in the
// first-level cache win by a quarter to a half.
bool radix_beats_tables(std::uint32_t m, std::int32_t k, std::int32_t z) {
    return m > large_table_values && z >= 3 && k >= radix_in_tables_min_k && k <= radix_max_k &&
           std::uint64_t{m} > 2 * static_cast<std::uint64_t>(k);
}

// Whether radix is the fastest for more values than a table may hold, as
// measured: from radix_min_k draws on, even where hash_set's certificates
// settle trials at their middle; where bucket's part 0, picked out of the
// stream without the draws being written, likely decides them, only up to
// 2^17 draws or 2^21 values.
bool radix_pays(std::uint32_t m, std::int32_t k, std::int32_t z) {
    if (k < radix_min_k || k > radix_max_k) return false;
    return k <= radix_beside_bucket_max_k || m <= radix_beside_bucket_max_values || !bucket_takes_first_part(m, k, z);
}

// Of the tallies that count one trial at a time, the faster for fewer than
// 16 values a draw, as measured: scanning and clearing a table costs about
// a step per 16 bytes of it, and the scan stalls on the counters just
// stored; walking the draws costs about three steps a draw. Below 48 draws
// a trial, tally's blocks and scan cost more than the walk whatever the
// table.
trial_strategy one_trial_tally(std::uint32_t m, std::int32_t k) {
    const auto draws = static_cast<std::uint64_t>(k);
    const std::uint64_t count_bytes = with_count_type_for(k, [](auto count) { return sizeof count; });
    if (k >= tally_min_k && m * count_bytes <= tally_bytes_per_draw * draws) return trial_strategy::tally;
    return trial_strategy::sparse_tally;
}

// Which of the two broadcasts of pairs the rules take on this processor.
trial_strategy pairs_pick() { return direct_pairs_pay() ? trial_strategy::direct_pairs : trial_strategy::pairs; }

}  // namespace

bool trial_outcome_known(std::int32_t n, std::int32_t k, std::int32_t z) {
    return k <= 1 || z <= 0 || z > k || n == 0 || n == 1 || n == -1;
}

trial_strategy choose_trial_strategy(std::int32_t n, std::int32_t k, std::int32_t z) {
    if (trial_outcome_known(n, k, z)) return trial_strategy::known_answer;
    const std::uint32_t m = magnitude_of(n);
    if (trial_strategy_fits(trial_strategy::packed_lanes, n, k, z)) return trial_strategy::packed_lanes;
    // Conflict detection takes one vector a trial up to 16 draws, five past
    // that: slow there where each takes tens of cycles (Intel's processors),
    // but still faster than a hash set, where no table holds the values.
    const bool conflicts_pay = k <= conflict_max_k / 2 || conflict_detection_fast();
    if (conflicts_pay && trial_strategy_fits(trial_strategy::conflict, n, k, z)) return trial_strategy::conflict;
    if (k <= pairs_chosen_max_k && trial_strategy_fits(trial_strategy::pairs, n, k, z)) return pairs_pick();
    if (m > seen_value_limit && trial_strategy_fits(trial_strategy::conflict, n, k, z)) return trial_strategy::conflict;
    if (trial_strategy_fits(trial_strategy::packed, n, k, z)) return trial_strategy::packed;
    if (trial_strategy_fits(trial_strategy::histogram, n, k, z) && histogram_pays(m, k, z)) {
        return trial_strategy::histogram;
    }
    if (!trial_strategy_fits(trial_strategy::tally, n, k, z)) {
        if (radix_pays(m, k, z)) return trial_strategy::radix;
        return trial_strategy_fits(trial_strategy::hash_set, n, k, z) ? trial_strategy::hash_set
                                                                      : trial_strategy::bucket;
    }
    const auto draws = static_cast<std::uint64_t>(k);
    if (radix_beats_tables(m, k, z)) return trial_strategy::radix;
    if (certificates_pay(m, k, z)) {
        // Past 2^18 values the count table leaves the second-level cache,
        // and past 2^16 seen's stamps are faster for z = 2: then only where
        // the draws are half the values or more.
        const bool table_costs = m > large_table_values || (m > medium_table_values && z == 2);
        const std::uint64_t values_per_draw = table_costs ? 2 : certified_values_per_draw;
        return m <= values_per_draw * draws ? trial_strategy::certified_tally : trial_strategy::seen;
    }
    if (m >= seen_values_per_draw * draws) {
        // Seen's byte a value past 2^19 values: a hash set of a short
        // trial's values is the smaller, and faster below 2^11 draws.
        return m > seen_hash_values && k < seen_hash_max_k ? trial_strategy::hash_set : trial_strategy::seen;
    }
    // Eight trials a table and a pass: one increment of a word a draw, and a
    // byte a value a trial to scan and clear (measured on AMD's Zen 3: 1.2 to
    // 2.1 times as fast as tally and sparse_tally, portable and AVX2, up to
    // 16 values a draw).
    if (trial_strategy_fits(trial_strategy::lane_tally, n, k, z)) return trial_strategy::lane_tally;
    return one_trial_tally(m, k);
}

int race_candidates(std::int32_t n, std::int32_t k, std::int32_t z, trial_strategy* candidates) {
    using s = trial_strategy;
    // Each pick's neighbours across the rules' edges, the nearest first:
    // what the rule that chose the pick was measured against.
    struct neighbours {
        trial_strategy pick;
        trial_strategy others[6];
        int count;
    };
    static constexpr neighbours table[] = {
        {s::packed_lanes, {s::packed, s::pairs, s::conflict}, 3},
        {s::conflict, {s::pairs, s::packed, s::hash_set, s::seen}, 4},
        {s::pairs, {s::direct_pairs, s::lane_tally, s::sparse_tally, s::packed, s::seen, s::conflict}, 6},
        {s::direct_pairs, {s::lane_tally, s::pairs, s::sparse_tally, s::packed, s::seen, s::conflict}, 6},
        {s::packed, {s::histogram, s::pairs, s::lane_tally, s::tally}, 4},
        {s::histogram, {s::tally, s::lane_tally, s::packed}, 3},
        {s::tally, {s::histogram, s::certified_tally, s::sparse_tally}, 3},
        {s::certified_tally, {s::lane_tally, s::tally, s::sparse_tally, s::seen}, 4},
        {s::sparse_tally, {s::pairs, s::certified_tally, s::tally, s::seen}, 4},
        {s::lane_tally, {s::pairs, s::histogram, s::certified_tally, s::seen}, 4},
        {s::seen, {s::pairs, s::lane_tally, s::hash_set, s::certified_tally, s::sparse_tally, s::radix}, 6},
        {s::hash_set, {s::seen, s::radix, s::conflict}, 3},
        {s::radix, {s::certified_tally, s::seen, s::hash_set, s::bucket}, 4},
        {s::bucket, {s::radix}, 1},
    };
    candidates[0] = choose_trial_strategy(n, k, z);
    int count = 1;
    // lane_tally's nearest: the tally the rules take where it does not fit.
    if (candidates[0] == s::lane_tally) candidates[count++] = one_trial_tally(magnitude_of(n), k);
    const bool pairs_picked = candidates[0] == s::pairs || candidates[0] == s::direct_pairs;
    for (const neighbours& row : table) {
        if (row.pick != candidates[0]) continue;
        for (int i = 0; i < row.count && count < race_max_candidates; ++i) {
            // A neighbour pairs: the broadcast the rules take on this processor.
            const trial_strategy other = row.others[i] == s::pairs && !pairs_picked ? pairs_pick() : row.others[i];
            if (trial_strategy_fits(other, n, k, z)) candidates[count++] = other;
        }
    }
    return count;
}

bool histogram_pieces_pay(std::int32_t n, std::int32_t k, std::int32_t z) {
    return trial_strategy_fits(trial_strategy::histogram, n, k, z) &&
           (uses_instruction_set(instruction_set::avx2) || choose_trial_strategy(n, k, z) == trial_strategy::histogram);
}

bool trial_strategy_fits(trial_strategy strategy, std::int32_t n, std::int32_t k, std::int32_t z) {
    const bool known = trial_outcome_known(n, k, z);
    const std::uint32_t m = magnitude_of(n);
    switch (strategy) {
        case trial_strategy::known_answer: return known;
        case trial_strategy::packed_lanes:  // every count in a field of one 32-bit lane
            return !known && k <= packed_lanes_max_k && std::uint64_t{m} * packed_field_bits(k) <= 32 &&
                   packed_lanes_available();
        case trial_strategy::conflict: return !known && k <= conflict_max_k && conflict_trials_available();
        case trial_strategy::pairs:
        case trial_strategy::direct_pairs:
            return !known && k <= pairs_max_k && m <= pairs_value_limit && pairs_trials_available();
        case trial_strategy::packed:  // every count in a field of one 64-bit word
            return !known && k <= packed_max_k && std::uint64_t{m} * packed_field_bits(k) <= 64;
        case trial_strategy::histogram: return !known && m <= histogram_value_limit;
        case trial_strategy::tally:
        case trial_strategy::certified_tally:
        case trial_strategy::sparse_tally: return !known && m <= tally_value_limit;
        case trial_strategy::lane_tally: return !known && k <= lane_tally_max_k && m <= lane_tally_value_limit;
        case trial_strategy::seen: return !known && m <= seen_value_limit;
        case trial_strategy::hash_set: return !known && k <= hash_set_max_k;
        case trial_strategy::radix: return !known && k <= radix_max_k;
        case trial_strategy::bucket: return !known;
    }
    return false;  // not reached: every strategy is named above
}

}  // namespace frequenza
