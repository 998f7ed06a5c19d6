#include "cluster/coordinator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "cluster_job.hpp"

namespace frequenza {
namespace {

using std::chrono::milliseconds;

// How long the coordinator waits for a silent process before giving it up, measured on the
// scripted clock and not in real time.
constexpr milliseconds patience{1000};
// A thousand trials of 2^20 draws: chunks of 32 trials and more.
const run_parameters whole_trials{1, 1 << 30, 1 << 20, 2, 1000, 0};
// A hundred times as many, for processes that take a while to count.
const run_parameters long_run{1, 1 << 30, 1 << 20, 2, 100'000, 0};
// Three trials of 10^8 draws of three values: laid out in pieces.
const run_parameters in_pieces{1, 3, 100'000'000, 33'333'333, 3, 0};

// The -1 says that no layout has been picked yet. A resumed run passes its layout here instead, 0
// for whole trials, and then no layout is reported to the recorder.
resumed_chunks fresh() { return {-1, nullptr, {0, 0, 0}, nullptr}; }

// What the recorder was told.
struct recorded {
    std::vector<std::int32_t> layouts;
    std::vector<trial_range> chunks;
    std::vector<std::uint64_t> first_counts;  // of each piece recorded

    // The recorder carries a pointer to this object, so the object must stay where it is and
    // outlive the run.
    run_recorder recorder() {
        return {this,
                [](void* context, std::int32_t pieces) {
                    static_cast<recorded*>(context)->layouts.push_back(pieces);
                    return true;
                },
                [](void* context, trial_range range, std::int64_t, const piece_count* counts) {
                    auto& r = *static_cast<recorded*>(context);
                    r.chunks.push_back(range);
                    // A run of whole trials passes no counts, so first_counts grows only for a run
                    // in pieces.
                    for (std::int32_t i = 0; counts != nullptr && i < range.count; ++i) {
                        r.first_counts.push_back(counts[i].counts[0]);
                    }
                },
                nullptr};
    }

    // Sums the lengths of the recorded ranges. A chunk recorded twice makes the sum exceed the
    // run's units, which is how the tests notice it.
    std::int64_t units() const {
        std::int64_t units = 0;
        for (const trial_range& range : chunks) units += range.count;
        return units;
    }
};

// Starts c on job, a fresh run with process 0 counting through the transport.
void start(scripted_job& job, coordinator& c, const run_parameters& run, run_recorder recorder = {}) {
    // A failed ASSERT leaves only this helper, which must return void for it; the calling test
    // goes on.
    ASSERT_TRUE(start_coordinator(c, job.transport(), static_cast<int>(job.processes.size()), patience, 2));
    ASSERT_TRUE(begin_run(c, run, fresh(), recorder, true, job.now));
}

// Starts c on job, a long run on processes that take five looks a chunk,
// process `silent` going silent after `after` chunks.
void start_slow(scripted_job& job, coordinator& c, int silent, int after) {
    for (scripted_process& p : job.processes) p.looks_a_chunk = 5;
    job.processes[static_cast<std::size_t>(silent)].silent_after_chunks = after;
    start(job, c, long_run);
}

// The run's every unit counted once, with the hits or counts its units give.
void expect_counted_once(const coordinator& c) {
    ASSERT_TRUE(run_complete(c));
    // The totals alone could hide a unit counted twice in place of another, so the hits or the
    // counts of each piece are compared as well.
    EXPECT_EQ(c.ledger.units_counted, units_of(c.run));
    if (c.run.pieces == 0) {
        EXPECT_EQ(run_hits(c), hits_of({0, c.run.trial_count}));
        return;
    }
    for (std::int32_t unit = 0; unit < units_of(c.run); ++unit) {
        // Each piece is expected to carry its own number as its first count, so counts stored
        // under the wrong piece show up.
        ASSERT_EQ(c.piece_counts[unit].counts[0], static_cast<std::uint64_t>(unit)) << "unit " << unit;
    }
}

TEST(coordinator, hands_a_run_out_to_every_process_and_counts_each_unit_once) {
    for (const run_parameters& run : {whole_trials, in_pieces}) {
        for (const int processes : {1, 3}) {
            SCOPED_TRACE(testing::Message() << processes << " processes, " << run.k << " draws a trial");
            scripted_job job(processes);
            coordinator c;
            recorded r;
            start(job, c, run, r.recorder());
            ASSERT_TRUE(job.run_until_over(c, 10'000));
            expect_counted_once(c);
            EXPECT_EQ(c.run.pieces > 0, run.k == in_pieces.k);
            // The layout is reported exactly once, even for whole trials, where it is 0.
            EXPECT_EQ(r.layouts, std::vector<std::int32_t>{c.run.pieces});
            EXPECT_EQ(r.units(), units_of(c.run)) << "each chunk recorded once";
            for (const scripted_process& p : job.processes) EXPECT_TRUE(p.done);
            if (processes > 1) {
                EXPECT_FALSE(job.processes[2].counted.empty()) << "every process had work";
            }
        }
    }
}

TEST(coordinator, a_process_silent_between_two_messages_never_holds_the_run_back) {
    for (const run_parameters& run : {whole_trials, in_pieces}) {
        scripted_job job(3);
        job.processes[2].silent_after_chunks = 0;  // asks for its next chunk, then is heard no more
        coordinator c;
        start(job, c, run);
        // 1000 steps of 10 ms make ten seconds, ten times the patience, which leaves room to give
        // the process up and hand its chunk out again.
        ASSERT_TRUE(job.run_until_over(c, 1000, milliseconds{10})) << "over within ten seconds of its clock";
        expect_counted_once(c);
        EXPECT_TRUE(job.processes[2].silent);
        EXPECT_EQ(c.views[2].state, process_state::silent);
        EXPECT_GE(job.now - coordinator_time{}, patience) << "not before the patience";
    }
}

TEST(coordinator, a_late_copy_after_its_chunk_was_handed_again_is_dropped_unwritten) {
    for (const run_parameters& run : {whole_trials, in_pieces}) {
        scripted_job job(3);
        job.processes[1].silent_after_chunks = 1;
        coordinator c;
        recorded r;
        start(job, c, run, r.recorder());
        ASSERT_TRUE(job.run_until_over(c, 1000, milliseconds{10}));
        job.processes[1].false_counts = true;  // what it counts now must never land
        job.wake(1);
        // The run is already over; these steps give the late copy time to arrive and be refused.
        for (int i = 0; i < 10; ++i) job.step(c);
        // Guards the test itself: without a second chunk counted by process 1, the checks below
        // would pass with nothing ever sent late.
        EXPECT_GE(job.processes[1].counted.size(), 2u) << "its late copy was sent";
        expect_counted_once(c);
        EXPECT_EQ(r.units(), units_of(c.run)) << "the late copy is not recorded";
        for (const std::uint64_t first_count : r.first_counts) EXPECT_NE(first_count, 999'999u);
    }
}

TEST(coordinator, a_lost_process_that_comes_back_takes_chunks_again) {
    scripted_job job(3);
    coordinator c;
    // The long run on slow processes leaves chunks to hand out after process 2 has been given up
    // and woken.
    start_slow(job, c, 2, 0);
    while (c.views[2].state != process_state::silent) job.step(c, milliseconds{10});
    job.wake(2);
    const std::size_t counted_when_back = job.processes[2].counted.size();
    ASSERT_TRUE(job.run_until_over(c, 10'000, milliseconds{10}));
    // The one added to the old length allows for the late copy, so that passing takes at least one
    // further chunk.
    EXPECT_GT(job.processes[2].counted.size(), counted_when_back + 1) << "fresh chunks after its late copy";
    EXPECT_NE(c.views[2].state, process_state::silent);
    expect_counted_once(c);
}

TEST(coordinator, every_process_lost_but_the_first_leaves_the_run_to_it) {
    scripted_job job(4);
    job.processes[1].silent = true;  // never joins
    job.processes[2].silent_after_chunks = 0;
    job.processes[3].silent_after_chunks = 2;
    coordinator c;
    start(job, c, whole_trials);
    ASSERT_TRUE(job.run_until_over(c, 2000, milliseconds{10}));
    expect_counted_once(c);
    EXPECT_TRUE(job.processes[1].counted.empty());
    EXPECT_FALSE(others_can_count(c));
    bool lost = false;
    begin_end(c, job.now);
    // 50 steps of 10 ms are 500 ms, half the patience, so the end must still be waiting when the
    // loop stops.
    for (int i = 0; i < 50 && !end_over(c, job.now, &lost); ++i) job.step(c, milliseconds{10});
    EXPECT_FALSE(end_over(c, job.now, &lost)) << "the silent ones are waited for the patience";
    while (!end_over(c, job.now, &lost)) job.step(c, milliseconds{10});
    EXPECT_TRUE(lost);
}

TEST(coordinator, the_end_answers_every_process_until_it_is_done) {
    scripted_job job(3);
    coordinator c;
    start(job, c, whole_trials);
    ASSERT_TRUE(job.run_until_over(c, 10'000));
    // Starts as true so that the check below proves end_over wrote false.
    bool lost = true;
    begin_end(c, job.now);
    job.step(c);
    EXPECT_TRUE(end_over(c, job.now, &lost));
    EXPECT_FALSE(lost);
    job.processes[2].silent = true;  // told the dialogue is over, it never says farewell
    send_stop(c, job.now);
    job.step(c);
    job.step(c);
    EXPECT_EQ(c.views[1].state, process_state::idle) << "its farewell heard";
    // Process 1 has said farewell, but process 2 was made silent before the stop was sent, so the
    // wait can end only by the patience.
    EXPECT_FALSE(farewells_heard(c, job.now, &lost));
    while (!farewells_heard(c, job.now, &lost)) job.step(c, milliseconds{10});
    EXPECT_TRUE(lost) << "after the patience, the end does not wait for it";
    EXPECT_GE(job.now - coordinator_time{}, patience);
}

TEST(coordinator, a_process_that_cannot_be_told_the_dialogue_is_over_is_lost_at_once) {
    scripted_job job(3);
    coordinator c;
    start(job, c, whole_trials);
    ASSERT_TRUE(job.run_until_over(c, 10'000));
    bool lost = true;
    begin_end(c, job.now);
    job.step(c);
    ASSERT_TRUE(end_over(c, job.now, &lost));
    job.processes[2].unreachable = true;  // the end's message to it cannot be sent
    send_stop(c, job.now);
    job.step(c);
    job.step(c);
    EXPECT_TRUE(farewells_heard(c, job.now, &lost)) << "the others said farewell";
    EXPECT_TRUE(lost) << "never told, it would keep MPI_Finalize waiting";
}

// Processes that waited long for work, then are handed the chunks of one
// gone silent: their silence counts from that hand-out, not from their
// request, though they answer it late (their host busy).
TEST(coordinator, a_process_handed_a_chunk_after_a_long_wait_is_not_taken_for_silent) {
    scripted_job job(3);
    job.processes[2].looks_a_chunk = 100;      // its chunks take a second
    job.processes[2].silent_after_chunks = 1;  // heard once more, then silent in the middle of its second
    coordinator c;
    start(job, c, whole_trials);
    // The others count at once, and wait for work from when the fresh units run out.
    while (c.ledger.fresh.next_trial < whole_trials.trial_count || !job.processes[2].silent) {
        job.step(c, milliseconds{10});
    }
    for (const int rank : {0, 1}) {
        job.processes[static_cast<std::size_t>(rank)].looks_a_chunk = 5;  // 50 ms a chunk
        job.processes[static_cast<std::size_t>(rank)].held_back = true;   // heard again only when released
    }
    bool taken_for_silent = false;
    for (int i = 0, held_for = 0; i < 2000 && !run_over(c); ++i) {
        job.step(c, milliseconds{10});
        if (held_units(c.ledger, 0) + held_units(c.ledger, 1) > 0 && ++held_for == 5) {  // 50 ms after the hand-out
            job.release(0);
            job.release(1);
        }
        for (const int rank : {0, 1}) {
            taken_for_silent = taken_for_silent || c.views[rank].state == process_state::silent;
        }
    }
    EXPECT_FALSE(taken_for_silent);
    ASSERT_TRUE(run_over(c));
    expect_counted_once(c);
    std::vector<int> counted(static_cast<std::size_t>(units_of(c.run)), 0);
    for (const int rank : {0, 1}) {
        for (const trial_range& range : job.processes[static_cast<std::size_t>(rank)].counted) {
            for (std::int32_t unit = range.first; unit < range.first + range.count; ++unit) {
                ++counted[static_cast<std::size_t>(unit)];
            }
        }
    }
    EXPECT_EQ(*std::max_element(counted.begin(), counted.end()), 1) << "no unit counted by two live processes";
}

TEST(coordinator, what_a_process_sent_in_the_last_run_never_lands_in_the_next) {
    scripted_job job(3);
    job.processes[1].holds_back_its_end = true;  // its last request, "no more", comes late
    coordinator c;
    start(job, c, whole_trials);
    while (!run_over(c)) job.step(c);
    // Lets the held request pile up on process 1 while the first run is already over.
    for (int i = 0; i < 5; ++i) job.step(c);
    ASSERT_FALSE(job.processes[1].held.empty());
    // This recorder is attached to the second run alone, so anything landing from the first would
    // upset its unit count.
    recorded r;
    ASSERT_TRUE(begin_run(c, in_pieces, fresh(), r.recorder(), true, job.now));
    // The new run is under way before the old request is let through, which is the order that
    // could confuse the two.
    job.step(c);
    job.release(1);  // the last run's request, then its threads for this one
    ASSERT_TRUE(job.run_until_over(c, 10'000, milliseconds{10}));
    expect_counted_once(c);
    EXPECT_GT(c.run.pieces, 0);
    EXPECT_EQ(r.units(), units_of(c.run));
}

TEST(coordinator, a_stop_before_the_threads_are_heard_lays_nothing_out) {
    scripted_job job(3);
    job.processes[2].silent = true;  // never joins
    coordinator c;
    recorded r;
    start(job, c, in_pieces, r.recorder());
    job.step(c);
    stop_run(c);
    ASSERT_TRUE(job.run_until_over(c, 100));
    EXPECT_TRUE(r.layouts.empty()) << "a fresh run's layout is picked with every process heard";
    EXPECT_EQ(c.ledger.units_counted, 0);
    // Over and complete are different things: a stopped run is over once nobody is counting,
    // although units are missing.
    EXPECT_FALSE(run_complete(c));
    EXPECT_TRUE(job.processes[0].done);
    EXPECT_TRUE(job.processes[1].done);
}

TEST(coordinator, process_0_gone_leaves_its_chunks_to_the_others_and_the_run_over) {
    scripted_job job(3);
    coordinator c;
    // Process 0 falls silent after one chunk; stepping until then makes sure the run is still
    // going when its worker is reported gone.
    start_slow(job, c, 0, 1);
    while (!job.processes[0].silent) job.step(c);
    own_worker_gone(c);  // its thread ended without a word (a send refused, say)
    // Emptied so that the last check sees only what process 0 counts after it is gone, which must
    // be nothing.
    job.processes[0].counted.clear();
    ASSERT_TRUE(job.run_until_over(c, 100'000, milliseconds{10}));
    expect_counted_once(c);
    EXPECT_TRUE(job.processes[0].counted.empty());
}

TEST(coordinator, a_stop_hands_out_nothing_more_and_ends_once_process_0_is_done) {
    scripted_job job(3);
    coordinator c;
    start_slow(job, c, 0, 1);
    for (int i = 0; i < 20; ++i) job.step(c);
    stop_run(c);
    const std::int64_t counted_at_stop = c.ledger.units_counted;
    // The place where the next fresh chunk would begin. If it has not moved by the end, no new
    // trials were handed out after the stop.
    const std::int32_t fresh_at_stop = c.ledger.fresh.next_trial;
    for (int i = 0; i < 20; ++i) job.step(c);
    // The others may finish, but a stopped run still waits for process 0, whose chunk in hand is
    // kept when it arrives.
    EXPECT_FALSE(run_over(c)) << "process 0 still counts";
    job.wake(0);
    ASSERT_TRUE(job.run_until_over(c, 100));
    EXPECT_FALSE(run_complete(c));
    EXPECT_GT(c.ledger.units_counted, counted_at_stop) << "what process 0 counted is kept";
    EXPECT_EQ(c.ledger.fresh.next_trial, fresh_at_stop) << "no chunk after the stop";
    for (const scripted_process& p : job.processes) EXPECT_TRUE(p.done);
}

TEST(coordinator, takes_a_journals_chunks_up_and_hands_out_only_what_they_leave) {
    const trial_range counted[] = {{0, 100}, {300, 100}, {990, 10}};
    resumed_chunks resumed{0, counted, {3, 210, hits_of({0, 100}) + hits_of({300, 100}) + hits_of({990, 10})},
                           nullptr};
    scripted_job job(3);
    coordinator c;
    ASSERT_TRUE(start_coordinator(c, job.transport(), 3, patience, 2));
    recorded r;
    ASSERT_TRUE(begin_run(c, whole_trials, std::move(resumed), r.recorder(), true, job.now));
    ASSERT_TRUE(job.run_until_over(c, 10'000));
    expect_counted_once(c);
    EXPECT_TRUE(r.layouts.empty()) << "the journal's layout is kept";
    EXPECT_EQ(r.units(), 1000 - 210);
    // A gap goes in pieces of what a process of 2 threads takes, at most
    // a fresh chunk's size of the 790 units left at the start.
    const std::int32_t largest = process_chunk_size(c.ledger.fresh, 1000 - 210, 2, INT32_MAX);
    for (const scripted_process& p : job.processes) {
        for (const trial_range& range : p.counted) {
            EXPECT_LE(range.count, largest) << range.first << "+" << range.count << " handed whole";
            for (const trial_range& done : counted) {
                EXPECT_TRUE(range.first + range.count <= done.first || range.first >= done.first + done.count)
                    << range.first << "+" << range.count << " counted again";
            }
        }
    }
}

}  // namespace
}  // namespace frequenza
