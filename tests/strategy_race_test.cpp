#include "engine/strategy_race.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dispatch.hpp"
#include "engine/engine.hpp"
#include "trial/random.hpp"
#include "trial/trial.hpp"

namespace frequenza {
namespace {

std::uint64_t clock_at_zero(void*) { return 0; }
constexpr nanosecond_clock some_clock{clock_at_zero, nullptr};

// A clock that plays a race's steps as if candidate `favourite` counted a
// trial in `fast` nanoseconds and the others in `slow`, set-up taking
// `set_up` each: it knows each reading's step from their order
// (race_step_at), race after race.
struct rigged_clock {
    race_plan plan;
    int favourite;
    std::uint64_t fast = 100, slow = 150, set_up = 1000;
    std::uint64_t readings = 0;
    std::uint64_t now = 0;

    static std::uint64_t read(void* context) {
        auto& clock = *static_cast<rigged_clock*>(context);
        const race_step step = race_step_at(clock.plan, static_cast<int>(clock.readings / 2 % race_steps(clock.plan)));
        if (clock.readings++ % 2 == 1) {
            const std::uint64_t a_trial = step.candidate == clock.favourite ? clock.fast : clock.slow;
            clock.now += clock.set_up + a_trial * static_cast<std::uint64_t>(step.trials);
        }
        return clock.now;
    }
    nanosecond_clock as_clock() { return {read, this}; }
};

// A run's trials counted by strategy name: what a race counted, and with what.
struct counted_trials {
    std::int32_t left;
    std::vector<std::pair<trial_strategy, std::int32_t>> counts;
    trial_strategy failing = trial_strategy::known_answer;  // this one cannot run

    static std::int32_t count(void* context, trial_strategy strategy, std::int32_t trials, bool& ran) {
        auto& counted = *static_cast<counted_trials*>(context);
        const std::int32_t taken = std::min(trials, counted.left);
        counted.left -= taken;
        if (taken > 0) counted.counts.emplace_back(strategy, taken);
        ran = strategy != counted.failing;
        return taken;
    }
    slice_counter as_counter() { return {count, this}; }
};

race_plan three_candidates(std::int32_t k, std::int32_t trial_count) {
    const trial_strategy candidates[] = {trial_strategy::pairs, trial_strategy::sparse_tally, trial_strategy::seen};
    return plan_race(candidates, 3, k, trial_count, some_clock);
}

TEST(plan_race, races_only_long_runs_with_a_clock_and_a_rival) {
    const trial_strategy two[] = {trial_strategy::tally, trial_strategy::histogram};
    // Slices of 2^17 draws, eight trials at least; a run of 128 races.
    const race_plan plan = plan_race(two, 2, 1000, INT32_MAX, some_clock);
    EXPECT_EQ(plan.count, 2);
    EXPECT_EQ(plan.slice_trials, 132);
    EXPECT_EQ(race_trials(plan), 2 * (1 + 3 * 133));
    EXPECT_EQ(plan.least_left, 128 * race_trials(plan));
    EXPECT_EQ(plan_race(two, 2, 1 << 20, INT32_MAX, some_clock).slice_trials, 8);

    const auto count_of = [&](int count, std::int64_t trials, nanosecond_clock clock) {
        return plan_race(two, count, 1000, static_cast<std::int32_t>(trials), clock).count;
    };
    EXPECT_EQ(count_of(2, plan.least_left, some_clock), 2);
    EXPECT_EQ(count_of(2, plan.least_left - 1, some_clock), 1);  // too short
    EXPECT_EQ(count_of(2, plan.least_left, {}), 1);              // no clock
    EXPECT_EQ(count_of(1, plan.least_left, some_clock), 1);      // no rival
}

TEST(race_step_at, turns_the_order_each_round_a_probe_before_each_slice) {
    const race_plan plan = three_candidates(23, INT32_MAX);
    ASSERT_EQ(race_steps(plan), 18);
    const int candidates[] = {0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1};
    for (int step = 0; step < race_steps(plan); ++step) {
        const race_step s = race_step_at(plan, step);
        EXPECT_EQ(s.candidate, candidates[step]) << step;
        EXPECT_EQ(s.trials, step % 2 == 0 ? 1 : plan.slice_trials) << step;
    }
}

// Times for a race of three candidates: each round's probe and slice of 11 trials.
race_times times_of(const std::uint64_t (&probes)[3][3], const std::uint64_t (&slices)[3][3]) {
    race_times times{};
    for (int c = 0; c < 3; ++c) {
        for (int round = 0; round < race_rounds; ++round) {
            times.probe_ns[c][round] = probes[c][round];
            times.probed[c][round] = true;
            times.slice_ns[c][round] = slices[c][round];
            times.slice_trials[c][round] = slices[c][round] == 0 ? 0 : 11;
        }
    }
    return times;
}

TEST(race_winner, takes_the_least_cost_a_trial_past_the_margin_and_shrugs_off_spikes) {
    const race_plan plan = three_candidates(23, INT32_MAX);
    struct winner_case {
        const char* what;
        std::uint64_t probes[3][3];
        std::uint64_t slices[3][3];
        int winner;
    };
    const winner_case cases[] = {
        {"the fastest",
         {{50, 50, 50}, {50, 50, 50}, {50, 50, 50}},
         {{1050, 1050, 1050}, {850, 850, 850}, {950, 950, 950}},
         1},
        // 1% faster a trial than the rules' pick: within the margin
        {"the pick within the margin",
         {{50, 50, 50}, {50, 50, 50}, {50, 50, 50}},
         {{1050, 1050, 1050}, {1040, 1040, 1040}, {2050, 2050, 2050}},
         0},
        // Set-up counts once: the probe's time is taken off every slice.
        {"set-up taken off",
         {{50, 50, 50}, {600, 600, 600}, {50, 50, 50}},
         {{1050, 1050, 1050}, {1450, 1450, 1450}, {2050, 2050, 2050}},
         1},
        {"a slow slice",
         {{50, 50, 50}, {50, 50, 50}, {50, 50, 50}},
         {{1050, 1050, 1050}, {850, 9000, 850}, {950, 950, 950}},
         1},
        {"a slow probe",
         {{50, 50, 50}, {50, 5000, 50}, {50, 50, 50}},
         {{1050, 1050, 1050}, {850, 850, 850}, {950, 950, 950}},
         1},
        // One fast slice of the pick (a trial settled early, a clock
        // stepping back) does not make it the fastest.
        {"one fast slice",
         {{50, 50, 50}, {50, 50, 50}, {50, 50, 50}},
         {{100, 1050, 1050}, {850, 850, 850}, {950, 950, 950}},
         1},
        // Its median 10% below the pick's, but slower than the pick in two
        // rounds of three: the pick.
        {"faster in the median alone",
         {{50, 50, 50}, {50, 50, 50}, {50, 50, 50}},
         {{550, 1050, 1050}, {950, 950, 1550}, {2050, 2050, 2050}},
         0},
        {"left out after the first round",
         {{50, 0, 0}, {50, 50, 50}, {50, 50, 50}},
         {{5000, 0, 0}, {850, 850, 850}, {950, 950, 950}},
         1},
    };
    for (const winner_case& c : cases) {
        SCOPED_TRACE(c.what);
        race_times times = times_of(c.probes, c.slices);
        for (int round = 1; round < race_rounds; ++round) times.probed[0][round] = c.probes[0][round] != 0;
        EXPECT_EQ(race_winner(plan, times), c.winner);
    }

    race_times failing =
        times_of({{50, 50, 50}, {50, 50, 50}, {50, 50, 50}}, {{1050, 1050, 1050}, {850, 850, 850}, {950, 950, 950}});
    failing.failed[1] = true;
    EXPECT_EQ(race_winner(plan, failing), 2);  // a strategy that could not run never wins
    failing.failed[0] = failing.failed[2] = true;
    EXPECT_EQ(race_winner(plan, failing), 0);
    EXPECT_EQ(race_winner(plan, race_times{}), 0);  // nothing timed: the pick
}

TEST(race_keeps, leaves_out_after_the_first_round_only_four_times_as_slow) {
    const race_plan plan = three_candidates(23, INT32_MAX);
    const race_times times = times_of({{50, 0, 0}, {50, 0, 0}, {50, 0, 0}}, {{1000, 0, 0}, {3900, 0, 0}, {4100, 0, 0}});
    EXPECT_TRUE(race_keeps(plan, times, 2, 0));
    EXPECT_TRUE(race_keeps(plan, times, 0, 1));
    EXPECT_TRUE(race_keeps(plan, times, 1, 1));
    EXPECT_FALSE(race_keeps(plan, times, 2, 1));
    race_times failed = times;
    failed.failed[0] = true;
    EXPECT_FALSE(race_keeps(plan, failed, 0, 0));
    EXPECT_TRUE(race_keeps(plan, failed, 2, 1));  // the fastest that runs
}

TEST(run_race, picks_the_candidate_the_clock_favours_and_counts_every_trial_it_takes) {
    const race_plan plan = three_candidates(23, INT32_MAX);
    for (int favourite = 0; favourite < plan.count; ++favourite) {
        SCOPED_TRACE(favourite);
        rigged_clock clock{plan, favourite};
        counted_trials counted{INT32_MAX, {}};
        EXPECT_EQ(run_race(plan, counted.as_counter(), clock.as_clock()), plan.candidates[favourite]);
        std::int64_t trials = 0;
        for (const auto& [strategy, count] : counted.counts) trials += count;
        EXPECT_EQ(trials, race_trials(plan));
        EXPECT_EQ(clock.readings, 2u * race_steps(plan));
    }
    // A candidate that cannot run, the clock's favourite: the next fastest.
    rigged_clock clock{plan, 1};
    clock.slow = 120;
    counted_trials failing{INT32_MAX, {}, plan.candidates[1]};
    EXPECT_EQ(run_race(plan, failing.as_counter(), clock.as_clock()), plan.candidates[0]);
    // The run's end within the race: what was timed decides.
    rigged_clock ending{plan, 2};
    counted_trials few{2 * plan.slice_trials, {}};
    EXPECT_EQ(run_race(plan, few.as_counter(), ending.as_clock()), plan.candidates[0]);
    EXPECT_EQ(few.left, 0);
}

TEST(race_schedule, races_again_further_apart_while_enough_is_left) {
    const trial_strategy two[] = {trial_strategy::tally, trial_strategy::histogram};
    const race_plan plan = plan_race(two, 2, 1000, INT32_MAX, some_clock);
    const std::int64_t race = race_trials(plan);
    const std::int32_t trial_count = INT32_MAX;
    race_schedule schedule = first_race(plan);
    EXPECT_TRUE(race_due(plan, schedule, 0, trial_count));
    race_done(schedule, race);
    EXPECT_FALSE(race_due(plan, schedule, race, trial_count));
    EXPECT_FALSE(race_due(plan, schedule, race + 128 * race - 1, trial_count));
    EXPECT_TRUE(race_due(plan, schedule, race + 128 * race, trial_count));
    race_done(schedule, 130 * race);
    EXPECT_EQ(schedule.next_race, 130 * race + 16 * 128 * race);
    // None that would leave less than 128 races' trials.
    EXPECT_FALSE(race_due(plan, schedule, trial_count - plan.least_left + 1, trial_count));
    EXPECT_TRUE(race_due(plan, schedule, trial_count - plan.least_left, trial_count));
}

// Slices of 2^10 draws while it lives: races in runs of a few million draws.
struct short_races {
    short_races() { assume_race_slice_draws(1 << 10); }
    ~short_races() { assume_race_slice_draws(0); }
};

struct run_case {
    std::int32_t n, k, z, trial_count;
};

// count_hits of c on `processors` with a clock rigged to favour each of
// the candidates in turn gives one thread's hits and final state.
void expect_same_whichever_is_favoured(const run_case& c, unsigned processors) {
    SCOPED_TRACE("N " + std::to_string(c.n) + ", K " + std::to_string(c.k) + ", Z " + std::to_string(c.z) + ", " +
                 std::to_string(processors) + " processors");
    trial_strategy candidates[race_max_candidates];
    const int count = race_candidates(c.n, c.k, c.z, candidates);
    ASSERT_GE(count, 2);
    const race_plan plan = plan_race(candidates, count, c.k, c.trial_count, some_clock);
    ASSERT_EQ(plan.count, count) << "a run long enough to race";
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(c.k) + 1);
    buffer.back() = sentinel_for(c.n);
    std::uint64_t one_state = 0;
    seed_random(one_state, 7);
    const std::int32_t one = count_hits(one_state, c.n, c.k, c.z, c.trial_count, buffer.data(), 1);
    for (int favourite = 0; favourite < count; ++favourite) {
        SCOPED_TRACE(std::string(trial_strategy_name(candidates[favourite])) + " favoured");
        rigged_clock clock{plan, favourite};
        std::uint64_t state = 0;
        seed_random(state, 7);
        EXPECT_EQ(count_hits(state, c.n, c.k, c.z, c.trial_count, buffer.data(), processors, unbounded_memory,
                             clock.as_clock()),
                  one);
        EXPECT_EQ(state, one_state);
        EXPECT_GT(clock.readings, 0u);
        EXPECT_EQ(buffer.back(), sentinel_for(c.n));
    }
}

TEST(count_hits, gives_the_same_hits_whichever_candidate_the_clock_favours) {
    const short_races short_slices;
    // Cases where the rules name two or three candidates: birthday, the
    // tallies, histogram, the sparse tables.
    const run_case cases[] = {
        {365, 23, 2, 60'000}, {365, 88, 3, 16'000}, {12, 300, 20, 11'000}, {1 << 20, 100, 2, 15'000}};
    for (const run_case& c : cases) expect_same_whichever_is_favoured(c, 1);
}

TEST(count_hits, gives_the_same_hits_whichever_candidate_the_clock_favours_on_threads) {
    const short_races short_slices;
    // Long enough for three threads to start (2^22 draws each): the calling
    // thread races while the others count.
    expect_same_whichever_is_favoured({365, 23, 2, 550'000}, 3);
}

TEST(count_hits_racing, equals_the_reference_whatever_the_race_finds) {
    // A plan made by hand: slices of a few trials, so that many races run
    // in a short run, each won by the clock's favourite of the moment.
    const run_case c{365, 23, 2, 3'000};
    const trial_strategy candidates[] = {trial_strategy::sparse_tally, trial_strategy::tally, trial_strategy::seen};
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(c.k) + 1);
    buffer.back() = sentinel_for(c.n);
    std::uint64_t reference_state = 0;
    seed_random(reference_state, 3);
    const std::int32_t expected = count_hits_reference(reference_state, c.n, c.k, c.z, c.trial_count, buffer.data());
    for (int count = 1; count <= 3; ++count) {
        const race_plan plan{{candidates[0], candidates[1], candidates[2]}, count, 3, 60};
        for (int favourite = 0; favourite < count; ++favourite) {
            rigged_clock clock{plan, favourite};
            std::uint64_t state = 0;
            seed_random(state, 3);
            EXPECT_EQ(count_hits_racing(candidates[0], plan, clock.as_clock(), state, c.n, c.k, c.z, c.trial_count,
                                        buffer.data()),
                      expected)
                << count << " candidates, " << favourite << " favoured";
            EXPECT_EQ(state, reference_state);
        }
    }
}

}  // namespace
}  // namespace frequenza
