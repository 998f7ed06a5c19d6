// The messages between the first process of a job and every process that
// counts for it (the others, and the first process's own counting thread),
// each a kind and 64-bit words. Each message has one typed form below and
// one encoding, written and read side by side in cluster_messages.cpp; the
// transports (cluster_transport.hpp) move the words and never look inside.
//
// - run (first -> each): go or not, and the run (N, K, Z, the trials, the
//   generator state of trial 0). Not go: the dialogue is over.
// - threads (each -> first), then layout (first -> each): the process's
//   threads; the pieces of a trial, 0 where whole trials are handed out.
// - request (each -> first): the hits, first unit and count of its last
//   chunk of whole trials (count 0: none), its threads, and whether it
//   wants another chunk (no: it is done, or cannot take part; the chunks
//   it holds go to others).
// - chunk (first -> each): the next chunk; a count of 0 when none is left,
//   none_now when none can be handed yet (the process sends the hits of the
//   chunk it is counting as soon as they are counted, and waits).
// - pieces (each -> first): a chunk of pieces and their counts, in one
//   message, so that nothing of it can be left half sent.
// - farewell (each -> first): the answer to the run that says the dialogue
//   is over; the process is done with the job.
//
// Frames from one process arrive in the order it sent them, so whatever a
// process sent in a run arrives before its threads of the next: the first
// process drops what comes from a process whose threads for the run it has
// not heard yet.
#pragma once

#include <cstdint>
#include <memory>

#include "cluster/process_chunks.hpp"
#include "cluster/run_layout.hpp"

namespace frequenza {

enum class message_kind : std::int32_t { run = 1, threads, layout, request, chunk, pieces, farewell };

constexpr message_kind last_message_kind = message_kind::farewell;

// A message as it travels: its kind and its words.
struct message_frame {
    message_kind kind{};
    std::int32_t size = 0;  // words
    static constexpr std::int32_t small_size = 6;
    std::int64_t small[small_size]{};
    std::unique_ptr<std::int64_t[]> large;  // where size is past small's

    std::int64_t* words() { return large != nullptr ? large.get() : small; }
    const std::int64_t* words() const { return large != nullptr ? large.get() : small; }
};

// A frame of kind with room for size (>= 0) words; false where that room
// cannot be had.
bool make_frame(message_kind kind, std::int32_t size, message_frame& frame);

struct run_message {
    bool go;
    run_parameters run;  // pieces unused
};

struct threads_message {
    std::int64_t threads;
};

struct layout_message {
    std::int32_t pieces;
};

struct request_message {
    std::int64_t hits;
    trial_range last;  // count 0: none counted since the last request
    std::int64_t threads;
    bool wants;
};

// A chunk's count where none can be handed yet.
constexpr std::int32_t none_now = -1;

struct chunk_message {
    trial_range range;  // count 0: none left; none_now: none yet
};

// A chunk of pieces and their counts; counts points into the frame read.
struct pieces_message {
    trial_range range;
    const std::int64_t* counts;
};

struct farewell_message {};

// The frame of each message.
message_frame frame_of(const run_message& message);
message_frame frame_of(const threads_message& message);
message_frame frame_of(const layout_message& message);
message_frame frame_of(const request_message& message);
message_frame frame_of(const chunk_message& message);
message_frame frame_of(const farewell_message& message);
// The frame of range's pieces and their counts (range.count of them); false
// where its room cannot be had.
bool pieces_frame(trial_range range, const piece_count* counts, message_frame& frame);

// Each message from its frame; false where the frame is not one of that kind and size.
bool read_message(const message_frame& frame, run_message& message);
bool read_message(const message_frame& frame, threads_message& message);
bool read_message(const message_frame& frame, layout_message& message);
bool read_message(const message_frame& frame, request_message& message);
bool read_message(const message_frame& frame, chunk_message& message);
bool read_message(const message_frame& frame, pieces_message& message);
bool read_message(const message_frame& frame, farewell_message& message);

// Copies the pieces' counts of message into counts (message.range.count of them).
void copy_piece_counts(const pieces_message& message, piece_count* counts);

}  // namespace frequenza
