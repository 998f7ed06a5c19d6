#include "cluster/cluster_run.hpp"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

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
constexpr int first_rank = 0;

constexpr std::uint64_t stop_message = 0;
constexpr std::uint64_t run_message = 1;

// Runs shorter than this stay on the first process: a hand-out to every
// process costs a few milliseconds.
constexpr std::uint64_t least_spread_draws = std::uint64_t{1} << 24;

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
};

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

// One run on a process other than the first: chunks asked for one ahead,
// counted, their hits sent back with the next request; a last message with
// the last chunk's hits says the process is done. Without a draw buffer it
// says so at once and takes nothing.
void serve_run(const machine_limits& limits, const run_parameters& run) {
    const auto threads = static_cast<std::int64_t>(limits.processors);
    send_quietly(&threads, 1, MPI_INT64_T, first_rank, threads_tag);
    const std::unique_ptr<std::int32_t[]> buffer(new (std::nothrow) std::int32_t[static_cast<std::size_t>(run.k) + 1]);
    if (buffer == nullptr) {
        send_request({0, threads, 0});
        return;
    }
    buffer[run.k] = sentinel_for(run.n);
    std::int64_t chunk[2] = {0, 0};
    send_request({0, threads, 1});
    receive_quietly(chunk, 2, MPI_INT64_T, first_rank, chunk_tag, chunk_nap);
    std::int64_t hits = 0;
    while (chunk[1] > 0) {
        const trial_range range{static_cast<std::int32_t>(chunk[0]), static_cast<std::int32_t>(chunk[1])};
        send_request({hits, threads, 1});
        MPI_Request next;
        MPI_Irecv(chunk, 2, MPI_INT64_T, first_rank, chunk_tag, MPI_COMM_WORLD, &next);
        hits = count_range(limits, run, range, buffer.get());
        wait_quietly(next, chunk_nap);
    }
    send_request({hits, threads, 0});
}

// The first process's run: its own chunks counted by a thread of its own
// (or, where none can start, after the others are done), the others'
// requests answered meanwhile.
std::int32_t spread_run(const cluster_first& first, const run_parameters& run, std::int32_t* draw_buffer) {
    const std::uint64_t words[] = {run_message,
                                   static_cast<std::uint64_t>(run.n),
                                   static_cast<std::uint64_t>(run.k),
                                   static_cast<std::uint64_t>(run.z),
                                   static_cast<std::uint64_t>(run.trial_count),
                                   run.start};
    for (int rank = 1; rank < first.processes; ++rank) send_quietly(words, 6, MPI_UINT64_T, rank, run_tag);
    std::uint64_t all_threads = first.limits.processors;
    for (int rank = 1; rank < first.processes; ++rank) {
        std::int64_t threads = 1;
        receive_quietly(&threads, 1, MPI_INT64_T, rank, threads_tag, chunk_nap);
        all_threads += static_cast<std::uint64_t>(std::max<std::int64_t>(threads, 1));
    }

    std::mutex chunks_lock;
    process_chunks chunks = start_process_chunks(run.k, run.trial_count, all_threads);
    const auto take = [&] {
        const std::lock_guard<std::mutex> hold(chunks_lock);
        return take_process_chunk(chunks, first.limits.processors);
    };
    std::int64_t own_hits = 0;
    const auto count_own_chunks = [&] {
        for (trial_range range = take(); range.count > 0; range = take()) {
            own_hits += count_range(first.limits, run, range, draw_buffer);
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
        MPI_Iprobe(MPI_ANY_SOURCE, request_tag, MPI_COMM_WORLD, &waiting, &status);
        if (waiting == 0) {
            std::this_thread::sleep_for(serving_nap);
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
        trial_range range{0, 0};
        {
            const std::lock_guard<std::mutex> hold(chunks_lock);
            range = take_process_chunk(chunks, threads);
        }
        const std::int64_t chunk[2] = {range.first, range.count};
        send_quietly(chunk, 2, MPI_INT64_T, status.MPI_SOURCE, chunk_tag);
    }
    if (own.joinable()) own.join();
    count_own_chunks();  // what is left where no thread of its own could start
    return static_cast<std::int32_t>(own_hits + others_hits);
}

std::int32_t count_on_cluster(void* context, std::uint64_t& random_state, std::int32_t n, std::int32_t k,
                              std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer) {
    const auto& first = *static_cast<const cluster_first*>(context);
    const bool pays = first.processes > 1 && trial_count > 0 && k > 0 &&
                      choose_trial_strategy(n, k, z) != trial_strategy::known_answer &&
                      static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(trial_count) >= least_spread_draws;
    if (!pays) return count_hits_within(first.limits, random_state, n, k, z, trial_count, draw_buffer);
    const run_parameters run{random_state, n, k, z, trial_count};
    random_state = state_after_trials(random_state, n, k, trial_count);
    return spread_run(first, run, draw_buffer);
}

}  // namespace

trial_runner cluster_trial_runner(cluster_first* first) { return {count_on_cluster, first}; }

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
                           static_cast<std::int32_t>(words[3]), static_cast<std::int32_t>(words[4])});
    }
}

}  // namespace frequenza
