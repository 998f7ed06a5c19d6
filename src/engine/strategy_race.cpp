#include "engine/strategy_race.hpp"

#include <algorithm>
#include <atomic>

namespace frequenza {

namespace {

std::atomic<std::uint64_t> assumed_slice_draws{0};

// Nanoseconds from `from` to `to`, 0 where a clock went back.
std::uint64_t elapsed(std::uint64_t from, std::uint64_t to) { return to >= from ? to - from : 0; }

// The least probe of candidate c; false where it has none.
bool least_probe(const race_times& times, int c, std::uint64_t& least) {
    bool any = false;
    for (int round = 0; round < race_rounds; ++round) {
        if (!times.probed[c][round]) continue;
        least = any ? std::min(least, times.probe_ns[c][round]) : times.probe_ns[c][round];
        any = true;
    }
    return any;
}

// Candidate c's cost a trial in each round, its slice's time less its
// least probe over the slice's trials less one; -1 where a round has none.
// False where it failed or has no probe.
bool round_costs(const race_times& times, int c, double (&costs)[race_rounds]) {
    std::uint64_t probe = 0;
    if (times.failed[c] || !least_probe(times, c, probe)) return false;
    for (int round = 0; round < race_rounds; ++round) {
        const std::int32_t trials = times.slice_trials[c][round];
        costs[round] = trials < 2 ? -1 : static_cast<double>(elapsed(probe, times.slice_ns[c][round])) / (trials - 1);
    }
    return true;
}

// Candidate c's cost a trial: the median of its rounds' costs; false where
// it has none to tell.
bool trial_cost(const race_times& times, int c, double& cost) {
    double rounds[race_rounds];
    if (!round_costs(times, c, rounds)) return false;
    double costs[race_rounds];
    int found = 0;
    for (double round : rounds) {
        if (round >= 0) costs[found++] = round;
    }
    if (found == 0) return false;
    std::sort(costs, costs + found);
    cost = found % 2 == 1 ? costs[found / 2] : (costs[found / 2 - 1] + costs[found / 2]) / 2;
    return true;
}

// Whether candidate c cost less than candidate 0 in most of the rounds
// that timed both: each round's slices run side by side, so that a slow
// stretch of the machine weighs on both alike.
bool beats_the_pick_in_most_rounds(const race_times& times, int c) {
    double own[race_rounds], pick[race_rounds];
    if (!round_costs(times, c, own) || !round_costs(times, 0, pick)) return false;
    int both = 0, won = 0;
    for (int round = 0; round < race_rounds; ++round) {
        if (own[round] < 0 || pick[round] < 0) continue;
        ++both;
        won += own[round] < pick[round] ? 1 : 0;
    }
    return 2 * won > both;
}

}  // namespace

void assume_race_slice_draws(std::uint64_t draws) { assumed_slice_draws.store(draws, std::memory_order_relaxed); }

std::int64_t race_trials(const race_plan& plan) {
    return plan.count * (1 + std::int64_t{race_rounds} * (1 + std::int64_t{plan.slice_trials}));
}

race_plan plan_race(const trial_strategy* candidates, int count, std::int32_t k, std::int32_t trial_count,
                    nanosecond_clock clock) {
    race_plan plan{
        {candidates[0], candidates[0], candidates[0]}, 1, static_cast<std::int32_t>(race_slice_least_trials), 0};
    if (k <= 0) return plan;
    const auto draws = static_cast<std::uint64_t>(k);
    const std::uint64_t assumed = assumed_slice_draws.load(std::memory_order_relaxed);
    const std::uint64_t slice_draws = assumed != 0 ? assumed : race_slice_draws;
    plan.slice_trials =
        static_cast<std::int32_t>(std::max<std::uint64_t>(race_slice_least_trials, (slice_draws + draws - 1) / draws));
    plan.count = std::min(std::max(count, 1), race_max_candidates);
    for (int c = 0; c < plan.count; ++c) plan.candidates[c] = candidates[c];
    plan.least_left = static_cast<std::int64_t>(race_run_multiple) * race_trials(plan);
    if (plan.count < 2 || clock.read == nullptr || trial_count < plan.least_left) plan.count = 1;
    return plan;
}

race_schedule first_race(const race_plan& plan) {
    return {0, static_cast<std::int64_t>(race_first_gap) * race_trials(plan), 0};
}

void race_done(race_schedule& schedule, std::int64_t ended) {
    schedule.next_race = ended + schedule.gap;
    schedule.gap = std::min<std::int64_t>(schedule.gap * static_cast<std::int64_t>(race_gap_growth), INT32_MAX);
    ++schedule.races;
}

bool race_due(const race_plan& plan, const race_schedule& schedule, std::int64_t next, std::int32_t trial_count) {
    if (plan.count < 2 || next >= trial_count) return false;
    return schedule.races == 0 || (next >= schedule.next_race && trial_count - next >= plan.least_left);
}

race_step race_step_at(const race_plan& plan, int step) {
    const int round = step / (2 * plan.count);
    const int within = step % (2 * plan.count);
    return {(round + within / 2) % plan.count, within % 2 == 0 ? 1 : plan.slice_trials};
}

bool race_keeps(const race_plan& plan, const race_times& times, int c, int round) {
    if (times.failed[c]) return false;
    if (round == 0 || times.slice_trials[c][0] == 0) return true;
    const auto a_trial = [&](int candidate) {
        return static_cast<double>(times.slice_ns[candidate][0]) / times.slice_trials[candidate][0];
    };
    for (int other = 0; other < plan.count; ++other) {
        if (other != c && !times.failed[other] && times.slice_trials[other][0] > 0 &&
            a_trial(c) > race_drop_multiple * a_trial(other)) {
            return false;
        }
    }
    return true;
}

int race_winner(const race_plan& plan, const race_times& times) {
    double costs[race_max_candidates] = {};
    bool known[race_max_candidates] = {};
    for (int c = 0; c < plan.count; ++c) known[c] = trial_cost(times, c, costs[c]);
    int best = known[0] ? 0 : -1;
    for (int c = 1; c < plan.count; ++c) {
        if (!known[c]) continue;
        const bool beats_pick =
            !known[0] || (costs[c] < (1 - race_margin) * costs[0] && beats_the_pick_in_most_rounds(times, c));
        if (beats_pick && (best <= 0 || costs[c] < costs[best])) best = c;
    }
    return best < 0 ? 0 : best;
}

trial_strategy run_race(const race_plan& plan, slice_counter counter, nanosecond_clock clock) {
    race_times times{};
    // Each candidate's first trial, untimed: its first set-up meets memory
    // fresh from the system (page faults) that the next ones reuse.
    for (int c = 0; c < plan.count; ++c) {
        bool ran = true;
        if (counter.count(counter.context, plan.candidates[c], 1, ran) == 0) return plan.candidates[0];
        times.failed[c] = !ran;
    }
    for (int step = 0; step < race_steps(plan); ++step) {
        const race_step s = race_step_at(plan, step);
        const int round = step / (2 * plan.count);
        const bool runs =
            race_keeps(plan, times, s.candidate, round) && (s.trials == 1 || times.probed[s.candidate][round]);
        const std::uint64_t start = clock.read(clock.context);
        bool ran = true;
        const std::int32_t taken =
            runs ? counter.count(counter.context, plan.candidates[s.candidate], s.trials, ran) : 0;
        const std::uint64_t end = clock.read(clock.context);
        if (!runs) continue;
        if (taken == 0) break;  // the run has no trials left
        if (!ran) {
            times.failed[s.candidate] = true;
        } else if (s.trials == 1) {
            times.probe_ns[s.candidate][round] = elapsed(start, end);
            times.probed[s.candidate][round] = true;
        } else {
            times.slice_ns[s.candidate][round] = elapsed(start, end);
            times.slice_trials[s.candidate][round] = taken;
        }
    }
    return plan.candidates[race_winner(plan, times)];
}

}  // namespace frequenza
