// The engine on one thread: the known answers, the dispatch that runs a
// strategy, falling back to the draw buffer alone (choice.cpp chooses), and
// a run that races the candidates the rules name (strategy_race.hpp).
#include "engine/engine.hpp"

#include <algorithm>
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

// A raced run on one thread: its trials counted in order from `start`.
struct raced_run {
    std::uint64_t start;
    std::int32_t n, k, z;
    std::int32_t trial_count;
    std::int32_t* draw_buffer;
    std::int32_t next;  // the first trial not counted
    std::int32_t hits;
};

// The hits of `count` trials of run from its next one on, with strategy;
// ran false where it could not run them (then counted in the draw buffer).
std::int32_t count_next(raced_run& run, trial_strategy strategy, std::int32_t count, bool& ran) {
    const std::uint64_t start = state_after_trials(run.start, run.n, run.k, run.next);
    run.next += count;
    try {
        return run_trial_strategy(strategy, start, run.n, run.k, run.z, count, run.draw_buffer);
    } catch (const std::exception&) {  // a table it could not have, a hash set it could not fill
        ran = false;
        return buffer_trials(start, run.n, run.k, run.z, count, run.draw_buffer);
    }
}

std::int32_t count_raced_slice(void* context, trial_strategy strategy, std::int32_t trials, bool& ran) {
    auto& run = *static_cast<raced_run*>(context);
    const std::int32_t count = std::min(trials, run.trial_count - run.next);
    if (count <= 0) return 0;
    run.hits += count_next(run, strategy, count, ran);
    return count;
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

std::int32_t count_hits_racing(trial_strategy strategy, const race_plan& race, nanosecond_clock clock,
                               std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                               std::int32_t trial_count, std::int32_t* draw_buffer) {
    if (race.count < 2 || trial_count <= 0) {
        return count_hits_with(strategy, random_state, n, k, z, trial_count, draw_buffer);
    }
    raced_run run{random_state, n, k, z, trial_count, draw_buffer, 0, 0};
    random_state = state_after_trials(random_state, n, k, trial_count);
    race_schedule schedule = first_race(race);
    while (run.next < trial_count) {
        if (race_due(race, schedule, run.next, trial_count)) {
            strategy = run_race(race, {count_raced_slice, &run}, clock);
            race_done(schedule, run.next);
            continue;
        }
        // Up to the next race, or to the end where none comes.
        const std::int64_t end =
            run.next < schedule.next_race ? std::min<std::int64_t>(schedule.next_race, trial_count) : trial_count;
        bool ran = true;
        run.hits += count_next(run, strategy, static_cast<std::int32_t>(end - run.next), ran);
    }
    return run.hits;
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

std::int32_t run_trial_strategy(trial_strategy strategy, std::uint64_t start, std::int32_t n, std::int32_t k,
                                std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer) {
    const std::uint32_t m = magnitude_of(n);
    switch (strategy) {
        case trial_strategy::known_answer: return known_hits(n, k, z, trial_count);
        case trial_strategy::packed_lanes:
            return packed_lanes_trials(*make_draw_stream(start, m), m, k, z, trial_count);
        case trial_strategy::conflict: return conflict_trials(*make_draw_stream(start, m), k, z, trial_count);
        case trial_strategy::pairs: return pairs_trials(*make_draw_stream(start, m), k, z, trial_count);
        case trial_strategy::direct_pairs: return direct_pairs_trials(*make_draw_stream(start, m), k, z, trial_count);
        case trial_strategy::packed: return packed_trials(*make_draw_stream(start, m), m, k, z, trial_count);
        case trial_strategy::histogram: return histogram_trials(*make_draw_stream(start, m), m, k, z, trial_count);
        case trial_strategy::tally: return tally_trials(*make_draw_stream(start, m), m, k, z, trial_count);
        case trial_strategy::certified_tally:
            return certified_tally_trials(*make_draw_stream(start, m), m, k, z, trial_count);
        case trial_strategy::sparse_tally:
            return sparse_tally_trials(*make_draw_stream(start, m), m, k, z, trial_count, draw_buffer);
        case trial_strategy::lane_tally: return lane_tally_trials(*make_draw_stream(start, m), m, k, z, trial_count);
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
