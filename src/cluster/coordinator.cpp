#include "cluster/coordinator.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace frequenza {

namespace {

using std::chrono::duration;

// How often the processes holding chunks are looked at.
constexpr std::chrono::milliseconds watch_period{20};
// A silent process is lost past this many times what its chunks should take
// (at its speed measured last), and never before the patience; and never
// after a day, whatever its speed said.
constexpr double silence_over_expected = 4;
constexpr double longest_allowance_seconds = 86'400;
// A chunk is at most this part of the patience's work at the taker's speed.
constexpr double chunk_over_patience = 1.0 / 8;

bool recording(const coordinator& c) { return c.recorder.counted != nullptr; }

// The index of a rank's view, 0 to processes - 1.
std::size_t slot(int rank) { return static_cast<std::size_t>(rank); }

// Sends message to rank; a process that cannot be sent to is given up, and
// the chunks it holds go to others. Whether it was sent.
template <typename message>
bool tell(coordinator& c, int rank, const message& m) {
    if (send_message(c.transport, rank, m)) return true;
    release_holder(c.ledger, rank);
    c.views[slot(rank)].state = process_state::done;
    return false;
}

// The most units a chunk for a process of this speed (draws a second; 0:
// not known) takes: what it counts in an eighth of the patience.
std::int32_t most_units(const coordinator& c, double draws_per_second) {
    if (draws_per_second <= 0) return 0;
    const double seconds = duration<double>(c.patience).count() * chunk_over_patience;
    const double units = draws_per_second * seconds / unit_draws(c.run);
    return units >= INT32_MAX ? INT32_MAX : std::max(static_cast<std::int32_t>(units), 1);
}

// A process heard from now: alive again if it was silent; its speed from a
// chunk of `units` units counted since it was heard last or handed a chunk.
void heard_from(coordinator& c, process_view& view, std::int64_t units, coordinator_time now) {
    const double seconds = duration<double>(now - view.last_heard).count();
    if (units > 0 && seconds > 0) view.draws_per_second = static_cast<double>(units) * unit_draws(c.run) / seconds;
    view.last_heard = now;
    if (view.state == process_state::silent) view.state = process_state::serving;
}

// Whether range is counted now: true where it was out, its hits added (a
// run of whole trials); false for a late copy, or a range never handed.
bool accept(coordinator& c, trial_range range, std::int64_t hits) {
    if (c.phase == coordinator_phase::joining || !count_chunk(c.ledger, range)) return false;
    if (c.run.pieces == 0) c.hits += hits;
    return true;
}

// Records range, accepted, with its hits or its pieces' counts.
void record(coordinator& c, trial_range range, std::int64_t hits) {
    if (!recording(c)) return;
    const piece_count* counts = c.run.pieces == 0 ? nullptr : c.piece_counts.get() + range.first;
    c.recorder.counted(c.recorder.context, range, hits, counts);
}

// Answers process rank, which asks for a chunk: the next one; none_now
// where none can be handed but it still counts one; and where it holds
// none, nothing yet (it asks until a chunk is handed again, or the run is
// over). Past the hand-out, none is left. A chunk handed now starts the
// receiver's silence afresh: one that waited long for it is not silent.
void hand_to(coordinator& c, int rank, coordinator_time now) {
    process_view& view = c.views[slot(rank)];
    trial_range range{0, 0};
    if (c.phase == coordinator_phase::handing) {
        range = hand_chunk(c.ledger, rank, view.threads, most_units(c, view.draws_per_second));
        if (range.count == 0) {
            if (held_units(c.ledger, rank) == 0) {
                view.state = process_state::asking;
                return;
            }
            range.count = none_now;
        } else {
            view.last_heard = now;
        }
    }
    view.state = process_state::serving;
    tell(c, rank, chunk_message{range});
}

// The run's layout once the processes' threads are heard (or the patience
// has passed): the journal's, or picked for the job's threads; the ledger,
// taken up from the journal where it is resumed; and the layout sent to
// every process that has joined.
void settle(coordinator& c, coordinator_time now) {
    std::uint64_t all_threads = c.own_worker ? 0 : c.own_threads;
    for (int rank = 0; rank < c.processes; ++rank) {
        if (c.views[slot(rank)].state == process_state::serving) all_threads += c.views[slot(rank)].threads;
    }
    const bool resumed = c.resumed.pieces >= 0;
    c.run.pieces = resumed ? c.resumed.pieces : pieces_for(c.run, std::max<std::uint64_t>(all_threads, 1));
    if (c.run.pieces > 0) {
        c.piece_counts = std::move(c.resumed.piece_counts);
        if (c.piece_counts == nullptr) {
            c.piece_counts.reset(new (std::nothrow) piece_count[static_cast<std::size_t>(units_of(c.run))]());
        }
        if (c.piece_counts == nullptr) c.run.pieces = 0;  // whole trials, a little slower
    }
    c.ledger = start_chunk_ledger(start_process_chunks(unit_draws(c.run), units_of(c.run), all_threads),
                                  c.slots.get(), c.slot_count);
    if (resumed) {
        resume_ledger(c.ledger, c.resumed.counted, c.resumed.gathered);  // its room was had for every gap
        c.hits = c.resumed.gathered.hits;
    } else if (recording(c) && !c.recorder.layout(c.recorder.context, c.run.pieces)) {
        c.recorder = {};
    }
    c.phase = coordinator_phase::handing;
    c.last_watch = now;
    for (int rank = 0; rank < c.processes; ++rank) {
        if (c.views[slot(rank)].state == process_state::serving) tell(c, rank, layout_message{c.run.pieces});
    }
}

// Whether what process rank sends now belongs to the run: not where it is
// in no run, or has not told its threads for this one yet (what it sent in
// the last run arrives before that).
bool in_run(const coordinator& c, int rank) {
    const process_state state = c.views[slot(rank)].state;
    return c.phase != coordinator_phase::idle && state != process_state::idle && state != process_state::joining &&
           state != process_state::leaving;
}

void on_threads(coordinator& c, int rank, const threads_message& m, coordinator_time now) {
    process_view& view = c.views[slot(rank)];
    if (c.phase == coordinator_phase::idle || view.state == process_state::idle || view.state == process_state::leaving) {
        return;
    }
    view.threads = static_cast<unsigned>(std::clamp<std::int64_t>(m.threads, 1, 1 << 20));
    view.state = process_state::serving;
    heard_from(c, view, 0, now);
    // While the run is joining, the layout goes to every process once settled.
    if (c.phase != coordinator_phase::joining) tell(c, rank, layout_message{c.run.pieces});
}

void on_request(coordinator& c, int rank, const request_message& m, coordinator_time now) {
    process_view& view = c.views[slot(rank)];
    if (!in_run(c, rank)) return;
    heard_from(c, view, m.last.count, now);
    view.threads = static_cast<unsigned>(std::clamp<std::int64_t>(m.threads, 1, 1 << 20));
    if (m.last.count > 0 && c.run.pieces == 0 && accept(c, m.last, m.hits)) record(c, m.last, m.hits);
    if (!m.wants) {
        view.state = process_state::done;
        release_holder(c.ledger, rank);
        return;
    }
    hand_to(c, rank, now);
}

void on_pieces(coordinator& c, int rank, const pieces_message& m, coordinator_time now) {
    process_view& view = c.views[slot(rank)];
    if (!in_run(c, rank)) return;
    heard_from(c, view, m.range.count, now);
    if (c.run.pieces > 0 && accept(c, m.range, 0)) {
        copy_piece_counts(m, c.piece_counts.get() + m.range.first);
        record(c, m.range, 0);
    }
}

// Answers one frame from process `from`; frames of no use are dropped.
void answer(coordinator& c, int from, const message_frame& frame, coordinator_time now) {
    if (from < 0 || from >= c.processes) return;
    c.last_heard = now;
    threads_message threads{};
    request_message request{};
    pieces_message pieces{};
    farewell_message farewell{};
    if (read_message(frame, threads)) {
        on_threads(c, from, threads, now);
    } else if (read_message(frame, request)) {
        on_request(c, from, request, now);
    } else if (read_message(frame, pieces)) {
        on_pieces(c, from, pieces, now);
    } else if (read_message(frame, farewell) && c.views[slot(from)].state == process_state::leaving) {
        c.views[slot(from)].state = process_state::idle;
    }
}

// How long process rank may stay quiet with the chunks it holds;
// duration::max() where it holds none.
coordinator_clock::duration allowance(const coordinator& c, int rank) {
    const std::int64_t held = held_units(c.ledger, rank);
    if (held == 0) return coordinator_clock::duration::max();
    coordinator_clock::duration allowed = c.patience;
    const double speed = c.views[slot(rank)].draws_per_second;
    if (speed > 0) {
        const double expected = static_cast<double>(held) * unit_draws(c.run) / speed;
        const double seconds = std::min(silence_over_expected * expected, longest_allowance_seconds);
        allowed = std::max(allowed, std::chrono::duration_cast<coordinator_clock::duration>(duration<double>(seconds)));
    }
    return allowed;
}

// Processes quiet past their allowance lose their chunks to the others;
// chunks waiting go to processes asking.
void watch(coordinator& c, coordinator_time now) {
    for (int rank = 0; rank < c.processes; ++rank) {
        process_view& view = c.views[slot(rank)];
        if (view.state != process_state::serving) continue;  // one asking holds no chunk
        const coordinator_clock::duration allowed = allowance(c, rank);
        if (allowed != coordinator_clock::duration::max() && now - view.last_heard > allowed) {
            release_holder(c.ledger, rank);
            view.state = process_state::silent;
        }
    }
    for (int rank = 0; rank < c.processes; ++rank) {
        if (c.views[slot(rank)].state == process_state::asking) hand_to(c, rank, now);
    }
    c.last_watch = now;
}

bool joined(const coordinator& c, coordinator_time now) {
    if (now - c.started >= c.patience) return true;  // the rest join when they speak
    for (int rank = 0; rank < c.processes; ++rank) {
        if (c.views[slot(rank)].state == process_state::joining) return false;
    }
    return true;
}

}  // namespace

bool start_coordinator(coordinator& c, cluster_transport transport, int processes,
                       std::chrono::milliseconds patience, unsigned own_threads) {
    c.transport = transport;
    c.processes = std::max(processes, 1);
    c.patience = patience;
    c.own_threads = std::max(own_threads, 1u);
    c.views.reset(new (std::nothrow) process_view[static_cast<std::size_t>(c.processes)]());
    c.phase = coordinator_phase::idle;
    c.ledger = start_chunk_ledger(start_process_chunks(1, 0, 1), nullptr, 0);
    return c.views != nullptr;
}

bool begin_run(coordinator& c, const run_parameters& run, resumed_chunks resumed, run_recorder recorder,
               bool own_worker, coordinator_time now) {
    const std::int64_t gaps = resumed.pieces >= 0 ? gaps_between(resumed.counted, resumed.gathered.ranges) : 0;
    const std::int64_t slots = gaps + 2 * std::int64_t{c.processes} + 2;
    if (slots > INT32_MAX) return false;
    c.slots.reset(new (std::nothrow) held_chunk[static_cast<std::size_t>(slots)]);
    if (c.slots == nullptr) return false;
    c.slot_count = static_cast<std::int32_t>(slots);
    c.ledger = start_chunk_ledger(start_process_chunks(1, 0, 1), c.slots.get(), c.slot_count);
    c.run = run;
    c.run.pieces = 0;
    c.resumed = std::move(resumed);
    c.recorder = recorder;
    c.own_worker = own_worker;
    c.piece_counts.reset();
    c.hits = 0;
    c.phase = coordinator_phase::joining;
    c.started = now;
    c.last_heard = now;
    for (int rank = 0; rank < c.processes; ++rank) {
        c.views[slot(rank)] = {process_state::idle, 1, now, 0};
        if (rank == 0 && !own_worker) continue;
        c.views[slot(rank)].state = process_state::joining;
        tell(c, rank, run_message{true, run});
    }
    return true;
}

void coordinator_step(coordinator& c, coordinator_time now) {
    int from = 0;
    message_frame frame;
    while (c.transport.receive(c.transport.context, from, frame)) answer(c, from, frame, now);
    if (c.phase == coordinator_phase::joining && joined(c, now)) settle(c, now);
    if (c.phase == coordinator_phase::handing && ledger_complete(c.ledger)) c.phase = coordinator_phase::over;
    if (c.phase == coordinator_phase::handing) {
        if (now - c.last_watch >= watch_period) watch(c, now);
    } else {
        for (int rank = 0; rank < c.processes; ++rank) {
            if (c.views[slot(rank)].state == process_state::asking) hand_to(c, rank, now);  // none is left
        }
    }
    if (recording(c) && c.recorder.tick != nullptr) c.recorder.tick(c.recorder.context, now);
}

void stop_run(coordinator& c) {
    if (c.phase == coordinator_phase::joining && c.resumed.pieces < 0) {
        // Nothing laid out nor recorded: whole trials, none handed.
        c.run.pieces = 0;
        c.ledger = start_chunk_ledger(start_process_chunks(unit_draws(c.run), units_of(c.run), 1), c.slots.get(),
                                      c.slot_count);
        c.recorder = {};
        c.phase = coordinator_phase::stopping;
        for (int rank = 0; rank < c.processes; ++rank) {
            if (c.views[slot(rank)].state == process_state::serving) tell(c, rank, layout_message{0});
        }
        return;
    }
    if (c.phase == coordinator_phase::joining) settle(c, c.started + c.patience);
    if (c.phase == coordinator_phase::handing) c.phase = coordinator_phase::stopping;
}

void own_worker_gone(coordinator& c) {
    c.own_worker = false;
    release_holder(c.ledger, 0);
    c.views[0].state = process_state::done;
}

bool run_over(const coordinator& c) {
    const bool ended = c.phase == coordinator_phase::over || c.phase == coordinator_phase::stopping;
    return ended && (!c.own_worker || c.views[0].state == process_state::done);
}

bool run_complete(const coordinator& c) {
    return c.phase != coordinator_phase::joining && c.phase != coordinator_phase::idle && ledger_complete(c.ledger);
}

std::int32_t run_hits(const coordinator& c) {
    if (c.run.pieces == 0) return static_cast<std::int32_t>(c.hits);
    return hits_of_pieces(c.run.n, c.run.z, c.run.trial_count, c.run.pieces, c.piece_counts.get());
}

bool others_can_count(const coordinator& c) {
    for (int rank = 1; rank < c.processes; ++rank) {
        const process_state state = c.views[slot(rank)].state;
        if (state == process_state::serving || state == process_state::asking) return true;
    }
    return false;
}

trial_range own_chunk(coordinator& c) {
    if (c.phase != coordinator_phase::handing) return {0, 0};
    return hand_chunk(c.ledger, 0, c.own_threads, 0);
}

void own_chunk_counted(coordinator& c, trial_range range, std::int64_t hits, const piece_count* counts) {
    if (!accept(c, range, hits)) return;
    if (c.run.pieces > 0) {
        std::memcpy(c.piece_counts.get() + range.first, counts, sizeof(piece_count) * static_cast<std::size_t>(range.count));
    }
    record(c, range, hits);
}

void begin_end(coordinator& c, coordinator_time now) {
    c.phase = coordinator_phase::ending;
    c.last_heard = now;
}

bool end_over(const coordinator& c, coordinator_time now, bool* lost) {
    *lost = false;
    bool all_done = true;
    for (int rank = 1; rank < c.processes; ++rank) {
        const process_state state = c.views[slot(rank)].state;
        all_done = all_done && (state == process_state::done || state == process_state::idle);
    }
    if (all_done) return true;
    *lost = now - c.last_heard > c.patience;
    return *lost;
}

void send_stop(coordinator& c, coordinator_time now) {
    c.phase = coordinator_phase::leaving;
    c.last_heard = now;
    c.unreached = false;
    for (int rank = 1; rank < c.processes; ++rank) {
        c.views[slot(rank)].state = process_state::leaving;
        if (!tell(c, rank, run_message{false, {}})) c.unreached = true;
    }
}

bool farewells_heard(const coordinator& c, coordinator_time now, bool* lost) {
    *lost = false;
    for (int rank = 1; rank < c.processes; ++rank) {
        if (c.views[slot(rank)].state == process_state::leaving) {
            *lost = now - c.last_heard > c.patience;
            return *lost;
        }
    }
    *lost = c.unreached;  // never told, it would keep MPI_Finalize waiting
    return true;
}

}  // namespace frequenza
