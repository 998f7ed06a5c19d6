/*
 * Checks the translation between typed messages and the frames of words that carry them. Valid
 * messages, most of them with values at the edge of their types, are framed, read back and
 * compared field by field. Malformed frames are built word by word, past the typed builders, and
 * the reader must refuse each of them.
 */
#include "cluster/cluster_messages.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace frequenza {
namespace {

// The failure is only an EXPECT because gtest's ASSERT macros need a function returning void.
// After a failed read the caller compares whatever is in back, which starts zeroed.
template <typename message>
message round_trip(const message& m) {
    const message_frame frame = frame_of(m);
    message back{};
    EXPECT_TRUE(read_message(frame, back));
    return back;
}

TEST(cluster_messages, each_message_comes_back_as_it_was_sent) {
    const run_message run = round_trip(run_message{true, {UINT64_MAX, INT32_MIN, INT32_MAX, -1, INT32_MAX, 0}});
    EXPECT_TRUE(run.go);
    EXPECT_EQ(run.run.start, UINT64_MAX);
    EXPECT_EQ(run.run.n, INT32_MIN);
    EXPECT_EQ(run.run.k, INT32_MAX);
    EXPECT_EQ(run.run.z, -1);
    EXPECT_EQ(run.run.trial_count, INT32_MAX);
    EXPECT_FALSE(round_trip(run_message{false, {}}).go);
    EXPECT_EQ(round_trip(threads_message{64}).threads, 64);
    EXPECT_EQ(round_trip(layout_message{most_trial_pieces}).pieces, most_trial_pieces);
    // The range ends at INT32_MAX exactly, the largest end that 32 bits can hold.
    const request_message request = round_trip(request_message{INT32_MAX, {INT32_MAX - 5, 5}, 3, true});
    EXPECT_EQ(request.hits, INT32_MAX);
    EXPECT_EQ(request.last.first, INT32_MAX - 5);
    EXPECT_EQ(request.last.count, 5);
    EXPECT_EQ(request.threads, 3);
    EXPECT_TRUE(request.wants);
    // none_now is a marker in place of a size, so it has to pass the reader's check of the count.
    EXPECT_EQ(round_trip(chunk_message{{7, none_now}}).range.count, none_now);

    std::vector<piece_count> counts(3);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // These values lie above INT64_MAX, so a signed conversion that lost the top bit would
        // show. Taking i away makes each piece differ, which would reveal pieces swapped or
        // repeated.
        counts[i].counts[15] = UINT64_MAX - i;
        counts[i].counted = 1;
        counts[i].miss = i % 2;
    }
    message_frame frame;
    ASSERT_TRUE(pieces_frame({40, 3}, counts.data(), frame));
    pieces_message pieces{};
    ASSERT_TRUE(read_message(frame, pieces));
    EXPECT_EQ(pieces.range.first, 40);
    EXPECT_EQ(pieces.range.count, 3);
    std::vector<piece_count> back(3);
    // The counts go to the caller's storage, which needs room for range.count pieces, here 3.
    copy_piece_counts(pieces, back.data());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        EXPECT_EQ(back[i].counts[15], UINT64_MAX - i);
        EXPECT_EQ(back[i].miss, i % 2);
    }
}

// A frame of kind with the given words.
message_frame frame_with(message_kind kind, const std::vector<std::int64_t>& words) {
    message_frame frame;
    EXPECT_TRUE(make_frame(kind, static_cast<std::int32_t>(words.size()), frame));
    // The words go in unchecked, which lets a test write values that no typed message could hold.
    for (std::size_t i = 0; i < words.size(); ++i) frame.words()[i] = words[i];
    return frame;
}

TEST(cluster_messages, refuses_frames_that_are_not_the_message_asked_for) {
    run_message run{};
    threads_message threads{};
    layout_message layout{};
    request_message request{};
    chunk_message chunk{};
    pieces_message pieces{};
    EXPECT_FALSE(read_message(frame_of(threads_message{1}), run)) << "another kind";
    // The number of words must match exactly; the first word alone would have been a valid
    // message.
    EXPECT_FALSE(read_message(frame_with(message_kind::threads, {1, 2}), threads)) << "a word too many";
    EXPECT_FALSE(read_message(frame_with(message_kind::run, {1, 0, 1, std::int64_t{1} << 31, 1, 1}), run))
        << "K past 32 bits";
    // The next two lines step just outside 0..most_trial_pieces; the upper bound itself is
    // accepted in the test above.
    EXPECT_FALSE(read_message(frame_with(message_kind::layout, {-1}), layout));
    EXPECT_FALSE(read_message(frame_with(message_kind::layout, {most_trial_pieces + 1}), layout));
    EXPECT_FALSE(read_message(frame_with(message_kind::request, {0, 0, 0, 1}), request)) << "a word short";
    // The count is 2^31, which would turn negative if it were cut to 32 bits before the check.
    EXPECT_FALSE(read_message(frame_with(message_kind::chunk, {0, std::int64_t{INT32_MAX} + 1}), chunk));
    EXPECT_FALSE(read_message(frame_with(message_kind::pieces, {0, 1}), pieces)) << "no counts";
    // Every word is 2, so the range says first 2, count 2. Two pieces need 2 + 2 *
    // piece_count_words words, and only one piece's worth follows.
    EXPECT_FALSE(read_message(frame_with(message_kind::pieces, std::vector<std::int64_t>(2 + piece_count_words, 2)),
                              pieces))
        << "two pieces' counts announced, one sent";
    // A negative count must be refused by itself, before it is used to work out how many words
    // should follow.
    EXPECT_FALSE(read_message(frame_with(message_kind::pieces, {0, -1}), pieces));
}

}  // namespace
}  // namespace frequenza
