// A race among the strategies that the rules name for a case, on the
// first trials of a long run, timed on the processor the run is on; the
// rest of the run goes to the fastest. The rules (choice.cpp) were fitted
// to the processors they were measured on, and another processor may rank
// two close strategies the other way (on AMD's Zen 3: pairs against
// sparse_tally, tally against histogram, seen against hash_set).
//
// Why it changes no result: every strategy gives the hits of the trials it
// is given, whichever trials those are, so the race's trials are counted
// by the candidates that time them and added to the rest: the run's hits,
// final state and bytes are those of any one strategy, whatever the clock
// says. Only the time changes.
//
// How it runs: each candidate first counts one trial, untimed (its first
// set-up meets memory fresh from the system, which the next ones reuse);
// then in rounds, each candidate in turn (the order turned by one each
// round) counts a probe of one trial and then a slice of trials, each
// timed apart. A slice's cost a trial is its
// time less the probe's (the set-up of the strategy's stream and tables,
// which a long run pays once), over the slice's trials less one. A
// candidate's cost is the median of its rounds' slices less the least of
// its probes: a spike (an interrupt, a neighbour's burst) that slows one
// slice or one probe settles nothing. A candidate four times as slow as
// another in the first round runs no more rounds. The rules' pick wins
// unless another is faster by more than race_margin, and faster in most
// rounds too (the slices of a round run side by side, so a slow stretch of
// the machine weighs on both alike). A long run is raced
// again as it goes (race_schedule), the strategy then the one the last race
// found, so a race that noise misled holds a run only until the next one.
//
// What it costs: only the slices of the slower candidates cost more than
// the winner would; a race is a few hundred thousand draws a candidate,
// and a run races only where it is race_run_multiple times as long, so the
// race stays under 2% of the run even where every other candidate is just
// under four times slower (the drop multiple), and well under 1% where
// they are close (as where the rules name them). On several threads the
// others count meanwhile and take more chunks, so the share is the same.
#pragma once

#include <cstdint>

#include "limits/machine_limits.hpp"
#include "strategies/trial_strategy.hpp"

namespace frequenza {

constexpr int race_rounds = 3;
constexpr int race_max_candidates = 3;
constexpr std::uint64_t race_slice_draws = std::uint64_t{1} << 17;  // about 0.05 to 0.5 ms of work
constexpr std::uint64_t race_slice_least_trials = 8;                // long trials differ: one settled early costs less
constexpr std::uint64_t race_run_multiple = 128;                    // a run races only where it is this many races long
constexpr std::uint64_t race_first_gap = 128;                       // races between a race and the next
constexpr std::uint64_t race_gap_growth = 16;                       // each gap this many times the last
constexpr double race_margin = 0.02;      // a candidate must beat the rules' pick by this share
constexpr double race_drop_multiple = 4;  // this many times as slow as another in the first round: no more rounds

// The candidates of a case, the rules' pick first, and how a race of them
// runs; count 1 (the pick alone) where there is no race.
struct race_plan {
    trial_strategy candidates[race_max_candidates];
    int count;
    std::int32_t slice_trials;  // trials of a slice, at least race_slice_least_trials
    std::int64_t least_left;    // trials a run must have left for a race to begin
};

// For tests only: from now on a race's slices take `draws` draws (0: the
// program's race_slice_draws), so that short runs race. The program never
// calls it. Not to be called while the engine runs.
void assume_race_slice_draws(std::uint64_t draws);

// The trials one race of plan takes at most: a trial a candidate untimed,
// then a probe and a slice a candidate a round.
std::int64_t race_trials(const race_plan& plan);

// The race of candidates[0..count) (the rules' pick first, count <=
// race_max_candidates, each fitting the case) for a run of trial_count
// trials of k draws, timed by clock: count 1 where there is one candidate,
// no clock, or where the run is shorter than race_run_multiple races
// (least_left: that many races' trials). On any number of threads: the
// calling thread races while the others count, and the chunks they take
// in turn make up for what the race costs it.
race_plan plan_race(const trial_strategy* candidates, int count, std::int32_t k, std::int32_t trial_count,
                    nanosecond_clock clock);

// When the races of a run come: the first as the run begins (whatever
// other threads took meanwhile), the next race_first_gap races' trials
// after the first ends, each gap after that race_gap_growth times the
// last; none after the first that would leave fewer than plan.least_left
// trials of the run when it begins.
struct race_schedule {
    std::int64_t next_race;  // the trial from which the next race is due
    std::int64_t gap;        // trials between the end of the next race and the one after
    int races;               // races run so far
};
race_schedule first_race(const race_plan& plan);
// Moves schedule on past a race that ended at trial `ended`.
void race_done(race_schedule& schedule, std::int64_t ended);
// Whether a race begins at trial `next` (the first not taken) of a run of
// trial_count trials.
bool race_due(const race_plan& plan, const race_schedule& schedule, std::int64_t next, std::int32_t trial_count);

// What a race times, in the order it times it, after each candidate's
// untimed trial: for each round and each of the candidates in that round's
// order, a probe of one trial then a slice.
// The race reads its clock at the beginning and at the end of every step,
// in this order, a step left out included (read twice at once), so that a
// clock that plays a script of readings knows which step each one ends.
struct race_step {
    int candidate;        // index into the plan's candidates
    std::int32_t trials;  // 1: a probe; else plan.slice_trials
};
// The step-th step of a race of plan, 0 <= step < race_steps(plan).
race_step race_step_at(const race_plan& plan, int step);
constexpr int race_steps(const race_plan& plan) { return 2 * race_rounds * plan.count; }

// What the steps of a race took, filled in as it runs: nanoseconds and
// trials counted; 0 trials where a step did not run (its candidate left
// out, or its strategy could not run: its tables could not be had).
struct race_times {
    std::uint64_t probe_ns[race_max_candidates][race_rounds];
    std::uint64_t slice_ns[race_max_candidates][race_rounds];
    std::int32_t slice_trials[race_max_candidates][race_rounds];
    bool probed[race_max_candidates][race_rounds];
    bool failed[race_max_candidates];
};

// Whether candidate c runs in `round`, given the times so far: not once it
// failed, nor after the first round where its slice took race_drop_multiple
// times as long a trial as another's (set-up and all: a first set-up may
// meet memory fresh from the system, so that one probe tells it badly).
bool race_keeps(const race_plan& plan, const race_times& times, int c, int round);

// The index of the race's winner: the candidate of least cost a trial (its
// slices' median less its least probe, over a slice's trials less one),
// the rules' pick (0) unless another is faster by more than race_margin
// and also faster in most of the rounds that timed both; a failed
// candidate never wins, and where every one failed, 0.
int race_winner(const race_plan& plan, const race_times& times);

// How a race counts: count(context, strategy, trials, ran) counts up to
// `trials` trials of the run, the next ones not yet counted, with strategy,
// adds their hits to the run's and returns how many it took (0 where none
// is left); ran is false where strategy could not run them (its tables
// could not be had) and they were counted another way.
struct slice_counter {
    std::int32_t (*count)(void* context, trial_strategy strategy, std::int32_t trials, bool& ran);
    void* context;
};

// Runs one race of plan (count >= 2) with counter, timed by clock; returns
// its winner. Ends early, with what it has timed, where the run has no
// trials left.
trial_strategy run_race(const race_plan& plan, slice_counter counter, nanosecond_clock clock);

}  // namespace frequenza
