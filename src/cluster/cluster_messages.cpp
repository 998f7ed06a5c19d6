/*
 * Turns each typed message into a frame of 64-bit words and back, so the two functions for one
 * type must agree on the order and number of words. Reading checks the kind and size first, then
 * the range of words bound for 32-bit fields, and writes the message only when every check passes:
 * a failed read leaves it as it was. Pieces may need an allocation, which can fail; the other
 * messages fit in the frame itself.
 */
#include "cluster/cluster_messages.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace frequenza {

namespace {

// A frame of kind holding the given words (no more than small's).
template <std::size_t size>
message_frame small_frame(message_kind kind, const std::int64_t (&words)[size]) {
    // The run message already fills all 6 words; a longer one stops the build instead of writing
    // past small.
    static_assert(size <= message_frame::small_size, "a small frame's words");
    message_frame frame;
    frame.kind = kind;
    frame.size = static_cast<std::int32_t>(size);
    std::copy(words, words + size, frame.small);
    return frame;
}

bool is(const message_frame& frame, message_kind kind, std::int32_t size) {
    return frame.kind == kind && frame.size == size;
}

// Drops the high 32 bits, so callers check the range first.
std::int32_t narrow(std::int64_t word) { return static_cast<std::int32_t>(word); }

bool fits_int32(std::int64_t word) { return word >= INT32_MIN && word <= INT32_MAX; }

}  // namespace

bool make_frame(message_kind kind, std::int32_t size, message_frame& frame) {
    frame.kind = kind;
    frame.size = size;
    // words() picks large whenever it is set, so a reused frame must lose its old block before
    // small serves. After a false return size is set but large is not, and the frame must not be
    // filled.
    frame.large.reset();
    if (size <= message_frame::small_size) return true;
    frame.large.reset(new (std::nothrow) std::int64_t[static_cast<std::size_t>(size)]);
    return frame.large != nullptr;
}

message_frame frame_of(const run_message& m) {
    return small_frame(message_kind::run, {m.go ? 1 : 0, static_cast<std::int64_t>(m.run.start), m.run.n, m.run.k,
                                           m.run.z, m.run.trial_count});
}

bool read_message(const message_frame& frame, run_message& m) {
    if (!is(frame, message_kind::run, 6)) return false;
    const std::int64_t* w = frame.words();
    // The generator state in w[1] is left out: it uses all 64 bits, and 2^64 - 1 travels as -1 and
    // is cast back unchanged.
    for (int i = 2; i < 6; ++i) {
        if (!fits_int32(w[i])) return false;
    }
    m.go = w[0] != 0;
    m.run = {static_cast<std::uint64_t>(w[1]), narrow(w[2]), narrow(w[3]), narrow(w[4]), narrow(w[5]), 0};
    return true;
}

message_frame frame_of(const threads_message& m) { return small_frame(message_kind::threads, {m.threads}); }

bool read_message(const message_frame& frame, threads_message& m) {
    if (!is(frame, message_kind::threads, 1)) return false;
    m.threads = frame.words()[0];
    return true;
}

message_frame frame_of(const layout_message& m) { return small_frame(message_kind::layout, {m.pieces}); }

bool read_message(const message_frame& frame, layout_message& m) {
    if (!is(frame, message_kind::layout, 1)) return false;
    const std::int64_t pieces = frame.words()[0];
    if (pieces < 0 || pieces > most_trial_pieces) return false;
    m.pieces = narrow(pieces);
    return true;
}

message_frame frame_of(const request_message& m) {
    return small_frame(message_kind::request, {m.hits, m.last.first, m.last.count, m.threads, m.wants ? 1 : 0});
}

bool read_message(const message_frame& frame, request_message& m) {
    if (!is(frame, message_kind::request, 5)) return false;
    const std::int64_t* w = frame.words();
    if (!fits_int32(w[1]) || !fits_int32(w[2])) return false;
    m = {w[0], {narrow(w[1]), narrow(w[2])}, w[3], w[4] != 0};
    return true;
}

message_frame frame_of(const chunk_message& m) {
    return small_frame(message_kind::chunk, {m.range.first, m.range.count});
}

bool read_message(const message_frame& frame, chunk_message& m) {
    if (!is(frame, message_kind::chunk, 2)) return false;
    const std::int64_t* w = frame.words();
    // Only the width is tested: a count of -1 is none_now and must pass.
    if (!fits_int32(w[0]) || !fits_int32(w[1])) return false;
    m.range = {narrow(w[0]), narrow(w[1])};
    return true;
}

message_frame frame_of(const farewell_message&) {
    message_frame frame;
    frame.kind = message_kind::farewell;
    return frame;
}

bool read_message(const message_frame& frame, farewell_message&) { return is(frame, message_kind::farewell, 0); }

bool pieces_frame(trial_range range, const piece_count* counts, message_frame& frame) {
    // Computed in 64 bits, since the product can pass INT32_MAX before the test below rejects it.
    const std::int64_t size = 2 + std::int64_t{range.count} * piece_count_words;
    if (range.count < 1 || size > INT32_MAX || !make_frame(message_kind::pieces, narrow(size), frame)) return false;
    std::int64_t* w = frame.words();
    w[0] = range.first;
    w[1] = range.count;
    std::memcpy(w + 2, counts, sizeof(piece_count) * static_cast<std::size_t>(range.count));
    return true;
}

bool read_message(const message_frame& frame, pieces_message& m) {
    if (frame.kind != message_kind::pieces || frame.size < 2) return false;
    const std::int64_t* w = frame.words();
    // Dividing bounds the count before the product is formed, so the product cannot overflow and
    // narrowing w[1] loses nothing. Were piece_count_words 3, a frame of 8 words would take only a
    // count of 2: 3 exceeds 6 / 3, and 1 accounts for 5 words.
    if (!fits_int32(w[0]) || w[1] < 1 || w[1] > (frame.size - 2) / piece_count_words ||
        2 + w[1] * piece_count_words != frame.size) {
        return false;
    }
    m = {{narrow(w[0]), narrow(w[1])}, w + 2};
    return true;
}

void copy_piece_counts(const pieces_message& message, piece_count* counts) {
    std::memcpy(counts, message.counts, sizeof(piece_count) * static_cast<std::size_t>(message.range.count));
}

}  // namespace frequenza
