/*
 * Drives the ledger that shares a run's units among processes and counts each chunk as it comes
 * back. A book supplies the slots; a test then hands out ranges, releases holders that went
 * silent, and offers ranges to count_chunk, which must refuse one that matches no chunk out. Some
 * tests write next_trial and units_counted directly to start in the middle of a run. The last
 * plays random sequences and keeps its own tally for each unit.
 */
#include "cluster/chunk_ledger.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace frequenza {
namespace {

// slots must stay declared before ledger: members are initialised in that order, and the ledger's
// initialiser passes slots.data().
struct book {
    std::vector<held_chunk> slots;
    chunk_ledger ledger;
    book(std::int32_t k, std::int32_t units, std::int32_t capacity)
        : slots(static_cast<std::size_t>(capacity)),
          ledger(start_chunk_ledger(start_process_chunks(k, units, 2), slots.data(), capacity)) {}
};

constexpr std::int32_t few = 1000;  // at most a chunk, in the cases below

TEST(chunk_ledger, a_silent_holders_chunk_is_counted_once_whichever_copy_comes_first) {
    for (const bool late_copy_first : {false, true}) {
        SCOPED_TRACE(late_copy_first ? "the silent holder's copy first" : "the second copy first");
        book b(1, 10 * few, 8);
        const trial_range lost = hand_chunk(b.ledger, 1, 1, few);
        ASSERT_EQ(lost.count, few);
        EXPECT_EQ(held_units(b.ledger, 1), few);
        EXPECT_EQ(release_holder(b.ledger, 1), 1);
        EXPECT_EQ(held_units(b.ledger, 1), 0);
        const trial_range again = hand_chunk(b.ledger, 2, 1, few);
        EXPECT_EQ(again.first, lost.first) << "a waiting chunk goes before fresh units";
        EXPECT_EQ(again.count, lost.count);
        // The two copies hold equal ranges and count_chunk takes no holder, so the ledger cannot
        // tell whose copy came. The first is counted, the second finds nothing to match, and
        // units_counted stays at 1000, not 2000.
        EXPECT_TRUE(count_chunk(b.ledger, late_copy_first ? lost : again));
        EXPECT_FALSE(count_chunk(b.ledger, lost)) << "the other copy is dropped";
        EXPECT_EQ(b.ledger.units_counted, few);
    }
}

TEST(chunk_ledger, hands_out_gaps_before_fresh_units_in_pieces_of_what_is_asked_and_nothing_without_a_free_slot) {
    book b(1, 10 * few, 3);
    // Of the 3000 units handed out, [1000, 2000) is the gap, which leaves 2000 counted. The gap
    // takes one of the three slots; cutting 10 units off it takes a second for the remaining
    // [1010, 2000), and the fresh chunk takes the last.
    b.ledger.fresh.next_trial = 3 * few;  // a journal counted up to here but [few, 2 few)
    b.ledger.units_counted = 2 * few;
    ASSERT_TRUE(wait_to_hand(b.ledger, {few, few}));
    const trial_range piece = hand_chunk(b.ledger, 1, 1, 10);
    EXPECT_EQ(piece.first, few);
    EXPECT_EQ(piece.count, 10) << "a gap is handed in pieces of what the process takes";
    const trial_range rest = hand_chunk(b.ledger, 2, 1, few);
    EXPECT_EQ(rest.first, few + 10);
    EXPECT_EQ(rest.count, few - 10) << "the rest of the gap, before fresh units";
    const trial_range fresh = hand_chunk(b.ledger, 1, 1, few);
    EXPECT_EQ(fresh.first, 3 * few);
    EXPECT_EQ(hand_chunk(b.ledger, 2, 1, few).count, 0) << "every slot held";
    EXPECT_FALSE(wait_to_hand(b.ledger, {0, 1}));
    EXPECT_TRUE(count_chunk(b.ledger, piece));
    EXPECT_TRUE(count_chunk(b.ledger, rest));
    // Counting the two pieces freed their slots. A start at 4000 shows that the fresh chunk was
    // 1000 units long and that the refused request used up none.
    EXPECT_EQ(hand_chunk(b.ledger, 2, 1, few).first, 4 * few);
}

TEST(chunk_ledger, a_chunk_handed_again_in_pieces_drops_the_late_copy_of_the_whole) {
    book b(1, 10 * few, 8);
    const trial_range lost = hand_chunk(b.ledger, 1, 64, few);  // sized for a process of 64 threads
    ASSERT_EQ(lost.count, few);
    release_holder(b.ledger, 1);
    const trial_range first_piece = hand_chunk(b.ledger, 0, 1, few / 10);
    EXPECT_EQ(first_piece.first, lost.first);
    EXPECT_EQ(first_piece.count, few / 10);
    // lost is [0, 1000) and the piece out is [0, 100): the same start is not enough, the length
    // must agree too. Accepting it would count units 100 to 999, which still wait to be handed.
    EXPECT_FALSE(count_chunk(b.ledger, lost)) << "the silent holder's copy matches no chunk out";
    EXPECT_TRUE(count_chunk(b.ledger, first_piece));
    const trial_range second_piece = hand_chunk(b.ledger, 0, 1, few / 10);
    EXPECT_EQ(second_piece.first, lost.first + few / 10);
    EXPECT_EQ(b.ledger.units_counted, few / 10);
}

TEST(chunk_ledger, a_waiting_chunk_with_no_slot_free_for_a_piece_is_handed_whole) {
    book b(1, 10 * few, 1);
    b.ledger.fresh.next_trial = 2 * few;
    ASSERT_TRUE(wait_to_hand(b.ledger, {0, 2 * few}));
    // Cutting 10 units off would need a second slot for the other 1990, and there is only one. The
    // limit gives way, so a caller can get a longer range than it asked for.
    const trial_range whole = hand_chunk(b.ledger, 1, 1, 10);
    EXPECT_EQ(whole.first, 0);
    EXPECT_EQ(whole.count, 2 * few);
}

TEST(chunk_ledger, unknown_ranges_are_not_counted) {
    book b(1, 10 * few, 4);
    const trial_range out = hand_chunk(b.ledger, 1, 1, few);
    for (const trial_range stray :
         {trial_range{out.first, out.count - 1}, trial_range{out.first + 1, out.count}, trial_range{5 * few, few}}) {
        EXPECT_FALSE(count_chunk(b.ledger, stray));
    }
    EXPECT_EQ(b.ledger.units_counted, 0);
}

// Processes that ask, count, go silent and come back at random: every unit
// is counted exactly once, and the run completes.
TEST(chunk_ledger, every_unit_counted_once_whatever_the_silences) {
    std::mt19937 random(2026);
    for (int round = 0; round < 50; ++round) {
        const int processes = 1 + static_cast<int>(random() % 6);
        const auto units = static_cast<std::int32_t>(1 + random() % 5000);
        book b(1, units, 2 * processes);
        std::vector<std::vector<trial_range>> holding(static_cast<std::size_t>(processes));
        std::vector<int> counted(static_cast<std::size_t>(units), 0);
        for (int step = 0; !ledger_complete(b.ledger); ++step) {
            // A ledger that stops making progress fails here rather than looping for ever.
            ASSERT_LT(step, 100000);
            const auto p = static_cast<std::size_t>(random() % static_cast<unsigned>(processes));
            auto& held = holding[p];
            switch (random() % 8) {
                case 0:  // goes silent: its chunks are handed again, its copies kept
                    // held is not cleared, so later steps offer stale ranges that may have gone to
                    // another process since.
                    release_holder(b.ledger, static_cast<int>(p));
                    break;
                case 1:
                case 2:
                case 3:  // counts its oldest chunk
                    if (!held.empty()) {
                        const trial_range range = held.front();
                        held.erase(held.begin());
                        // Only accepted ranges reach the tally: at the end, a 0 would be a unit
                        // lost and a 2 one counted twice.
                        if (count_chunk(b.ledger, range)) {
                            for (std::int32_t u = range.first; u < range.first + range.count; ++u) {
                                ++counted[static_cast<std::size_t>(u)];
                            }
                        }
                    }
                    break;
                default:  // asks for a chunk, holding at most two
                    if (held.size() < 2) {
                        const trial_range range =
                            hand_chunk(b.ledger, static_cast<int>(p), 1, static_cast<std::int32_t>(1 + random() % 300));
                        if (range.count > 0) held.push_back(range);
                    }
            }
        }
        for (std::int32_t u = 0; u < units; ++u) ASSERT_EQ(counted[static_cast<std::size_t>(u)], 1) << "unit " << u;
    }
}

}  // namespace
}  // namespace frequenza
