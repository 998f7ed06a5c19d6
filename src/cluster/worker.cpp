#include "cluster/worker.hpp"

#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "engine/trial_runner.hpp"
#include "trial/trial.hpp"

namespace frequenza {

namespace {

// How long a process sleeps between two looks for its next chunk (asked
// for before it counts the last, so the wait is seldom felt), and between
// runs (the user is typing).
constexpr std::chrono::microseconds chunk_nap{50};
constexpr std::chrono::milliseconds idle_nap{10};

enum class heard { message, other, dialogue_over };

// Waits for the next frame from the first process and reads it as m:
// message where it is one, dialogue_over where the first process says the
// dialogue is over instead, other for anything else.
template <typename message>
heard wait_for(const cluster_transport& to_first, message& m, std::chrono::microseconds nap) {
    message_frame frame;
    for (int from = 0; !to_first.receive(to_first.context, from, frame);) std::this_thread::sleep_for(nap);
    if (read_message(frame, m)) return heard::message;
    run_message run{};
    return read_message(frame, run) && !run.go ? heard::dialogue_over : heard::other;
}

// Counts the pieces of range and sends their counts; false where the room
// for them cannot be had, or they cannot be sent.
bool count_and_send_pieces(const cluster_transport& to_first, const machine_limits& limits,
                           const run_parameters& run, trial_range range) {
    const std::unique_ptr<piece_count[]> counts(new (std::nothrow) piece_count[static_cast<std::size_t>(range.count)]);
    if (counts == nullptr) return false;
    count_pieces_here(limits, run, range, counts.get());
    message_frame frame;
    return pieces_frame(range, counts.get(), frame) && to_first.send(to_first.context, 0, frame);
}

// One run, its parameters heard: false where the dialogue ended meanwhile.
bool work_on_run(const cluster_transport& to_first, const machine_limits& limits, run_parameters run,
                 std::int32_t* draw_buffer) {
    const auto threads = static_cast<std::int64_t>(limits.processors);
    send_message(to_first, 0, threads_message{threads});
    layout_message layout{};
    for (heard h; (h = wait_for(to_first, layout, chunk_nap)) != heard::message;) {
        if (h == heard::dialogue_over) return false;
    }
    run.pieces = layout.pieces;
    std::unique_ptr<std::int32_t[]> own_buffer;
    if (run.pieces == 0 && draw_buffer == nullptr) {
        own_buffer.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(run.k) + 1]);
        draw_buffer = own_buffer.get();
        if (draw_buffer != nullptr) draw_buffer[run.k] = sentinel_for(run.n);
    }
    request_message last{0, {0, 0}, threads, false};
    if (run.pieces == 0 && draw_buffer == nullptr) {  // no part in this run
        send_message(to_first, 0, last);
        return true;
    }
    send_message(to_first, 0, request_message{0, {0, 0}, threads, true});
    for (;;) {
        chunk_message chunk{};
        const heard h = wait_for(to_first, chunk, chunk_nap);
        if (h == heard::dialogue_over) return false;
        if (h == heard::other) continue;
        if (chunk.range.count == 0) break;
        request_message ask = last;
        ask.wants = true;
        send_message(to_first, 0, ask);  // the last chunk's hits; and the next chunk, asked one ahead
        last = {0, {chunk.range.first, 0}, threads, false};
        if (chunk.range.count == none_now) continue;
        if (run.pieces == 0) {
            last.hits = count_trials_here(limits, run, chunk.range, draw_buffer);
            last.last.count = chunk.range.count;
        } else if (!count_and_send_pieces(to_first, limits, run, chunk.range)) {
            // Done: the chunk asked for ahead, once it comes, goes back with the rest.
            for (heard w; (w = wait_for(to_first, chunk, chunk_nap)) != heard::message;) {
                if (w == heard::dialogue_over) return false;
            }
            break;
        }
    }
    send_message(to_first, 0, last);
    return true;
}

}  // namespace

std::int32_t count_trials_here(const machine_limits& limits, const run_parameters& run, trial_range range,
                               std::int32_t* draw_buffer) {
    std::uint64_t state = state_after_trials(run.start, run.n, run.k, range.first);
    return count_hits_within(limits, state, run.n, run.k, run.z, range.count, draw_buffer);
}

void count_pieces_here(const machine_limits& limits, const run_parameters& run, trial_range range,
                       piece_count* counts) {
    count_trial_pieces(run.start, run.n, run.k, run.z, run.pieces, range.first, range.count, counts,
                       limits.processors);
}

bool work_on_next_run(const cluster_transport& to_first, const machine_limits& limits, std::int32_t* draw_buffer) {
    for (;;) {
        run_message m{};
        const heard h = wait_for(to_first, m, idle_nap);
        if (h == heard::dialogue_over) return false;
        if (h == heard::message) return m.go && work_on_run(to_first, limits, m.run, draw_buffer);
    }
}

void serve_cluster_runs(const cluster_transport& to_first, const machine_limits& limits) {
    while (work_on_next_run(to_first, limits, nullptr)) {
    }
}

}  // namespace frequenza
