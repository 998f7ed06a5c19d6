/*
 * Takes a run up from a journal held in memory, counts it or part of it, then reads the bytes
 * again as the next start would. The bytes are the only thing that passes from one start to the
 * next: each reread builds a new keeper, so take_up_run has to be called again before anything
 * more is recorded. What was recorded is judged by the parsed reading and by the hits it gives
 * back. Where a journal must be left alone, its raw bytes are compared before and after.
 */
#include "cluster/journaled_run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster_job.hpp"
#include "journal_memory.hpp"
#include "memory_streams.hpp"
#include "trial/random.hpp"

namespace frequenza {
namespace {

using std::chrono::milliseconds;
using testing::memory_sink;

// A run seeded at a clock second, so that the journal takes it.
run_parameters seeded_run(std::int32_t n, std::int32_t k, std::int32_t z, std::int32_t trials) {
    std::uint64_t state = 0;
    // The refusal message expected further down prints this same second, so the two change
    // together.
    seed_random(state, seed_from_clock(1'765'000'000));
    return {state, n, k, z, trials, 0};
}

// 100000 trials leave room for the stops at 1, 20000 and 60000 units before the run's end.
const run_parameters whole_trials = seeded_run(1 << 30, 1 << 20, 2, 100'000);

// The journal's file as it stands, read as the program reads it before the dialogue.
struct journal_on_disk {
    // Declared before file, which is made from it: members are built in this order. The keeper is
    // given the address of file, so a journal_on_disk has to stay where it was built.
    memory_journal bytes;
    memory_sink errors;
    journal_file file;
    journal_keeper keeper;

    explicit journal_on_disk(std::string contents = "") : bytes{std::move(contents)}, file(bytes.file()) { reread(); }

    // Drops whatever the old keeper held in memory, leaving only what reached the bytes. errors is
    // not emptied, so messages gather over all the starts of a test.
    void reread() { keeper = keep_journal(&file, "run.journal", errors.as_sink(), read_journal(file, nullptr, nullptr)); }
};

// Runs run on a scripted job of three processes, recorded by keeper, taken
// up from the journal (resumed); stops it once `stop_at_units` are counted
// (0: never). Whether it completed.
bool run_on_job(journal_keeper& keeper, const run_parameters& run, resumed_chunks resumed, std::int64_t stop_at_units) {
    scripted_job job(3);
    for (scripted_process& p : job.processes) p.looks_a_chunk = 3;
    coordinator c;
    EXPECT_TRUE(start_coordinator(c, job.transport(), 3, milliseconds{1000}, 2));
    EXPECT_TRUE(begin_run(c, run, std::move(resumed), recorder_of(keeper), true, job.now));
    // The cap turns a run that never ends into a failed check below instead of a hang.
    for (int i = 0; i < 100'000 && !run_over(c); ++i) {
        job.step(c, milliseconds{10});
        // Tested after the step, so the count may already be past the threshold; the call repeats
        // on each pass until the run is over.
        if (stop_at_units > 0 && c.ledger.units_counted >= stop_at_units) stop_run(c);
    }
    EXPECT_TRUE(run_over(c));
    // A stopped run passes false here, and its journal stays unfinished for the next start to take
    // up.
    end_journaled_run(keeper, run_complete(c));
    if (run_complete(c)) {
        // Compared over the whole range, not just the part counted here: the total has to include
        // the hits taken up from the journal.
        EXPECT_EQ(run_hits(c), hits_of({0, run.trial_count}));
    }
    return run_complete(c);
}

TEST(journaled_run, a_run_stopped_again_and_again_ends_with_the_hits_of_each_unit_once) {
    journal_on_disk journal;
    // Four starts on one journal: three are stopped early and the last, with 0, runs to the end,
    // hence the checks against stop_at == 0.
    for (const std::int64_t stop_at : {std::int64_t{1}, std::int64_t{20'000}, std::int64_t{60'000}, std::int64_t{0}}) {
        SCOPED_TRACE(stop_at);
        resumed_chunks resumed;
        ASSERT_TRUE(take_up_run(journal.keeper, whole_trials, resumed));
        EXPECT_EQ(run_on_job(journal.keeper, whole_trials, std::move(resumed), stop_at), stop_at == 0);
        journal.reread();
        ASSERT_EQ(journal.keeper.reading.problem, journal_problem::none);
        EXPECT_EQ(journal.keeper.reading.finished, stop_at == 0);
    }
    resumed_chunks resumed;
    ASSERT_TRUE(take_up_run(journal.keeper, whole_trials, resumed));
    const std::string finished = journal.bytes.bytes;
    EXPECT_EQ(finished_hits(whole_trials, resumed), hits_of({0, whole_trials.trial_count}));
    end_journaled_run(journal.keeper, true);
    EXPECT_EQ(journal.bytes.bytes, finished) << "a finished journal is never written to";
    EXPECT_EQ(journal.errors.data, "");
}

TEST(journaled_run, a_run_counted_alone_leaves_a_journal_the_next_start_takes_up) {
    const run_parameters run = seeded_run(365, 23, 2, 1000);
    struct alone_case {
        const char* what;
        bool chunks_before;  // the journal holds a layout and chunks already
    };
    for (const alone_case c : {alone_case{"a fresh journal", false}, alone_case{"a journal with chunks", true}}) {
        SCOPED_TRACE(c.what);
        journal_on_disk journal;
        resumed_chunks resumed;
        ASSERT_TRUE(take_up_run(journal.keeper, run, resumed));
        if (c.chunks_before) {
            const run_recorder recorder = recorder_of(journal.keeper);
            // The layout goes in before the chunk counted under it; its 0 comes back below as
            // resumed.pieces.
            ASSERT_TRUE(recorder.layout(recorder.context, 0));
            recorder.counted(recorder.context, {0, 100}, hits_of({0, 100}), nullptr);
        }
        // The total of 404 is kept only in a fresh journal. Where a chunk is already written the
        // journal stays unfinished, and the next start gets that chunk's 100 units instead.
        record_whole_run(journal.keeper, run, 404);  // counted alone: no room for the hand-out
        journal.reread();
        ASSERT_EQ(journal.keeper.reading.problem, journal_problem::none);
        EXPECT_EQ(journal.keeper.reading.finished, !c.chunks_before);
        // Copied after the recording, so the last comparison covers the second take_up_run alone.
        const std::string before = journal.bytes.bytes;
        ASSERT_TRUE(take_up_run(journal.keeper, run, resumed));
        if (!c.chunks_before) {
            EXPECT_EQ(finished_hits(run, resumed), 404);
            continue;
        }
        EXPECT_EQ(resumed.pieces, 0);
        EXPECT_EQ(resumed.gathered.units, 100) << "its chunk is taken up";
        EXPECT_EQ(journal.bytes.bytes, before);
    }
}

TEST(journaled_run, a_finished_journal_counted_again_is_left_as_it_is) {
    const run_parameters run = seeded_run(365, 23, 2, 1000);
    journal_on_disk journal;
    resumed_chunks resumed;
    ASSERT_TRUE(take_up_run(journal.keeper, run, resumed));
    record_whole_run(journal.keeper, run, 404);
    journal.reread();
    const std::string finished = journal.bytes.bytes;
    ASSERT_TRUE(take_up_run(journal.keeper, run, resumed));
    // take_up_run succeeds on a finished journal but leaves writing off, and the recording and
    // ending below then change no byte.
    EXPECT_FALSE(journal.keeper.writing);
    record_whole_run(journal.keeper, run, 404);  // counted again, where its hits could not be had
    const run_recorder recorder = recorder_of(journal.keeper);
    EXPECT_EQ(recorder.counted, nullptr) << "no recorder for a finished journal";
    end_journaled_run(journal.keeper, true);
    EXPECT_EQ(journal.bytes.bytes, finished);
}

TEST(journaled_run, another_runs_journal_is_refused_and_left_as_it_was) {
    const run_parameters run = seeded_run(365, 23, 2, 1000);
    journal_on_disk journal;
    resumed_chunks resumed;
    ASSERT_TRUE(take_up_run(journal.keeper, run, resumed));
    // Makes the keeper meet the run just written as an earlier start's journal.
    journal.reread();
    const std::string bytes = journal.bytes.bytes;
    run_parameters other = run;
    // One differing parameter is enough for a refusal, even with the same seed.
    other.z = 3;
    EXPECT_FALSE(take_up_run(journal.keeper, other, resumed));
    EXPECT_EQ(journal.bytes.bytes, bytes);
    // The message names the run the journal holds, with Z 2, not the one asked for, with Z 3.
    EXPECT_EQ(journal.errors.data,
              "frequenza-mpi: the journal run.journal is for another run (1000 trials of N 365, K 23, Z 2, clock "
              "1765000000); it is left as it is\n");
}

TEST(journaled_run, chunks_that_overlap_before_a_torn_tail_are_refused_before_the_tail_is_cut) {
    const run_parameters run = seeded_run(365, 23, 2, 1000);
    journal_on_disk journal;
    resumed_chunks resumed;
    ASSERT_TRUE(take_up_run(journal.keeper, run, resumed));
    const run_recorder recorder = recorder_of(journal.keeper);
    ASSERT_TRUE(recorder.layout(recorder.context, 0));
    recorder.counted(recorder.context, {0, 100}, hits_of({0, 100}), nullptr);
    // Trials 50 to 99 are in both chunks, so adding the two would count their hits twice.
    recorder.counted(recorder.context, {50, 100}, hits_of({50, 100}), nullptr);  // two runs wrote it at once
    journal.bytes.bytes += "trials 150 1";                                       // and one was killed mid-write
    journal.reread();
    ASSERT_EQ(journal.keeper.reading.problem, journal_problem::none) << "each line is sound on its own";
    const std::string bytes = journal.bytes.bytes;
    // The overlap shows only when chunks are compared with each other, which happens here and not
    // in the reading. It has to come before the cut, or a refused journal would already have lost
    // its tail.
    EXPECT_FALSE(take_up_run(journal.keeper, run, resumed));
    EXPECT_EQ(journal.bytes.bytes, bytes) << "the torn tail is still there";
    EXPECT_EQ(journal.errors.data,
              "frequenza-mpi: the journal run.journal is damaged before its last whole record; it is left as it is\n");
}

TEST(journaled_run, a_torn_first_line_is_cut_and_the_run_written_in_its_place) {
    const run_parameters run = seeded_run(365, 23, 2, 1000);
    journal_on_disk journal("frequenza-mpi-journal 1.");
    ASSERT_EQ(journal.keeper.reading.problem, journal_problem::none);
    resumed_chunks resumed;
    ASSERT_TRUE(take_up_run(journal.keeper, run, resumed));
    journal.reread();
    EXPECT_TRUE(journal.keeper.reading.has_run);
    // Whole records reaching the last byte show that nothing of the torn line is left.
    EXPECT_EQ(journal.keeper.reading.whole_bytes, journal.bytes.bytes.size());
}

}  // namespace
}  // namespace frequenza
