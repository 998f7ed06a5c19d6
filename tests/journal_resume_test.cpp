/*
 * Builds journals in memory record by record, gathers their counted units back and checks both the
 * totals and what a ledger then still hands out. Gathering comes first: it fills the ranges and
 * totals that resume_ledger needs before the first chunk is handed. A null array of piece counts
 * means that units are whole trials, and an array means that they are pieces of trials. Chunks
 * that overlap, or whose kind does not match, must give journal_problem::damaged.
 */
#include "cluster/journal_resume.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "journal_memory.hpp"

namespace frequenza {
namespace {

// The file is taken from the local journal for the appends alone. Callers call file() on the
// journal they receive, since a handle made here would hold this local's address.
memory_journal journal_of(const std::vector<journal_record>& records) {
    memory_journal journal;
    for (const auto& record : records) append_journal_record(journal.file(), record);
    return journal;
}

TEST(journal_resume, counted_chunks_out_of_order_leave_their_gaps_to_hand_first) {
    // The chunks cover trials 300 to 399, 0 to 99 and 600 to 649, written out of order: 250 units,
    // with 7 + 5 + 1 = 13 hits.
    memory_journal journal = journal_of({sample_run(1000), layout_record(0), trials_record({300, 100}, 7),
                                         trials_record({0, 100}, 5), trials_record({600, 50}, 1)});
    std::vector<trial_range> counted(3);
    counted_units gathered{};
    ASSERT_EQ(gather_counted(journal.file(), 1000, nullptr, counted.data(), 3, gathered), journal_problem::none);
    EXPECT_EQ(gathered.ranges, 3);
    EXPECT_EQ(gathered.units, 250);
    EXPECT_EQ(gathered.hits, 13);
    // The gaps are 100 to 299 and 400 to 599. The tail from 650 on has no counted chunk after it,
    // so it is not one of them.
    ASSERT_EQ(gaps_between(counted.data(), gathered.ranges), 2);
    std::vector<held_chunk> slots(4);
    chunk_ledger ledger = start_chunk_ledger(start_process_chunks(1, 1000, 1), slots.data(), 4);
    ASSERT_TRUE(resume_ledger(ledger, counted.data(), gathered));
    std::vector<trial_range> handed;
    // A range of count 0 ends the hand-out. Each chunk is counted before the next is asked for, so
    // the ledger is complete when the loop ends: 200 + 200 + 350 trials, with the 250 from the
    // journal, make 1000.
    for (trial_range range = hand_chunk(ledger, 1, 1, 1000); range.count > 0; range = hand_chunk(ledger, 1, 1, 1000)) {
        handed.push_back(range);
        ASSERT_TRUE(count_chunk(ledger, range));
    }
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[0].first, 100);
    EXPECT_EQ(handed[0].count, 200);
    EXPECT_EQ(handed[1].first, 400);
    EXPECT_EQ(handed[1].count, 200);
    EXPECT_EQ(handed[2].first, 650);
    EXPECT_EQ(handed[2].count, 350);
    EXPECT_TRUE(ledger_complete(ledger));
    chunk_ledger small = start_chunk_ledger(start_process_chunks(1, 1000, 1), slots.data(), 1);
    EXPECT_FALSE(resume_ledger(small, counted.data(), gathered)) << "room for one gap of two";
}

TEST(journal_resume, pieces_land_in_their_places) {
    piece_count counts_of_5{};
    counts_of_5.counts[3] = 42;
    counts_of_5.counted = 1;
    memory_journal journal = journal_of({sample_run(3), layout_record(4), piece_record(5, counts_of_5)});
    // Three trials in a layout of 4 pieces make 12 units, and a piece is stored at its own unit
    // number, here 5.
    std::vector<piece_count> counts(12);
    std::vector<trial_range> counted(1);
    counted_units gathered{};
    ASSERT_EQ(gather_counted(journal.file(), 12, counts.data(), counted.data(), 1, gathered), journal_problem::none);
    EXPECT_EQ(counts[5].counts[3], 42u);
    EXPECT_EQ(counts[5].counted, 1u);
    EXPECT_EQ(counts[4].counted, 0u);
    EXPECT_EQ(gathered.units, 1);
}

TEST(journal_resume, refuses_chunks_that_overlap_or_do_not_fit) {
    struct bad_case {
        const char* what;
        std::vector<journal_record> records;
        std::int32_t units;
        bool pieces;
    };
    // The first case shares a single trial, 99, between 0 to 99 and 99 to 108. In the last, 1000
    // trials of 4 pieces would be 4000 units, but the chunk is of whole trials.
    const bad_case cases[] = {
        {"two chunks overlapping",
         {sample_run(1000), layout_record(0), trials_record({0, 100}, 0), trials_record({99, 10}, 0)},
         1000,
         false},
        {"a chunk recorded twice",
         {sample_run(1000), layout_record(0), trials_record({0, 100}, 0), trials_record({0, 100}, 0)},
         1000,
         false},
        {"whole trials where pieces are handed out",
         {sample_run(1000), layout_record(0), trials_record({0, 100}, 0)},
         4000,
         true},
    };
    for (const auto& c : cases) {
        memory_journal journal = journal_of(c.records);
        // Room for 8 ranges is more than any case records, so a refusal cannot come from a lack of
        // room.
        std::vector<trial_range> counted(8);
        std::vector<piece_count> counts(static_cast<std::size_t>(c.units));
        counted_units gathered{};
        EXPECT_EQ(
            gather_counted(journal.file(), c.units, c.pieces ? counts.data() : nullptr, counted.data(), 8, gathered),
            journal_problem::damaged)
            << c.what;
    }
}

}  // namespace
}  // namespace frequenza
