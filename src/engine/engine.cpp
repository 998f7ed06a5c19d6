// The engine on one thread: the known answers and the dispatch that runs a
// strategy, falling back to the draw buffer alone (choice.cpp chooses).
#include "engine/engine.hpp"

#include <exception>

#include "engine/dispatch.hpp"
#include "strategies/trial_strategies.hpp"
#include "trial/random.hpp"

namespace frequenza {

namespace {

// The hits of a known case: every trial or none.
std::int32_t known_hits(std::int32_t n, std::int32_t k, std::int32_t z, std::int32_t trial_count) {
    // No draw is made, so the time taken does not depend on trial_count. Callers must have ruled
    // out a negative trial_count, as count_hits_with does, because it would come back as the hit
    // count.
    return known_trial_hits(n, k, z) ? trial_count : 0;
}

}  // namespace

bool known_trial_hits(std::int32_t n, std::int32_t k, std::int32_t z) {
    // N = -1 is excluded because its sentinel N+1 is 0, the one value its draws can take.
    const bool can_hit = k > 0 && z > 0 && z <= k && n != -1;
    // With N = 0 and K = 3 all three draws are 0, so the value's count is 3: Z = 3 hits and Z = 2
    // misses.
    return can_hit && z == k;
}

std::int32_t count_hits_with(trial_strategy strategy, std::uint64_t& random_state, std::int32_t n, std::int32_t k,
                             std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer) {
    if (trial_count <= 0) return 0;
    const std::uint64_t start = random_state;
    // Advanced before any trial runs, so the caller gets the same final state whichever path below
    // returns; both paths work from the saved start.
    random_state = state_after_trials(start, n, k, trial_count);
    try {
        return run_trial_strategy(strategy, start, n, k, z, trial_count, draw_buffer);
    } catch (const std::exception&) {  // a table it could not have, a hash set it could not fill
        // A throw returns no partial count, so all trial_count trials are run again from start and
        // none is counted twice.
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
    // This test must precede the casts below, where a negative k or trial_count would turn into a
    // huge unsigned jump.
    if (n == 0 || k <= 0 || trial_count <= 0) return state;
    // Both factors are widened before multiplying: k = 2^20 and trial_count = 2^12 give 2^32, too
    // large for 32 bits, while the largest product stays below 2^62.
    return random_jump(state, static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(trial_count));
}

// Leaves the caller's generator state alone and lets exceptions through: count_hits_with answers
// them with buffer_trials, while take_chunks hands the chunk back to be run later.
std::int32_t run_trial_strategy(trial_strategy strategy, std::uint64_t start, std::int32_t n, std::int32_t k,
                                std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer) {
    const std::uint32_t m = magnitude_of(n);
    switch (strategy) {
        case trial_strategy::known_answer: return known_hits(n, k, z, trial_count);
        case trial_strategy::packed_lanes:
            // The temporary stream lives until the full expression ends, so it outlasts the trials
            // and is freed even if they throw. Each call makes its own, so threads share no draw
            // state.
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
