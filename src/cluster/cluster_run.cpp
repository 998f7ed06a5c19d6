#include "cluster/cluster_run.hpp"

#include <mpi.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "cluster/chunk_ledger.hpp"
#include "cluster/journal_resume.hpp"
#include "cluster/process_chunks.hpp"
#include "engine/engine.hpp"
#include "trial/trial.hpp"

namespace frequenza {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using watch_clock = std::chrono::steady_clock;

constexpr int run_tag = 1;
constexpr int request_tag = 2;
constexpr int chunk_tag = 3;
constexpr int threads_tag = 4;
constexpr int layout_tag = 5;
constexpr int pieces_tag = 6;
constexpr int piece_counts_tag = 7;
constexpr int first_rank = 0;

constexpr std::uint64_t stop_message = 0;
constexpr std::uint64_t run_message = 1;

// A chunk's count when none can be handed yet to a process still counting
// one: it sends that one's hits at once, and waits for the next.
constexpr std::int64_t none_now = -1;

// Runs shorter than this stay on the first process: a hand-out to every
// process costs a few milliseconds.
constexpr std::uint64_t least_spread_draws = std::uint64_t{1} << 24;

// Few long histogram trials are cut into pieces of at least 2^22 draws, at
// most 4096 a trial and 2^24 a run (so that a message of their counts stays
// within an int of words), where whole trials would leave threads idle.
constexpr std::uint64_t least_piece_draws = std::uint64_t{1} << 22;
constexpr std::int32_t most_pieces = 4096;
constexpr std::int32_t most_run_pieces = 1 << 24;
constexpr int piece_words = sizeof(piece_count) / sizeof(std::uint64_t);

// How long each side sleeps between two looks at its messages: the first
// process while it serves (its own thread counts meanwhile), another
// process while it waits for its next chunk (asked for before it counts
// the last, so the wait is seldom felt), and while no run is on (the user
// is typing); the first process's own thread while it waits for a chunk
// handed again.
constexpr microseconds serving_nap{500};
constexpr microseconds chunk_nap{50};
constexpr milliseconds idle_nap{10};
constexpr milliseconds own_nap{2};

// How often the first process looks for silent processes, and syncs the journal.
constexpr milliseconds watch_period{20};
constexpr milliseconds sync_period{1000};

// A silent process is lost past this many times what its chunks should take
// (at its speed measured last), and never before the patience.
constexpr double silence_over_expected = 4;
// A chunk is at most this part of the patience's work at the process's speed.
constexpr double chunk_over_patience = 1.0 / 8;

struct run_parameters {
    std::uint64_t start;
    std::int32_t n, k, z, trial_count;
    std::int32_t pieces;  // of a trial; 0: whole trials are handed out
};

// What a chunk hands out: trials, or pieces of trials.
std::int32_t units_of(const run_parameters& run) {
    return run.pieces == 0 ? run.trial_count : run.trial_count * run.pieces;
}

// The draws of one unit, at least 1.
std::int32_t unit_draws(const run_parameters& run) { return run.pieces == 0 ? run.k : std::max(run.k / run.pieces, 1); }

// A request: the hits, first unit and count of the chunk of whole trials
// counted last (count 0: none), the process's threads, and whether it wants
// a chunk.
struct request_message {
    std::int64_t hits, first, count, threads, wants;
};

// Completes request, testing it between naps; the status in *status.
void wait_quietly(MPI_Request& request, microseconds nap, MPI_Status* status = MPI_STATUS_IGNORE) {
    for (int done = 0;;) {
        MPI_Test(&request, &done, status);
        if (done != 0) return;
        std::this_thread::sleep_for(nap);
    }
}

void send_quietly(const void* data, int count, MPI_Datatype type, int to, int tag) {
    MPI_Request request;
    MPI_Isend(data, count, type, to, tag, MPI_COMM_WORLD, &request);
    wait_quietly(request, chunk_nap);
}

void receive_quietly(void* data, int count, MPI_Datatype type, int from, int tag, microseconds nap) {
    MPI_Request request;
    MPI_Irecv(data, count, type, from, tag, MPI_COMM_WORLD, &request);
    wait_quietly(request, nap);
}

void send_request(request_message request) {
    const std::int64_t words[] = {request.hits, request.first, request.count, request.threads, request.wants};
    send_quietly(words, 5, MPI_INT64_T, first_rank, request_tag);
}

// The hits of the trials of range, counted on this process within limits.
std::int32_t count_range(const machine_limits& limits, const run_parameters& run, trial_range range,
                         std::int32_t* draw_buffer) {
    std::uint64_t state = state_after_trials(run.start, run.n, run.k, range.first);
    return count_hits_within(limits, state, run.n, run.k, run.z, range.count, draw_buffer);
}

// ---------------------------------------------------------------------------
// Every other process.

// Counts the pieces of range and sends their counts to the first process;
// false where the array for them cannot be had.
bool count_and_send_pieces(const machine_limits& limits, const run_parameters& run, trial_range range) {
    const std::unique_ptr<piece_count[]> counts(new (std::nothrow) piece_count[static_cast<std::size_t>(range.count)]);
    if (counts == nullptr) return false;
    count_trial_pieces(run.start, run.n, run.k, run.z, run.pieces, range.first, range.count, counts.get(),
                       limits.processors);
    const std::int64_t head[2] = {range.first, range.count};
    send_quietly(head, 2, MPI_INT64_T, first_rank, pieces_tag);
    send_quietly(counts.get(), range.count * piece_words, MPI_UINT64_T, first_rank, piece_counts_tag);
    return true;
}

// One run on a process other than the first: it tells its threads and hears
// how the run is handed out; then chunks asked for one ahead, counted, their
// hits sent back with the next request (pieces' counts go on their own); a
// last message with the last chunk's hits says the process is done. Without
// a draw buffer for whole trials, or an array for a chunk's pieces, it says
// it is done at once, and the chunks it holds go to others.
void serve_run(const machine_limits& limits, run_parameters run) {
    const auto threads = static_cast<std::int64_t>(limits.processors);
    send_quietly(&threads, 1, MPI_INT64_T, first_rank, threads_tag);
    std::int64_t pieces = 0;
    receive_quietly(&pieces, 1, MPI_INT64_T, first_rank, layout_tag, chunk_nap);
    run.pieces = static_cast<std::int32_t>(pieces);
    std::unique_ptr<std::int32_t[]> buffer;
    if (run.pieces == 0) {
        buffer.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(run.k) + 1]);
        if (buffer == nullptr) {
            send_request({0, 0, 0, threads, 0});
            return;
        }
        buffer[run.k] = sentinel_for(run.n);
    }
    std::int64_t chunk[2] = {0, 0};
    send_request({0, 0, 0, threads, 1});
    receive_quietly(chunk, 2, MPI_INT64_T, first_rank, chunk_tag, chunk_nap);
    request_message last{0, 0, 0, threads, 0};
    while (chunk[1] != 0) {
        if (chunk[1] == none_now) {  // the last chunk's hits, and a wait for the next
            send_request({last.hits, last.first, last.count, threads, 1});
            last = {0, 0, 0, threads, 0};
            receive_quietly(chunk, 2, MPI_INT64_T, first_rank, chunk_tag, chunk_nap);
            continue;
        }
        const trial_range range{static_cast<std::int32_t>(chunk[0]), static_cast<std::int32_t>(chunk[1])};
        send_request({last.hits, last.first, last.count, threads, 1});
        MPI_Request next;
        MPI_Irecv(chunk, 2, MPI_INT64_T, first_rank, chunk_tag, MPI_COMM_WORLD, &next);
        last = {0, range.first, 0, threads, 0};
        if (run.pieces == 0) {
            last.hits = count_range(limits, run, range, buffer.get());
            last.count = range.count;
        } else if (!count_and_send_pieces(limits, run, range)) {
            wait_quietly(next, chunk_nap);
            break;
        }
        wait_quietly(next, chunk_nap);
    }
    send_request(last);
}

// ---------------------------------------------------------------------------
// The first process.

// How many pieces a trial of run is cut into across a job of all_threads
// threads: none where whole trials keep every thread busy.
std::int32_t pieces_for(const run_parameters& run, std::uint64_t all_threads) {
    const bool few_trials = static_cast<std::uint64_t>(run.trial_count) < 2 * all_threads;
    const std::uint64_t most = static_cast<std::uint64_t>(run.k) / least_piece_draws;
    if (!histogram_pieces_pay(run.n, run.k, run.z) || !few_trials || most < 2 ||
        run.trial_count > most_run_pieces / 2) {
        return 0;
    }
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>({most, static_cast<std::uint64_t>(most_pieces),
                                 static_cast<std::uint64_t>(most_run_pieces / run.trial_count)}));
}

enum class process_state : unsigned char {
    joining,  // sent the run, its threads not heard yet
    serving,  // counting, or about to ask
    asking,   // asked for a chunk that is not handed yet
    done,     // said it wants no more
    silent,   // held chunks far past their time: they were handed again
};

// What the first process knows of another process.
struct process_view {
    process_state state;
    unsigned threads;
    watch_clock::time_point last_heard;
    double draws_per_second;  // measured last; 0: not yet
    std::int64_t outgoing[6];
    MPI_Request sending;
};

}  // namespace

struct cluster_watch {
    std::unique_ptr<process_view[]> views;        // by rank; the first process's unused
    std::unique_ptr<piece_count[]> piece_counts;  // a run in pieces': late copies land here until the end
};

namespace {

// Sends count words to rank, kept in its view until they are sent; waits
// for its previous message first (sent, since the process answered it).
void post(process_view& view, int rank, int tag, const std::int64_t* words, int count) {
    if (view.sending != MPI_REQUEST_NULL) wait_quietly(view.sending, chunk_nap);
    std::copy(words, words + count, view.outgoing);
    MPI_Isend(view.outgoing, count, MPI_INT64_T, rank, tag, MPI_COMM_WORLD, &view.sending);
}

// The first process's side of one run, shared by its main thread, which
// serves the others, and its own counting thread.
struct first_run {
    cluster_first& first;
    run_parameters run;
    process_view* views;
    piece_count* piece_counts;
    std::int32_t* draw_buffer;
    std::mutex lock;  // guards the rest
    chunk_ledger ledger;
    std::int64_t hits;  // of the chunks of whole trials counted, the journal's among them
    bool journaling;    // counted chunks are written to the journal
    bool unsynced;
    watch_clock::time_point last_sync;
    bool stopping;
};

// Writes message to the error stream.
void tell(const cluster_first& first, const char* message) {
    first.error.write(first.error.context, message, std::strlen(message));
}

void journal_failed(first_run& r) {
    char message[512];
    std::snprintf(message, sizeof message,
                  "frequenza-mpi: the journal %s cannot be written; the run goes on without it\n",
                  r.first.journal_name);
    tell(r.first, message);
    r.journaling = false;
}

// Syncs the journal where records wait and a period has passed (or always,
// when forced). Holding r.lock.
void sync_journal(first_run& r, bool forced) {
    if (!r.journaling || !r.unsynced) return;
    const auto now = watch_clock::now();
    if (!forced && now - r.last_sync < sync_period) return;
    if (!r.first.journal->sync(r.first.journal->context)) journal_failed(r);
    r.unsynced = false;
    r.last_sync = now;
}

// Counts range back in with its hits (whole trials) or its counts in
// r.piece_counts, and writes it to the journal; false for a late copy.
// Holding r.lock.
bool count_back(first_run& r, trial_range range, std::int64_t hits) {
    if (!count_chunk(r.ledger, range)) return false;
    if (r.run.pieces == 0) r.hits += hits;
    if (!r.journaling) return true;
    const journal_file& journal = *r.first.journal;
    bool written = true;
    if (r.run.pieces == 0) {
        written = append_journal_record(journal, trials_record(range, hits));
    } else {
        for (std::int32_t unit = range.first; written && unit < range.first + range.count; ++unit) {
            written = append_journal_record(journal, piece_record(unit, r.piece_counts[unit]));
        }
    }
    if (!written) {
        journal_failed(r);
        return true;
    }
    r.unsynced = true;
    sync_journal(r, false);
    return true;
}

// The most units a chunk for a process of this speed (draws a second; 0:
// not known) takes: what it counts in an eighth of the patience.
std::int32_t most_units(const first_run& r, double draws_per_second) {
    if (draws_per_second <= 0) return 0;
    const double seconds = std::chrono::duration<double>(r.first.patience).count() * chunk_over_patience;
    const double units = draws_per_second * seconds / unit_draws(r.run);
    return units >= INT32_MAX ? INT32_MAX : std::max(static_cast<std::int32_t>(units), 1);
}

// Counts one chunk of range on this process.
void count_here(first_run& r, trial_range range, std::int64_t& hits) {
    if (r.run.pieces == 0) {
        hits = count_range(r.first.limits, r.run, range, r.draw_buffer);
    } else {
        count_trial_pieces(r.run.start, r.run.n, r.run.k, r.run.z, r.run.pieces, range.first, range.count,
                           r.piece_counts + range.first, r.first.limits.processors);
    }
}

// The first process's own share, on a thread of its own: chunks taken as it
// is ready, and those handed again when others go silent, until every unit
// is counted or the run stops.
void count_own_chunks(first_run& r) {
    const unsigned threads = r.first.limits.processors;
    double draws_per_second = 0;
    for (;;) {
        trial_range range;
        {
            const std::lock_guard<std::mutex> hold(r.lock);
            if (r.stopping || ledger_complete(r.ledger)) return;
            range = hand_chunk(r.ledger, first_rank, threads, most_units(r, draws_per_second));
        }
        if (range.count == 0) {
            std::this_thread::sleep_for(own_nap);
            continue;
        }
        const auto started = watch_clock::now();
        std::int64_t hits = 0;
        count_here(r, range, hits);
        const double seconds = std::chrono::duration<double>(watch_clock::now() - started).count();
        if (seconds > 0) draws_per_second = static_cast<double>(range.count) * unit_draws(r.run) / seconds;
        const std::lock_guard<std::mutex> hold(r.lock);
        count_back(r, range, hits);
    }
}

// Hands process rank the next chunk. Where none can be handed now, a
// process still counting one is told so, to send its hits at once; one
// that holds none is left asking until a chunk is handed again, or the run
// is over.
void hand_to(first_run& r, int rank) {
    process_view& view = r.views[rank];
    trial_range range;
    std::int64_t held = 0;
    {
        const std::lock_guard<std::mutex> hold(r.lock);
        range = hand_chunk(r.ledger, rank, view.threads, most_units(r, view.draws_per_second));
        held = held_units(r.ledger, rank);
    }
    if (range.count == 0 && held == 0) {
        view.state = process_state::asking;
        return;
    }
    const std::int64_t chunk[2] = {range.first, range.count > 0 ? range.count : none_now};
    post(view, rank, chunk_tag, chunk, 2);
    view.state = process_state::serving;
}

// A process heard from now: alive again if it was silent; its speed from a
// chunk of `units` units counted since it was heard last.
void heard_from(first_run& r, process_view& view, std::int64_t units) {
    const auto now = watch_clock::now();
    const double seconds = std::chrono::duration<double>(now - view.last_heard).count();
    if (units > 0 && seconds > 0) view.draws_per_second = static_cast<double>(units) * unit_draws(r.run) / seconds;
    view.last_heard = now;
    if (view.state == process_state::silent) view.state = process_state::serving;
}

// How long process rank may stay quiet with the chunks it holds.
watch_clock::duration allowance(first_run& r, int rank) {
    const process_view& view = r.views[rank];
    std::int64_t held = 0;
    {
        const std::lock_guard<std::mutex> hold(r.lock);
        held = held_units(r.ledger, rank);
    }
    watch_clock::duration allowed = r.first.patience;
    if (held > 0 && view.draws_per_second > 0) {
        const double expected = static_cast<double>(held) * unit_draws(r.run) / view.draws_per_second;
        allowed = std::max(allowed, std::chrono::duration_cast<watch_clock::duration>(
                                        std::chrono::duration<double>(silence_over_expected * expected)));
    }
    return held > 0 ? allowed : watch_clock::duration::max();
}

// Processes quiet past their allowance lose their chunks to the others;
// chunks waiting go to processes asking.
void watch_processes(first_run& r) {
    const auto now = watch_clock::now();
    for (int rank = 1; rank < r.first.processes; ++rank) {
        process_view& view = r.views[rank];
        if (view.state != process_state::serving) continue;  // one asking holds no chunk
        const watch_clock::duration allowed = allowance(r, rank);
        if (allowed != watch_clock::duration::max() && now - view.last_heard > allowed) {
            {
                const std::lock_guard<std::mutex> hold(r.lock);
                release_holder(r.ledger, rank);
            }
            view.state = process_state::silent;
        }
    }
    for (int rank = 1; rank < r.first.processes; ++rank) {
        if (r.views[rank].state == process_state::asking) hand_to(r, rank);
    }
    const std::lock_guard<std::mutex> hold(r.lock);
    sync_journal(r, false);
}

// Receives the pieces' counts process rank sends into counts (the run's, by
// unit); their first unit and count.
trial_range receive_pieces(int rank, piece_count* counts) {
    std::int64_t head[2];
    MPI_Recv(head, 2, MPI_INT64_T, rank, pieces_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    receive_quietly(counts + head[0], static_cast<int>(head[1]) * piece_words, MPI_UINT64_T, rank, piece_counts_tag,
                    chunk_nap);
    return {static_cast<std::int32_t>(head[0]), static_cast<std::int32_t>(head[1])};
}

// Answers the message that waits from status's source.
void serve_message(first_run& r, const MPI_Status& status) {
    const int rank = status.MPI_SOURCE;
    process_view& view = r.views[rank];
    if (status.MPI_TAG == threads_tag) {  // late to join: the run's layout, then its requests
        std::int64_t threads = 1;
        MPI_Recv(&threads, 1, MPI_INT64_T, rank, threads_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        view.threads = static_cast<unsigned>(std::max<std::int64_t>(threads, 1));
        const std::int64_t layout = r.run.pieces;
        post(view, rank, layout_tag, &layout, 1);
        view.state = process_state::serving;
        heard_from(r, view, 0);
        return;
    }
    if (status.MPI_TAG == pieces_tag) {
        // A late copy's counts are the same numbers as the first's, so they
        // may land in place; the ledger drops it.
        const trial_range range = receive_pieces(rank, r.piece_counts);
        heard_from(r, view, range.count);
        const std::lock_guard<std::mutex> hold(r.lock);
        count_back(r, range, 0);
        return;
    }
    std::int64_t request[5];
    MPI_Recv(request, 5, MPI_INT64_T, rank, request_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    heard_from(r, view, request[2]);
    view.threads = static_cast<unsigned>(std::max<std::int64_t>(request[3], 1));
    if (request[2] > 0) {
        const std::lock_guard<std::mutex> hold(r.lock);
        count_back(r, {static_cast<std::int32_t>(request[1]), static_cast<std::int32_t>(request[2])}, request[0]);
    }
    if (request[4] == 0) {
        view.state = process_state::done;
        const std::lock_guard<std::mutex> hold(r.lock);
        release_holder(r.ledger, rank);
        return;
    }
    hand_to(r, rank);
}

// Whether a process other than the first can still take a chunk.
bool others_can_count(const first_run& r) {
    for (int rank = 1; rank < r.first.processes; ++rank) {
        const process_state state = r.views[rank].state;
        if (state == process_state::serving || state == process_state::asking) return true;
    }
    return false;
}

bool stop_requested(const cluster_first& first) { return first.stop != nullptr && first.stop->load(); }

// Sends the run to every other process and hears their threads, for at
// most the patience; those not heard by then join when they speak. The
// threads of the job.
std::uint64_t start_others(first_run& r) {
    const std::int64_t words[] = {static_cast<std::int64_t>(run_message), r.run.n, r.run.k, r.run.z, r.run.trial_count,
                                  static_cast<std::int64_t>(r.run.start)};
    const auto started = watch_clock::now();
    for (int rank = 1; rank < r.first.processes; ++rank) {
        r.views[rank] = {process_state::joining, 1, started, 0, {}, MPI_REQUEST_NULL};
        post(r.views[rank], rank, run_tag, words, 6);
    }
    std::uint64_t all_threads = r.first.limits.processors;
    for (int joining = r.first.processes - 1; joining > 0;) {
        if (watch_clock::now() - started > r.first.patience || stop_requested(r.first)) break;
        int waiting = 0;
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, threads_tag, MPI_COMM_WORLD, &waiting, &status);
        if (waiting == 0) {
            std::this_thread::sleep_for(serving_nap);
            continue;
        }
        std::int64_t threads = 1;
        MPI_Recv(&threads, 1, MPI_INT64_T, status.MPI_SOURCE, threads_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        process_view& view = r.views[status.MPI_SOURCE];
        view.threads = static_cast<unsigned>(std::max<std::int64_t>(threads, 1));
        view.state = process_state::serving;
        view.last_heard = watch_clock::now();
        all_threads += view.threads;
        --joining;
    }
    return all_threads;
}

// The first process's run: its own chunks counted by a thread of its own
// (or by its main thread where none can start and no other process can
// count), the others' messages answered meanwhile, until every unit is
// counted or a stop is asked for. Whether every unit was counted.
bool serve_run_to_end(first_run& r) {
    std::thread own;
    try {
        own = std::thread(count_own_chunks, std::ref(r));
    } catch (const std::system_error&) {  // the chunks are counted below instead
    } catch (const std::bad_alloc&) {
    }
    auto last_watch = watch_clock::now();
    for (;;) {
        {
            const std::lock_guard<std::mutex> hold(r.lock);
            if (ledger_complete(r.ledger)) break;
        }
        if (stop_requested(r.first)) break;
        if (watch_clock::now() - last_watch > watch_period) {
            watch_processes(r);
            last_watch = watch_clock::now();
        }
        int waiting = 0;
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
        if (waiting != 0) {
            serve_message(r, status);
            continue;
        }
        if (!own.joinable() && !others_can_count(r)) {
            trial_range range;
            {
                const std::lock_guard<std::mutex> hold(r.lock);
                range = hand_chunk(r.ledger, first_rank, r.first.limits.processors, 0);
            }
            std::int64_t hits = 0;
            if (range.count > 0) {
                count_here(r, range, hits);
                const std::lock_guard<std::mutex> hold(r.lock);
                count_back(r, range, hits);
                continue;
            }
        }
        std::this_thread::sleep_for(serving_nap);
    }
    {
        const std::lock_guard<std::mutex> hold(r.lock);
        r.stopping = true;
    }
    if (own.joinable()) own.join();  // a stop waits for the chunk it counts, to keep it
    const std::lock_guard<std::mutex> hold(r.lock);
    sync_journal(r, true);
    return ledger_complete(r.ledger);
}

// Says that the run stopped, with what is kept of it.
std::int32_t stopped(first_run& r) {
    char message[512];
    const char* unit = r.run.pieces == 0 ? "trials" : "pieces of trials";
    if (r.first.journal != nullptr && r.journaling) {
        std::snprintf(message, sizeof message,
                      "frequenza-mpi: stopped with %" PRId64 " of %" PRId32
                      " %s counted, kept in the journal %s; the same command with the same answers resumes the "
                      "run\n",
                      r.ledger.units_counted, units_of(r.run), unit, r.first.journal_name);
    } else {
        std::snprintf(message, sizeof message, "frequenza-mpi: stopped with %" PRId64 " of %" PRId32 " %s counted\n",
                      r.ledger.units_counted, units_of(r.run), unit);
    }
    tell(r.first, message);
    return no_count_status(exit_run_stopped);
}

// Tells the journal's problem, the journal left as it is.
std::int32_t journal_unusable(const cluster_first& first, const char* what) {
    tell_journal_refused(first.error, first.journal_name, what, "");
    return no_count_status(exit_journal_unusable);
}

// Takes the journal's counted chunks into r (its ledger, hits, piece
// counts), with slots for the gaps and `spare` more. False where the room
// for them cannot be had: the run is then counted afresh, and nothing more
// is written to the journal but its end. problem: where the journal is bad.
bool resume_from(first_run& r, std::int64_t records, std::int32_t spare, std::unique_ptr<held_chunk[]>& slots,
                 journal_problem& problem) {
    problem = journal_problem::none;
    const std::unique_ptr<trial_range[]> counted(new (std::nothrow) trial_range[static_cast<std::size_t>(records) + 1]);
    if (counted == nullptr) return false;
    counted_units gathered{};
    problem = gather_counted(*r.first.journal, units_of(r.run), r.run.pieces == 0 ? nullptr : r.piece_counts,
                             counted.get(), records + 1, gathered);
    if (problem != journal_problem::none) return false;
    const std::int64_t capacity = gaps_between(counted.get(), gathered.ranges) + spare;
    slots.reset(new (std::nothrow) held_chunk[static_cast<std::size_t>(capacity)]);
    if (slots == nullptr) return false;
    r.ledger.slots = slots.get();
    r.ledger.capacity = static_cast<std::int32_t>(capacity);
    if (!resume_ledger(r.ledger, counted.get(), gathered)) return false;
    r.hits = gathered.hits;
    return true;
}

// A run counted across the job, from its journal where there is one.
std::int32_t spread_run(cluster_first& first, const run_parameters& parameters, std::int32_t* draw_buffer,
                        const journal_reading* reading) {
    if (first.watch == nullptr) {
        first.watch = new (std::nothrow) cluster_watch;
        if (first.watch != nullptr) {
            first.watch->views.reset(new (std::nothrow) process_view[static_cast<std::size_t>(first.processes)]);
        }
        if (first.watch == nullptr || first.watch->views == nullptr) {  // the run on this process alone
            delete first.watch;
            first.watch = nullptr;
            std::uint64_t state = parameters.start;
            return count_hits_within(first.limits, state, parameters.n, parameters.k, parameters.z,
                                     parameters.trial_count, draw_buffer);
        }
    }
    cluster_watch& watch = *first.watch;
    first_run r{first, parameters, watch.views.get(),  nullptr, draw_buffer, {}, {}, 0,
                false, false,      watch_clock::now(), false};
    const std::uint64_t all_threads = start_others(r);
    r.run.pieces = reading != nullptr && reading->pieces >= 0 ? reading->pieces : pieces_for(r.run, all_threads);
    if (r.run.pieces > 0) {
        watch.piece_counts.reset(new (std::nothrow) piece_count[static_cast<std::size_t>(units_of(r.run))]());
        if (watch.piece_counts == nullptr) r.run.pieces = 0;
        r.piece_counts = watch.piece_counts.get();
    }
    const bool layout_kept = reading == nullptr || reading->pieces < 0 || reading->pieces == r.run.pieces;
    r.journaling = reading != nullptr && layout_kept;
    for (int rank = 1; rank < first.processes; ++rank) {
        if (r.views[rank].state != process_state::serving) continue;
        const std::int64_t layout = r.run.pieces;
        post(r.views[rank], rank, layout_tag, &layout, 1);
    }

    const std::int32_t spare = 2 * first.processes + 2;
    std::unique_ptr<held_chunk[]> slots;
    r.ledger = start_chunk_ledger(start_process_chunks(unit_draws(r.run), units_of(r.run), all_threads), nullptr, 0);
    bool resumed = false;
    if (r.journaling && reading->pieces >= 0) {
        journal_problem problem = journal_problem::none;
        resumed = resume_from(r, reading->records, spare, slots, problem);
        if (problem != journal_problem::none) return journal_unusable(first, journal_problem_text(problem));
        if (!resumed) {  // counted afresh
            r.journaling = false;
            r.hits = 0;
            if (r.piece_counts != nullptr) std::fill(r.piece_counts, r.piece_counts + units_of(r.run), piece_count{});
        }
    }
    if (!resumed) {
        slots.reset(new (std::nothrow) held_chunk[static_cast<std::size_t>(spare)]);
        if (slots == nullptr) {  // no room for a book: this process alone
            std::uint64_t state = r.run.start;
            return count_hits_within(first.limits, state, r.run.n, r.run.k, r.run.z, r.run.trial_count, draw_buffer);
        }
        r.ledger = start_chunk_ledger(r.ledger.fresh, slots.get(), spare);
    }
    if (r.journaling && reading->pieces < 0) {
        if (!append_journal_record(*first.journal, layout_record(r.run.pieces)) ||
            !first.journal->sync(first.journal->context)) {
            journal_failed(r);
        }
    }

    if (!serve_run_to_end(r)) return stopped(r);
    if (r.run.pieces == 0) return static_cast<std::int32_t>(r.hits);
    const std::int32_t hits = hits_of_pieces(r.run.n, r.run.z, r.run.trial_count, r.run.pieces, r.piece_counts);
    if (hits >= 0) return hits;
    // A piece whose stream could not be had: the run again on this process.
    std::uint64_t state = r.run.start;
    return count_hits_within(first.limits, state, r.run.n, r.run.k, r.run.z, r.run.trial_count, draw_buffer);
}

// Appends the run's end to the journal, synced.
void journal_finished(cluster_first& first) {
    if (!append_journal_record(*first.journal, finished_record()) || !first.journal->sync(first.journal->context)) {
        char message[512];
        std::snprintf(message, sizeof message, "frequenza-mpi: the journal %s cannot be written\n", first.journal_name);
        tell(first, message);
    }
}

// The journal's sum of the hits of a finished run, or -1 where it holds none
// it can give (pieces, or no room): the run is then counted again.
std::int32_t finished_hits(const cluster_first& first, const journal_reading& reading) {
    if (reading.pieces != 0) return -1;
    const std::unique_ptr<trial_range[]> counted(new (std::nothrow)
                                                     trial_range[static_cast<std::size_t>(reading.records) + 1]);
    if (counted == nullptr) return -1;
    counted_units gathered{};
    if (gather_counted(*first.journal, std::max(reading.started.trial_count, 0), nullptr, counted.get(),
                       reading.records + 1, gathered) != journal_problem::none ||
        gathered.units != std::max(reading.started.trial_count, 0)) {
        return -1;
    }
    return static_cast<std::int32_t>(gathered.hits);
}

// A run kept in the journal: checked against it and taken up where it was
// stopped, or started in it.
std::int32_t journaled_run(cluster_first& first, const run_parameters& run, bool long_run, std::int32_t* draw_buffer) {
    const journal_file& journal = *first.journal;
    journal_reading reading = first.reading;
    const journal_run wanted{clock_second_of(run.start), run.start, run.n, run.k, run.z, run.trial_count};
    if (reading.has_run) {
        const journal_run& had = reading.started;
        if (had.state != wanted.state || had.n != wanted.n || had.k != wanted.k || had.z != wanted.z ||
            had.trial_count != wanted.trial_count) {
            char what[256];
            std::snprintf(what, sizeof what,
                          "is for another run (%" PRId32 " trials of N %" PRId32 ", K %" PRId32 ", Z %" PRId32
                          ", clock %" PRId64 ")",
                          had.trial_count, had.n, had.k, had.z, had.second);
            return journal_unusable(first, what);
        }
    }
    if (reading.bytes > reading.whole_bytes && !journal.cut(journal.context, reading.whole_bytes)) {
        return journal_unusable(first, "cannot be cut to its last whole record");
    }
    if (!reading.has_run) {
        if (!append_journal_record(journal, run_record(wanted)) || !journal.sync(journal.context)) {
            return journal_unusable(first, "cannot be written");
        }
        reading.has_run = true;
        reading.started = wanted;
    }
    std::int32_t hits = reading.finished ? finished_hits(first, reading) : -1;
    if (hits >= 0) return hits;
    if (long_run) {
        hits = spread_run(first, run, draw_buffer, &reading);
        if (hits < 0) return hits;
    } else {
        // Short runs and known answers: one chunk, counted here.
        std::uint64_t state = run.start;
        hits = count_hits_within(first.limits, state, run.n, run.k, run.z, run.trial_count, draw_buffer);
        if (!reading.finished && run.trial_count > 0 && reading.pieces < 0) {
            append_journal_record(journal, layout_record(0));
            append_journal_record(journal, trials_record({0, run.trial_count}, hits));
        }
    }
    if (!reading.finished) journal_finished(first);
    return hits;
}

std::int32_t count_on_cluster(void* context, std::uint64_t& random_state, std::int32_t n, std::int32_t k,
                              std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer) {
    auto& first = *static_cast<cluster_first*>(context);
    const bool long_run = trial_count > 0 && k > 0 && choose_trial_strategy(n, k, z) != trial_strategy::known_answer &&
                          static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(trial_count) >= least_spread_draws;
    const run_parameters run{random_state, n, k, z, trial_count, 0};
    if (first.journal != nullptr) {
        random_state = state_after_trials(random_state, n, k, trial_count);
        return journaled_run(first, run, long_run, draw_buffer);
    }
    if (first.processes == 1 || !long_run) {
        return count_hits_within(first.limits, random_state, n, k, z, trial_count, draw_buffer);
    }
    random_state = state_after_trials(random_state, n, k, trial_count);
    return spread_run(first, run, draw_buffer, nullptr);
}

// The other processes after the last run: each answered until it is done
// with its last chunk (those asking get no more), or quiet past the
// patience with none to count; true where every one is done.
bool wait_for_others(cluster_first& first) {
    process_view* views = first.watch->views.get();
    auto quiet_since = watch_clock::now();
    for (;;) {
        bool all_done = true;
        for (int rank = 1; rank < first.processes; ++rank)
            all_done = all_done && views[rank].state == process_state::done;
        if (all_done) return true;
        if (stop_requested(first) || watch_clock::now() - quiet_since > first.patience) return false;
        int waiting = 0;
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
        for (int rank = 1; rank < first.processes; ++rank) {
            if (views[rank].state != process_state::asking) continue;
            const std::int64_t none[2] = {0, 0};
            post(views[rank], rank, chunk_tag, none, 2);
            views[rank].state = process_state::serving;
        }
        if (waiting == 0) {
            std::this_thread::sleep_for(serving_nap);
            continue;
        }
        quiet_since = watch_clock::now();
        const int rank = status.MPI_SOURCE;
        if (status.MPI_TAG == pieces_tag) {  // a late copy, dropped
            receive_pieces(rank, first.watch->piece_counts.get());
        } else if (status.MPI_TAG == threads_tag) {  // too late to join: nothing to do
            std::int64_t threads = 0;
            MPI_Recv(&threads, 1, MPI_INT64_T, rank, threads_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            const std::int64_t layout = 0;
            post(views[rank], rank, layout_tag, &layout, 1);
            views[rank].state = process_state::serving;
        } else {
            std::int64_t request[5];
            MPI_Recv(request, 5, MPI_INT64_T, rank, request_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            views[rank].state = request[4] == 0 ? process_state::done : process_state::asking;
        }
    }
}

}  // namespace

trial_runner cluster_trial_runner(cluster_first* first) { return {count_on_cluster, first}; }

std::string check_process_binding(const processor_view& own) {
    MPI_Comm host;
    int processes_on_host = 1;
    if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host) == MPI_SUCCESS) {
        MPI_Comm_size(host, &processes_on_host);
        MPI_Comm_free(&host);
    }
    const process_binding binding = binding_of(own, static_cast<unsigned>(processes_on_host));
    const unsigned words[2] = {binding.affinity, binding.given};
    int rank = 0;
    int processes = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    std::vector<process_binding> bindings(rank == first_rank ? static_cast<std::size_t>(processes) : 0);
    std::vector<unsigned> gathered(2 * bindings.size());
    MPI_Gather(words, 2, MPI_UNSIGNED, gathered.data(), 2, MPI_UNSIGNED, first_rank, MPI_COMM_WORLD);
    for (std::size_t process = 0; process < bindings.size(); ++process) {
        bindings[process] = {gathered[2 * process], gathered[2 * process + 1]};
    }
    return binding_warning(bindings.data(), static_cast<int>(bindings.size()));
}

void end_cluster_runs(cluster_first& first) {
    const std::int64_t words[6] = {static_cast<std::int64_t>(stop_message), 0, 0, 0, 0, 0};
    if (first.watch == nullptr) {  // no run was spread: every process waits for the next
        for (int rank = 1; rank < first.processes; ++rank) send_quietly(words, 6, MPI_INT64_T, rank, run_tag);
        return;
    }
    first.lost = !wait_for_others(first);
    process_view* views = first.watch->views.get();
    if (!first.lost) {
        for (int rank = 1; rank < first.processes; ++rank) post(views[rank], rank, run_tag, words, 6);
        for (int rank = 1; rank < first.processes; ++rank) wait_quietly(views[rank].sending, chunk_nap);
    }
    // Sends still pending to a silent process are left to the job's end.
    if (!first.lost) {
        delete first.watch;
        first.watch = nullptr;
    }
}

void serve_cluster_runs(const machine_limits& limits) {
    for (;;) {
        std::int64_t words[6];
        receive_quietly(words, 6, MPI_INT64_T, first_rank, run_tag, idle_nap);
        if (words[0] == static_cast<std::int64_t>(stop_message)) return;
        serve_run(limits, {static_cast<std::uint64_t>(words[5]), static_cast<std::int32_t>(words[1]),
                           static_cast<std::int32_t>(words[2]), static_cast<std::int32_t>(words[3]),
                           static_cast<std::int32_t>(words[4]), 0});
    }
}

}  // namespace frequenza
