// The engine on one thread: which strategy fits which case and which is
// chosen (the reasons are in engine.hpp), the known answers, and the
// dispatch that runs a strategy, falling back to the draw buffer alone.
#include "engine/engine.hpp"

#include <exception>

#include "engine/dispatch.hpp"
#include "strategies/trial_strategies.hpp"
#include "trial/random.hpp"

namespace frequenza {

namespace {

constexpr std::int32_t packed_max_k = 63;
constexpr std::int32_t histogram_min_k = 128;
constexpr std::uint32_t tally_value_limit = 1u << 20;
constexpr std::uint64_t tally_bytes_per_draw = 4;
constexpr std::uint64_t seen_values_per_draw = 16;  // repeats rare enough that listing them costs little
constexpr std::uint32_t certified_min_values = 400;
constexpr std::uint64_t certified_values_per_draw = 8;  // more, and seen's stamps are faster
constexpr double certificates_wanted = 2;
constexpr std::int32_t radix_min_k = 1 << 13;

// Whether trials are likely settled at their middle, and cheaply, as
// measured: two values expected at z there that the second half never draws,
// at least 400 values, and the second half drawing each value 1.375 times or
// less on average (so a value at z misses it with odds of 1 in 4 or better).
bool certificates_pay(std::uint32_t m, std::int32_t k, std::int32_t z) {
    return m >= certified_min_values && 4 * static_cast<std::uint64_t>(k) <= 11 * std::uint64_t{m} &&
           expected_certificates(m, k, z) >= certificates_wanted;
}

// Whether the outcome needs no draw: every draw is 0 (N = 0 or |N| = 1) or
// there is one draw (K = 1), or no trial can hit (K <= 0, Z <= 0, Z > K, N = -1).
bool is_known(std::int32_t n, std::int32_t k, std::int32_t z) {
    return k <= 1 || z <= 0 || z > k || n == 0 || n == 1 || n == -1;
}

// The hits of a case is_known: every trial when a trial can hit at all and
// z = k (all draws equal, or one draw), none otherwise.
std::int32_t known_hits(std::int32_t n, std::int32_t k, std::int32_t z, std::int32_t trial_count) {
    const bool can_hit = k > 0 && z > 0 && z <= k && n != -1;
    return can_hit && z == k ? trial_count : 0;
}

// Whether radix is the fastest for more values than a table may hold, as
// measured: from radix_min_k draws on, even where hash_set's certificates
// settle trials at their middle; past hash_set's draws, not where bucket's
// part 0, picked out of the stream without the draws being written, likely
// decides them.
bool radix_pays(std::uint32_t m, std::int32_t k, std::int32_t z) {
    if (k < radix_min_k || k > radix_max_k) return false;
    return k <= hash_set_max_k || !bucket_takes_first_part(m, k, z);
}

}  // namespace

trial_strategy choose_trial_strategy(std::int32_t n, std::int32_t k, std::int32_t z) {
    if (is_known(n, k, z)) return trial_strategy::known_answer;
    const std::uint32_t m = magnitude_of(n);
    if (trial_strategy_fits(trial_strategy::packed_lanes, n, k, z)) return trial_strategy::packed_lanes;
    // Conflict detection takes one vector a trial up to 16 draws, five past
    // that: slow there where each takes tens of cycles (Intel's processors).
    const bool conflicts_pay = k <= conflict_max_k / 2 || conflict_detection_fast();
    if (conflicts_pay && trial_strategy_fits(trial_strategy::conflict, n, k, z)) return trial_strategy::conflict;
    for (trial_strategy fastest : {trial_strategy::pairs, trial_strategy::conflict, trial_strategy::packed}) {
        if (trial_strategy_fits(fastest, n, k, z)) return fastest;
    }
    if (trial_strategy_fits(trial_strategy::histogram, n, k, z) && k >= histogram_min_k) {
        return trial_strategy::histogram;
    }
    if (!trial_strategy_fits(trial_strategy::tally, n, k, z)) {
        if (radix_pays(m, k, z)) return trial_strategy::radix;
        return trial_strategy_fits(trial_strategy::hash_set, n, k, z) ? trial_strategy::hash_set
                                                                      : trial_strategy::bucket;
    }
    const auto draws = static_cast<std::uint64_t>(k);
    if (certificates_pay(m, k, z)) {
        return m <= certified_values_per_draw * draws ? trial_strategy::certified_tally : trial_strategy::seen;
    }
    if (m >= seen_values_per_draw * draws) return trial_strategy::seen;
    // Scanning and clearing a table costs about a step per 16 bytes of it, and
    // the scan stalls on the counters just stored; walking the draws costs
    // about three steps a draw.
    const std::uint64_t count_bytes = with_count_type_for(k, [](auto count) { return sizeof count; });
    if (m * count_bytes <= tally_bytes_per_draw * draws) return trial_strategy::tally;
    return trial_strategy::sparse_tally;
}

bool trial_strategy_fits(trial_strategy strategy, std::int32_t n, std::int32_t k, std::int32_t z) {
    const bool known = is_known(n, k, z);
    const std::uint32_t m = magnitude_of(n);
    switch (strategy) {
        case trial_strategy::known_answer: return known;
        case trial_strategy::packed_lanes:  // every count in a field of one 32-bit lane
            return !known && k <= packed_lanes_max_k && std::uint64_t{m} * packed_field_bits(k) <= 32 &&
                   packed_lanes_available();
        case trial_strategy::conflict: return !known && k <= conflict_max_k && conflict_trials_available();
        case trial_strategy::pairs:
            return !known && k <= pairs_max_k && m <= pairs_value_limit && pairs_trials_available();
        case trial_strategy::packed:  // every count in a field of one 64-bit word
            return !known && k <= packed_max_k && std::uint64_t{m} * packed_field_bits(k) <= 64;
        case trial_strategy::histogram: return !known && m <= histogram_value_limit;
        case trial_strategy::tally:
        case trial_strategy::certified_tally:
        case trial_strategy::sparse_tally: return !known && m <= tally_value_limit;
        case trial_strategy::seen: return !known && m <= seen_value_limit;
        case trial_strategy::hash_set: return !known && k <= hash_set_max_k;
        case trial_strategy::radix: return !known && k <= radix_max_k;
        case trial_strategy::bucket: return !known;
    }
    return false;  // not reached: every strategy is named above
}

std::int32_t count_hits_with(trial_strategy strategy, std::uint64_t& random_state, std::int32_t n, std::int32_t k,
                             std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer) {
    if (trial_count <= 0) return 0;
    const std::uint64_t start = random_state;
    random_state = state_after_trials(start, n, k, trial_count);
    try {
        return run_trial_strategy(strategy, start, n, k, z, trial_count, draw_buffer);
    } catch (const std::exception&) {  // a table it could not have, a hash set it could not fill
        return buffer_trials(start, n, k, z, trial_count, draw_buffer);
    }
}

std::int32_t count_hits_in_buffer(std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                                  std::int32_t trial_count, std::int32_t* draw_buffer) {
    if (trial_count <= 0) return 0;
    const std::uint64_t start = random_state;
    random_state = state_after_trials(start, n, k, trial_count);
    return buffer_trials(start, n, k, z, trial_count, draw_buffer);
}

std::uint64_t state_after_trials(std::uint64_t state, std::int32_t n, std::int32_t k, std::int32_t trial_count) {
    if (n == 0 || k <= 0 || trial_count <= 0) return state;
    return random_jump(state, static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(trial_count));
}

std::int32_t run_trial_strategy(trial_strategy strategy, std::uint64_t start, std::int32_t n, std::int32_t k,
                                std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer) {
    const std::uint32_t m = magnitude_of(n);
    switch (strategy) {
        case trial_strategy::known_answer: return known_hits(n, k, z, trial_count);
        case trial_strategy::packed_lanes:
            return packed_lanes_trials(*make_draw_stream(start, m), m, k, z, trial_count);
        case trial_strategy::conflict: return conflict_trials(*make_draw_stream(start, m), k, z, trial_count);
        case trial_strategy::pairs: return pairs_trials(*make_draw_stream(start, m), k, z, trial_count);
        case trial_strategy::packed: return packed_trials(*make_draw_stream(start, m), m, k, z, trial_count);
        case trial_strategy::histogram: return histogram_trials(*make_draw_stream(start, m), m, k, z, trial_count);
        case trial_strategy::tally: return tally_trials(*make_draw_stream(start, m), m, k, z, trial_count);
        case trial_strategy::certified_tally:
            return certified_tally_trials(*make_draw_stream(start, m), m, k, z, trial_count);
        case trial_strategy::sparse_tally:
            return sparse_tally_trials(*make_draw_stream(start, m), m, k, z, trial_count, draw_buffer);
        case trial_strategy::seen: return seen_trials(*make_draw_stream(start, m), m, k, z, trial_count, draw_buffer);
        case trial_strategy::hash_set:
            return hash_set_trials(*make_draw_stream(start, m), m, k, z, trial_count, draw_buffer);
        case trial_strategy::radix:
            return radix_trials(*make_draw_stream(start, m), m, k, z, trial_count, draw_buffer, radix_part_room(m, k));
        case trial_strategy::bucket:
            return bucket_trials(*make_draw_stream(start, m), m, k, z, trial_count, draw_buffer);
    }
    return 0;  // not reached: every strategy returns above
}

}  // namespace frequenza
