#include "cluster/cluster_run.hpp"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "cluster/process_chunks.hpp"
#include "engine/engine.hpp"
#include "trial/trial.hpp"

namespace frequenza {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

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
// is typing).
constexpr microseconds serving_nap{500};
constexpr microseconds chunk_nap{50};
constexpr milliseconds idle_nap{10};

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

// A request: the hits of the chunk counted last, the process's threads, and
// whether it wants a chunk.
struct request_message {
    std::int64_t hits, threads, wants;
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
    const std::int64_t words[] = {request.hits, request.threads, request.wants};
    send_quietly(words, 3, MPI_INT64_T, first_rank, request_tag);
}

// The hits of the trials of range, counted on this process within limits.
std::int32_t count_range(const machine_limits& limits, const run_parameters& run, trial_range range,
                         std::int32_t* draw_buffer) {
    std::uint64_t state = state_after_trials(run.start, run.n, run.k, range.first);
    return count_hits_within(limits, state, run.n, run.k, run.z, range.count, draw_buffer);
}

// Counts the pieces of range and sends their counts to the first process:
// all at once where an array for them can be had, else one by one.
void count_and_send_pieces(const machine_limits& limits, const run_parameters& run, trial_range range) {
    const std::unique_ptr<piece_count[]> counts(new (std::nothrow) piece_count[static_cast<std::size_t>(range.count)]);
    piece_count one;
    const std::int32_t step = counts != nullptr ? range.count : 1;
    for (std::int32_t first = range.first; first < range.first + range.count; first += step) {
        piece_count* into = counts != nullptr ? counts.get() : &one;
        count_trial_pieces(run.start, run.n, run.k, run.z, run.pieces, first, step, into, limits.processors);
        const std::int64_t head[2] = {first, step};
        send_quietly(head, 2, MPI_INT64_T, first_rank, pieces_tag);
        send_quietly(into, step * piece_words, MPI_UINT64_T, first_rank, piece_counts_tag);
    }
}

// One run on a process other than the first: it tells its threads and hears
// how the run is handed out; then chunks asked for one ahead, counted, their
// hits sent back with the next request (pieces' counts go on their own); a
// last message with the last chunk's hits says the process is done. Without
// a draw buffer for whole trials it says so at once and takes nothing.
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
            send_request({0, threads, 0});
            return;
        }
        buffer[run.k] = sentinel_for(run.n);
    }
    std::int64_t chunk[2] = {0, 0};
    send_request({0, threads, 1});
    receive_quietly(chunk, 2, MPI_INT64_T, first_rank, chunk_tag, chunk_nap);
    std::int64_t hits = 0;
    while (chunk[1] > 0) {
        const trial_range range{static_cast<std::int32_t>(chunk[0]), static_cast<std::int32_t>(chunk[1])};
        send_request({hits, threads, 1});
        MPI_Request next;
        MPI_Irecv(chunk, 2, MPI_INT64_T, first_rank, chunk_tag, MPI_COMM_WORLD, &next);
        if (run.pieces == 0) {
            hits = count_range(limits, run, range, buffer.get());
        } else {
            count_and_send_pieces(limits, run, range);
        }
        wait_quietly(next, chunk_nap);
    }
    send_request({hits, threads, 0});
}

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

// The first process's run: its own chunks counted by a thread of its own
// (or, where none can start, after the others are done), the others'
// requests answered meanwhile.
std::int32_t spread_run(const cluster_first& first, const run_parameters& parameters, std::int32_t* draw_buffer) {
    const std::uint64_t words[] = {run_message,
                                   static_cast<std::uint64_t>(parameters.n),
                                   static_cast<std::uint64_t>(parameters.k),
                                   static_cast<std::uint64_t>(parameters.z),
                                   static_cast<std::uint64_t>(parameters.trial_count),
                                   parameters.start};
    for (int rank = 1; rank < first.processes; ++rank) send_quietly(words, 6, MPI_UINT64_T, rank, run_tag);
    std::uint64_t all_threads = first.limits.processors;
    for (int rank = 1; rank < first.processes; ++rank) {
        std::int64_t threads = 1;
        receive_quietly(&threads, 1, MPI_INT64_T, rank, threads_tag, chunk_nap);
        all_threads += static_cast<std::uint64_t>(std::max<std::int64_t>(threads, 1));
    }
    run_parameters run = parameters;
    run.pieces = pieces_for(run, all_threads);
    std::unique_ptr<piece_count[]> piece_counts;
    if (run.pieces > 0) {
        piece_counts.reset(new (std::nothrow) piece_count[static_cast<std::size_t>(units_of(run))]());
        if (piece_counts == nullptr) run.pieces = 0;
    }
    const std::int64_t layout = run.pieces;
    for (int rank = 1; rank < first.processes; ++rank) send_quietly(&layout, 1, MPI_INT64_T, rank, layout_tag);

    std::mutex chunks_lock;
    process_chunks chunks = start_process_chunks(unit_draws(run), units_of(run), all_threads);
    const auto take = [&](unsigned threads) {
        const std::lock_guard<std::mutex> hold(chunks_lock);
        return take_process_chunk(chunks, threads);
    };
    std::int64_t own_hits = 0;
    const auto count_own_chunks = [&] {
        const unsigned threads = first.limits.processors;
        for (trial_range range = take(threads); range.count > 0; range = take(threads)) {
            if (run.pieces == 0) {
                own_hits += count_range(first.limits, run, range, draw_buffer);
            } else {
                count_trial_pieces(run.start, run.n, run.k, run.z, run.pieces, range.first, range.count,
                                   piece_counts.get() + range.first, threads);
            }
        }
    };
    std::thread own;
    try {
        own = std::thread(count_own_chunks);
    } catch (const std::system_error&) {  // the chunks are counted below instead
    } catch (const std::bad_alloc&) {
    }

    std::int64_t others_hits = 0;
    for (int serving = first.processes - 1; serving > 0;) {
        int waiting = 0;
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
        if (waiting == 0) {
            std::this_thread::sleep_for(serving_nap);
            continue;
        }
        if (status.MPI_TAG == pieces_tag) {  // counts of pieces, into their places
            std::int64_t head[2];
            MPI_Recv(head, 2, MPI_INT64_T, status.MPI_SOURCE, pieces_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            receive_quietly(piece_counts.get() + head[0], static_cast<int>(head[1]) * piece_words, MPI_UINT64_T,
                            status.MPI_SOURCE, piece_counts_tag, chunk_nap);
            continue;
        }
        std::int64_t request[3];
        MPI_Recv(request, 3, MPI_INT64_T, status.MPI_SOURCE, request_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        others_hits += request[0];
        const auto threads = static_cast<unsigned>(std::max<std::int64_t>(request[1], 1));
        if (request[2] == 0) {
            --serving;
            continue;
        }
        const trial_range range = take(threads);
        const std::int64_t chunk[2] = {range.first, range.count};
        send_quietly(chunk, 2, MPI_INT64_T, status.MPI_SOURCE, chunk_tag);
    }
    if (own.joinable()) own.join();
    count_own_chunks();  // what is left where no thread of its own could start
    if (run.pieces == 0) return static_cast<std::int32_t>(own_hits + others_hits);
    const std::int32_t hits = hits_of_pieces(run.n, run.z, run.trial_count, run.pieces, piece_counts.get());
    if (hits >= 0) return hits;
    // A piece whose stream could not be had: the run again on this process.
    std::uint64_t state = run.start;
    return count_hits_within(first.limits, state, run.n, run.k, run.z, run.trial_count, draw_buffer);
}

std::int32_t count_on_cluster(void* context, std::uint64_t& random_state, std::int32_t n, std::int32_t k,
                              std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer) {
    const auto& first = *static_cast<const cluster_first*>(context);
    const bool pays = first.processes > 1 && trial_count > 0 && k > 0 &&
                      choose_trial_strategy(n, k, z) != trial_strategy::known_answer &&
                      static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(trial_count) >= least_spread_draws;
    if (!pays) return count_hits_within(first.limits, random_state, n, k, z, trial_count, draw_buffer);
    const run_parameters run{random_state, n, k, z, trial_count, 0};
    random_state = state_after_trials(random_state, n, k, trial_count);
    return spread_run(first, run, draw_buffer);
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

void end_cluster_runs(const cluster_first& first) {
    const std::uint64_t words[6] = {stop_message, 0, 0, 0, 0, 0};
    for (int rank = 1; rank < first.processes; ++rank) send_quietly(words, 6, MPI_UINT64_T, rank, run_tag);
}

void serve_cluster_runs(const machine_limits& limits) {
    for (;;) {
        std::uint64_t words[6];
        receive_quietly(words, 6, MPI_UINT64_T, first_rank, run_tag, idle_nap);
        if (words[0] == stop_message) return;
        serve_run(limits, {words[5], static_cast<std::int32_t>(words[1]), static_cast<std::int32_t>(words[2]),
                           static_cast<std::int32_t>(words[3]), static_cast<std::int32_t>(words[4]), 0});
    }
}

}  // namespace frequenza
