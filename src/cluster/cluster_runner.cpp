#include "cluster/cluster_runner.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "cluster/worker.hpp"
#include "console/exit_status.hpp"
#include "engine/engine.hpp"

namespace frequenza {

namespace {

// How long the first process's main thread sleeps between two looks at its
// messages; its own thread counts meanwhile.
constexpr std::chrono::microseconds serving_nap{500};

// Runs shorter than this stay on the first process: a hand-out to every
// process costs a few milliseconds.
constexpr std::uint64_t least_spread_draws = std::uint64_t{1} << 24;

bool stop_asked(const cluster_first& first) { return first.stop != nullptr && stop_was_asked(*first.stop); }

// Moves the phase from before_run to `to`; where a stop came first at the
// prompt, its handler is ending the process, and this thread waits for it.
// A stop asked for as the run starts (counting_stop_asked) is kept.
void leave_prompt(stop_request& stop, stop_phase to) {
    int found = before_run;
    if (stop.phase.compare_exchange_strong(found, to) || found == counting_stop_asked) return;
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The run's result is in: counting moved to answered; false where a stop
// was asked for as it ended.
bool answer_run(stop_request& stop) {
    int found = counting;
    return stop.phase.compare_exchange_strong(found, answered);
}

// The run on this process alone, kept in the journal where it can be.
std::int32_t count_alone(cluster_first& first, const run_parameters& run, std::int32_t* draw_buffer) {
    std::uint64_t state = run.start;
    const std::int32_t hits = count_hits_within(first.limits, state, run.n, run.k, run.z, run.trial_count, draw_buffer);
    if (first.journal != nullptr) record_whole_run(*first.journal, run, hits);
    return hits;
}

// Says that the run of `run` stopped with `counted` of its units counted,
// and what is kept of it; the status to end with.
std::int32_t stopped(const cluster_first& first, const run_parameters& run, std::int64_t counted) {
    char message[1024];
    const char* unit = run.pieces == 0 ? "trials" : "pieces of trials";
    const bool kept = first.journal != nullptr && (first.journal->writing || first.journal->reading.finished);
    const int size =
        kept ? std::snprintf(message, sizeof message,
                             "frequenza-mpi: stopped with %" PRId64 " of %" PRId32
                             " %s counted, kept in the journal %s; the same command with the same answers resumes "
                             "the run\n",
                             counted, units_of(run), unit, first.journal->name)
             : std::snprintf(message, sizeof message,
                             "frequenza-mpi: stopped with %" PRId64 " of %" PRId32 " %s counted\n", counted,
                             units_of(run), unit);
    if (size > 0)
        first.error.write(first.error.context, message, std::min(static_cast<std::size_t>(size), sizeof message - 1));
    return no_count_status(exit_run_stopped);
}

// The coordinator, made at the first run spread; null where it cannot be had.
coordinator* hand_out_of(cluster_first& first) {
    if (first.hand_out == nullptr) {
        std::unique_ptr<coordinator> c(new (std::nothrow) coordinator);
        if (c == nullptr || !start_coordinator(*c, first_end(first.transport), first.processes, first.patience,
                                               first.limits.processors)) {
            return nullptr;
        }
        first.hand_out = std::move(c);
    }
    return first.hand_out.get();
}

// Counts one chunk of process 0's share on the main thread, where no
// thread of its own could start and no other process can count; false
// where the room for a chunk of pieces cannot be had.
bool count_own_chunk_here(cluster_first& first, coordinator& c, trial_range range, std::int32_t* draw_buffer) {
    if (c.run.pieces == 0) {
        own_chunk_counted(c, range, count_trials_here(first.limits, c.run, range, draw_buffer), nullptr);
        return true;
    }
    const std::unique_ptr<piece_count[]> counts(new (std::nothrow) piece_count[static_cast<std::size_t>(range.count)]);
    if (counts == nullptr) return false;
    count_pieces_here(first.limits, c.run, range, counts.get());
    own_chunk_counted(c, range, 0, counts.get());
    return true;
}

// A run counted across the job, taken up from resumed, each chunk given to
// recorder as it is counted; on a stop, what is counted is kept and the
// stop's status returned.
std::int32_t spread_run(cluster_first& first, const run_parameters& run, resumed_chunks resumed, run_recorder recorder,
                        std::int32_t* draw_buffer) {
    coordinator* hand_out = hand_out_of(first);
    if (hand_out == nullptr) return count_alone(first, run, draw_buffer);
    coordinator& c = *hand_out;
    std::thread own;
    std::atomic<bool> own_ended{false};  // its last frames sent
    try {
        own = std::thread([&first, &own_ended, draw_buffer] {
            work_on_next_run(worker_end(first.own_box), first.limits, draw_buffer);
            own_ended = true;
        });
    } catch (const std::system_error&) {  // process 0's chunks are counted below instead
    } catch (const std::bad_alloc&) {
    }
    if (!begin_run(c, run, std::move(resumed), recorder, own.joinable(), coordinator_clock::now())) {
        if (own.joinable()) {
            send_message(first_end(first.transport), 0, run_message{false, {}});
            own.join();
        }
        return count_alone(first, run, draw_buffer);
    }
    bool alone = false;
    for (;;) {
        coordinator_step(c, coordinator_clock::now());
        if (own.joinable() && own_ended) {  // done, or given up: its share is counted here
            own.join();
            own_worker_gone(c);
        }
        if (stop_asked(first)) stop_run(c);
        if (run_over(c)) break;
        if (!own.joinable() && !others_can_count(c)) {
            const trial_range range = own_chunk(c);
            if (range.count > 0) {
                if (!count_own_chunk_here(first, c, range, draw_buffer)) {
                    alone = true;
                    stop_run(c);
                }
                continue;
            }
        }
        std::this_thread::sleep_for(serving_nap);
    }
    if (own.joinable()) own.join();
    const bool complete = run_complete(c);
    if (first.journal != nullptr) end_journaled_run(*first.journal, complete);
    if (alone) return count_alone(first, run, draw_buffer);
    if (!complete) return stopped(first, c.run, c.ledger.units_counted);
    const std::int32_t hits = run_hits(c);
    // A piece whose stream could not be had: the run again on this process.
    return hits >= 0 ? hits : count_alone(first, run, draw_buffer);
}

// A run kept in the journal: checked against it, and taken up where it
// stopped, or started in it.
std::int32_t journaled_run(cluster_first& first, const run_parameters& run, bool long_run, std::int32_t* draw_buffer) {
    journal_keeper& keeper = *first.journal;
    resumed_chunks resumed;
    if (!take_up_run(keeper, run, resumed)) return no_count_status(exit_journal_unusable);
    if (keeper.reading.finished) {
        const std::int32_t hits = finished_hits(run, resumed);
        return hits >= 0 ? hits : count_alone(first, run, draw_buffer);
    }
    if (!long_run) return count_alone(first, run, draw_buffer);
    return spread_run(first, run, std::move(resumed), recorder_of(keeper), draw_buffer);
}

std::int32_t count_on_cluster(void* context, std::uint64_t& random_state, std::int32_t n, std::int32_t k,
                              std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer) {
    auto& first = *static_cast<cluster_first*>(context);
    const bool counts_nothing =
        trial_count <= 0 || k <= 0 || choose_trial_strategy(n, k, z) == trial_strategy::known_answer;
    const bool long_run = !counts_nothing &&
                          static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(trial_count) >= least_spread_draws;
    const run_parameters run{random_state, n, k, z, trial_count, 0};
    // Here: without a journal, short runs and a job of one process; with
    // one, runs with nothing to count, which leave it as it is.
    const bool here = first.journal == nullptr ? first.processes == 1 || !long_run : counts_nothing;
    if (here && first.journal != nullptr && !journal_fits_run(*first.journal, run)) {
        if (first.stop != nullptr) end_stop_phase(*first.stop);
        return no_count_status(exit_journal_unusable);
    }
    if (here) {
        if (first.stop != nullptr) leave_prompt(*first.stop, answered);
        return count_hits_within(first.limits, random_state, n, k, z, trial_count, draw_buffer);
    }
    random_state = state_after_trials(random_state, n, k, trial_count);
    if (first.stop != nullptr) leave_prompt(*first.stop, counting);
    const std::int32_t hits = first.journal != nullptr
                                  ? journaled_run(first, run, long_run, draw_buffer)
                                  : spread_run(first, run, {-1, nullptr, {0, 0, 0}, nullptr}, {}, draw_buffer);
    if (first.stop == nullptr) return hits;
    // A stop asked for as the run ended: the result is kept, and the run stops all the same.
    if (hits >= 0 && !answer_run(*first.stop)) return stopped(first, {run.start, n, k, z, trial_count, 0}, trial_count);
    if (hits < 0) end_stop_phase(*first.stop);
    return hits;
}

// Waits until every frame sent has left, for the patience at most; false
// where some has not (its process is silent).
bool settle_sends(const cluster_transport& transport, std::chrono::milliseconds patience) {
    const coordinator_time since = coordinator_clock::now();
    while (!transport.settled(transport.context)) {
        if (coordinator_clock::now() - since > patience) return false;
        std::this_thread::sleep_for(serving_nap);
    }
    return true;
}

}  // namespace

stop_phase ask_stop(stop_request& stop) {
    int found = stop.phase.load();
    for (;;) {
        const int to = found == before_run ? stopping_before_run
                       : found == counting ? counting_stop_asked
                       : found == over     ? over_stop_asked
                                           : found;
        if (to == found || stop.phase.compare_exchange_weak(found, to)) return static_cast<stop_phase>(found);
    }
}

bool stop_was_asked(const stop_request& stop) {
    const int phase = stop.phase.load();
    return phase == counting_stop_asked || phase == over_stop_asked;
}

void end_stop_phase(stop_request& stop) {
    int found = stop.phase.load();
    for (;;) {
        const int to = found == counting_stop_asked || found == over_stop_asked ? over_stop_asked : over;
        if (found == stopping_before_run || stop.phase.compare_exchange_weak(found, to)) return;
    }
}

trial_runner cluster_trial_runner(cluster_first* first) { return {count_on_cluster, first}; }

void end_cluster_runs(cluster_first& first) {
    coordinator* hand_out = first.processes > 1 ? hand_out_of(first) : nullptr;
    if (hand_out == nullptr) {  // one process, or no room to hear the others: they are told, unheard
        const cluster_transport to_all = first_end(first.transport);
        bool told = true;  // a process not told would keep MPI_Finalize waiting
        for (int rank = 1; rank < first.processes; ++rank) {
            told = send_message(to_all, rank, run_message{false, {}}) && told;
        }
        first.lost = !told || !settle_sends(to_all, first.patience);
        return;
    }
    // Each process is answered until it is done with the last run (at once
    // where none was spread), then told the dialogue is over, and heard to
    // say farewell: MPI_Finalize would wait for one that cannot.
    coordinator& c = *hand_out;
    begin_end(c, coordinator_clock::now());
    bool lost = false;
    bool leaving = false;
    for (;;) {
        const coordinator_time now = coordinator_clock::now();
        if (!leaving && end_over(c, now, &lost) && !lost) {
            send_stop(c, now);
            leaving = true;
        }
        if (lost || (leaving && farewells_heard(c, now, &lost)) || stop_asked(first)) break;
        coordinator_step(c, now);
        std::this_thread::sleep_for(serving_nap);
    }
    // Where a process is lost, sends still pending to it are left to the job's end.
    first.lost = lost || stop_asked(first) || !settle_sends(c.transport, first.patience);
}

}  // namespace frequenza
