#include "cluster/worker.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "engine/trial_runner.hpp"
#include "trial/trial.hpp"

namespace frequenza {

namespace {

using std::chrono::microseconds;

// How long a process sleeps between two looks for the first process's
// answer: 50 microseconds at first (its next chunk was asked for before it
// counted the last, so the answer is seldom far), doubling to a
// millisecond while none comes (a process that waits for a chunk handed
// again, or for the end, takes no processor from those that count); and
// between runs, while the user is typing.
constexpr microseconds first_nap{50};
constexpr microseconds longest_nap{1000};
constexpr microseconds idle_nap{10'000};

enum class heard { message, other, new_run, dialogue_over };

// Waits for the next frame from the first process and reads it as m:
// message where it is one; new_run (in *run) or dialogue_over where the
// first process sends a run instead; other for anything else.
template <typename message>
heard wait_for(const cluster_transport& to_first, message& m, run_message& run, microseconds longest) {
    message_frame frame;
    microseconds nap = std::min(first_nap, longest);
    for (int from = 0; !to_first.receive(to_first.context, from, frame); nap = std::min(2 * nap, longest)) {
        std::this_thread::sleep_for(nap);
    }
    if (read_message(frame, m)) return heard::message;
    if (!read_message(frame, run)) return heard::other;
    return run.go ? heard::new_run : heard::dialogue_over;
}

enum class run_end { done, new_run, dialogue_over };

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

// One run, its parameters heard. Where the first process sends another run
// meanwhile (this one went on without this process), that one is in *next.
// A send refused ends this process's part in the run: the first process
// hands its chunks to others once it has been silent for the patience.
run_end work_on_run(const cluster_transport& to_first, const machine_limits& limits, run_parameters run,
                    std::int32_t* draw_buffer, run_message& next) {
    const auto threads = static_cast<std::int64_t>(limits.processors);
    if (!send_message(to_first, 0, threads_message{threads})) return run_end::done;
    layout_message layout{};
    for (heard h; (h = wait_for(to_first, layout, next, longest_nap)) != heard::message;) {
        if (h == heard::new_run) return run_end::new_run;
        if (h == heard::dialogue_over) return run_end::dialogue_over;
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
        return run_end::done;
    }
    if (!send_message(to_first, 0, request_message{0, {0, 0}, threads, true})) return run_end::done;
    bool wants_more = true;
    while (wants_more) {
        chunk_message chunk{};
        const heard h = wait_for(to_first, chunk, next, longest_nap);
        if (h == heard::new_run) return run_end::new_run;
        if (h == heard::dialogue_over) return run_end::dialogue_over;
        if (h == heard::other) continue;
        if (chunk.range.count == 0) break;
        request_message ask = last;
        ask.wants = true;
        // The last chunk's hits; and the next chunk, asked for ahead.
        if (!send_message(to_first, 0, ask)) return run_end::done;
        last = {0, {chunk.range.first, 0}, threads, false};
        if (chunk.range.count == none_now) continue;
        if (run.pieces == 0) {
            last.hits = count_trials_here(limits, run, chunk.range, draw_buffer);
            last.last.count = chunk.range.count;
        } else {
            // Where its pieces cannot be counted, this process is done: the
            // chunk asked for ahead, once it comes, goes back with the rest.
            wants_more = count_and_send_pieces(to_first, limits, run, chunk.range);
        }
    }
    if (!wants_more) {
        chunk_message ahead{};
        for (heard h; (h = wait_for(to_first, ahead, next, longest_nap)) != heard::message;) {
            if (h == heard::new_run) return run_end::new_run;
            if (h == heard::dialogue_over) return run_end::dialogue_over;
        }
    }
    send_message(to_first, 0, last);
    return run_end::done;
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
    run_message next{};
    for (heard h; (h = wait_for(to_first, next, next, idle_nap)) != heard::message;) {
    }
    while (next.go) {
        switch (work_on_run(to_first, limits, next.run, draw_buffer, next)) {
            case run_end::done: return true;
            case run_end::dialogue_over: return false;
            case run_end::new_run: break;  // the first process went on without this one
        }
    }
    return false;
}

void serve_cluster_runs(const cluster_transport& to_first, const machine_limits& limits) {
    while (work_on_next_run(to_first, limits, nullptr)) {
    }
    send_message(to_first, 0, farewell_message{});
}

}  // namespace frequenza
