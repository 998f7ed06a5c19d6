// A job of scripted processes for the coordinator's tests, without MPI,
// threads or sleeps: frames to and from each process in queues, a clock
// the test moves, and processes that answer as frequenza-mpi's do (they
// tell their threads and ask one chunk ahead), counting a chunk at once or
// in a few looks of the clock, but may go silent in the middle of a chunk,
// and come back.
#pragma once

#include <deque>
#include <utility>
#include <vector>

#include "cluster/coordinator.hpp"

namespace frequenza {

// Whether unit u of a scripted run is a hit: the hits of a chunk are known
// to the test without counting.
inline bool unit_hit(std::int32_t unit) { return unit % 3 == 0; }

inline std::int64_t hits_of(trial_range range) {
    std::int64_t hits = 0;
    for (std::int32_t unit = range.first; unit < range.first + range.count; ++unit) hits += unit_hit(unit) ? 1 : 0;
    return hits;
}

// A piece's counts as a scripted process gives them: its unit in the first
// count (or a false one, to tell a copy that must never land).
inline piece_count counts_of(std::int32_t unit, bool false_copy) {
    piece_count counts{};
    counts.counts[0] = false_copy ? 999'999 : static_cast<std::uint64_t>(unit);
    counts.counted = 1;
    return counts;
}

struct scripted_process {
    bool silent = false;               // answers nothing, takes nothing
    bool unreachable = false;          // what is sent to it is refused
    int silent_after_chunks = -1;      // goes silent in the middle of the chunk after this many (-1: never)
    int looks_a_chunk = 0;             // the looks of the clock a chunk takes to count
    int looks_left = 0;                // of the chunk being counted
    bool false_counts = false;         // counts its pieces falsely (a late copy that must be dropped)
    bool held_back = false;            // what it sends waits (in held) until the test releases it
    bool holds_back_its_end = false;   // from its last request on, what it sends is held back
    std::deque<message_frame> held;
    bool laid_out = false;             // it heard the run's layout (as frequenza-mpi's, it hears one a run)
    bool pieces = false;               // the run is laid out in pieces
    bool done = false;                 // it said it wants no more
    trial_range counting{0, 0};        // the chunk being counted, or that it went silent in the middle of
    request_message last{0, {0, 0}, 2, false};
    std::vector<trial_range> counted;  // every chunk it counted, late copies among them
};

struct scripted_job {
    std::deque<std::pair<int, message_frame>> to_first;
    std::vector<std::deque<message_frame>> to_process;
    std::vector<scripted_process> processes;
    coordinator_time now{};

    explicit scripted_job(int count) : to_process(static_cast<std::size_t>(count)), processes(static_cast<std::size_t>(count)) {}

    cluster_transport transport() {
        return {this,
                [](void* context, int to, message_frame& frame) {
                    auto& job = *static_cast<scripted_job*>(context);
                    if (job.processes[static_cast<std::size_t>(to)].unreachable) return false;
                    job.to_process[static_cast<std::size_t>(to)].push_back(std::move(frame));
                    return true;
                },
                [](void* context, int& from, message_frame& frame) {
                    auto& job = *static_cast<scripted_job*>(context);
                    if (job.to_first.empty()) return false;
                    from = job.to_first.front().first;
                    frame = std::move(job.to_first.front().second);
                    job.to_first.pop_front();
                    return true;
                },
                [](void*) { return true; }};
    }

    template <typename message>
    void say(int rank, const message& m) {
        message_frame frame = frame_of(m);
        send_from(rank, frame);
    }

    void send_from(int rank, message_frame& frame) {
        scripted_process& p = processes[static_cast<std::size_t>(rank)];
        if (p.held_back) {
            p.held.push_back(std::move(frame));
        } else {
            to_first.emplace_back(rank, std::move(frame));
        }
    }

    // What process rank held back goes, in its order, and what it says from now on.
    void release(int rank) {
        scripted_process& p = processes[static_cast<std::size_t>(rank)];
        p.held_back = false;
        for (message_frame& frame : p.held) to_first.emplace_back(rank, std::move(frame));
        p.held.clear();
    }

    // Process rank counts range (at once) and keeps or sends what it counted.
    void count(int rank, trial_range range) {
        scripted_process& p = processes[static_cast<std::size_t>(rank)];
        p.counted.push_back(range);
        if (!p.pieces) {
            p.last.hits = hits_of(range);
            p.last.last.count = range.count;
            return;
        }
        std::vector<piece_count> counts;
        for (std::int32_t unit = range.first; unit < range.first + range.count; ++unit) {
            counts.push_back(counts_of(unit, p.false_counts));
        }
        message_frame frame;
        pieces_frame(range, counts.data(), frame);
        send_from(rank, frame);
    }

    // Process rank answers what has come to it, as frequenza-mpi's processes do.
    void answer(int rank) {
        scripted_process& p = processes[static_cast<std::size_t>(rank)];
        auto& inbox = to_process[static_cast<std::size_t>(rank)];
        if (p.silent) return;
        if (p.counting.count > 0) {
            if (--p.looks_left > 0) return;
            count(rank, p.counting);
            p.counting = {0, 0};
        }
        while (!inbox.empty()) {
            const message_frame frame = std::move(inbox.front());
            inbox.pop_front();
            run_message run{};
            layout_message layout{};
            chunk_message chunk{};
            if (read_message(frame, run)) {  // a new run, even in the middle of the last; or the end
                p.last = {0, {0, 0}, 2, false};
                p.counting = {0, 0};
                p.laid_out = false;
                p.done = !run.go;
                if (run.go) {
                    say(rank, threads_message{2});
                } else {
                    say(rank, farewell_message{});
                }
            } else if (!p.laid_out && read_message(frame, layout)) {
                p.laid_out = true;
                p.pieces = layout.pieces > 0;
                say(rank, request_message{0, {0, 0}, 2, true});
            } else if (read_message(frame, chunk)) {
                if (chunk.range.count == 0) {
                    p.held_back = p.held_back || p.holds_back_its_end;
                    say(rank, p.last);
                    p.done = true;
                    continue;
                }
                request_message ask = p.last;
                ask.wants = true;
                say(rank, ask);  // the last chunk's hits, and the next chunk asked ahead
                p.last = {0, {chunk.range.first, 0}, 2, false};
                if (chunk.range.count == none_now) continue;
                if (p.silent_after_chunks == 0 || p.looks_a_chunk > 0) {
                    p.silent = p.silent_after_chunks == 0;
                    p.counting = chunk.range;
                    p.looks_left = p.looks_a_chunk;
                    if (p.silent_after_chunks > 0) --p.silent_after_chunks;
                    return;
                }
                if (p.silent_after_chunks > 0) --p.silent_after_chunks;
                count(rank, chunk.range);
            }
        }
    }

    // Process rank comes back: it ends the chunk it was counting, and answers again.
    void wake(int rank) {
        scripted_process& p = processes[static_cast<std::size_t>(rank)];
        p.silent = false;
        p.silent_after_chunks = -1;
        if (p.counting.count > 0) count(rank, p.counting);
        p.counting = {0, 0};
    }

    // One look of the coordinator at `step` past the last, every process then answering.
    void step(coordinator& c, std::chrono::milliseconds step = std::chrono::milliseconds{1}) {
        now += step;
        coordinator_step(c, now);
        for (int rank = 0; rank < static_cast<int>(processes.size()); ++rank) answer(rank);
    }

    // Steps until the run is over, for at most `steps` looks; whether it was.
    bool run_until_over(coordinator& c, int steps, std::chrono::milliseconds step_size = std::chrono::milliseconds{1}) {
        for (int i = 0; i < steps; ++i) {
            step(c, step_size);
            if (run_over(c)) return true;
        }
        return false;
    }
};

}  // namespace frequenza
