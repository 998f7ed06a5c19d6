// The engine on every processor. The trials of a run are independent: trial
// t draws from the generator state K * t steps after the run's first, a
// jump, so any range of trials can run on any thread, each with a draw
// stream and tables of its own, and the hits add up to exactly those of one
// thread. The threads take chunks of trials in turn from a shared counter,
// so a thread that gets quick trials (settled early) takes more of them and
// all end together. The calling thread is one of them and works in the
// caller's draw buffer; every other thread in a buffer of its own.
//
// Chunks shrink as the run nears its end: each is the trials left over
// twice the threads, and no fewer than the least chunk. So a run takes a few
// chunks a thread, each setting up its strategy's stream and tables once
// (a fresh allocation of tens of megabytes, page by page, for long draws),
// and the last chunks are short enough that the threads finish together.
//
// When threads pay: one starts for every 2^22 draws of the run (a few
// milliseconds of work, against the tens of microseconds a thread takes to
// start and the set-up of its tables), so a run of fewer than 2^23 draws
// stays on the calling thread, as fast as before. The least chunk holds
// 2^20 draws, so the threads end within a millisecond or so of each other.
//
// Memory: the threads besides the calling one use at most 1 GiB together,
// by a bound per thread (its buffer and a strategy's scratch of 16 bytes a
// draw, its tables of up to 4 MiB). A thread or a buffer that cannot be had
// means fewer threads. A chunk whose tables cannot be had (std::bad_alloc,
// or the rare hash_set_full) stops the thread that took it and is left to
// the calling thread, which runs it after the others have ended and freed
// theirs, through count_hits_with and so, if need be, in the draw buffer
// alone. Which chunk ran where never shows in the result.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "trial/engine.hpp"
#include "trial/trial_strategies.hpp"

namespace frequenza {

namespace {

constexpr std::uint64_t chunk_min_draws = std::uint64_t{1} << 20;
constexpr std::uint64_t thread_min_draws = std::uint64_t{1} << 22;
constexpr std::uint64_t extra_threads_memory = std::uint64_t{1} << 30;
constexpr std::uint64_t thread_memory_fixed = std::uint64_t{5} << 20;  // a stream and tables up to 4 MiB
constexpr std::uint64_t thread_memory_per_draw = 16;                   // the buffer, scratch and lists

struct chunk_range {
    std::int32_t first, count;  // count 0: no chunk
};

struct spread_run {
    trial_strategy strategy;
    std::uint64_t start;
    std::int32_t n, k, z;
    std::int32_t trial_count;
    std::int32_t least_chunk;  // trials
    std::int32_t threads;
    std::atomic<std::int32_t> next_trial;
    std::atomic<std::int32_t> hits;
};

// The next chunk, taken from the shared counter: the trials left over twice
// the threads, at least run.least_chunk, at most those left; none when no
// trial is left.
chunk_range take_chunk(spread_run& run) noexcept {
    std::int32_t first = run.next_trial.load(std::memory_order_relaxed);
    for (;;) {
        if (first >= run.trial_count) return {first, 0};
        const std::int32_t left = run.trial_count - first;
        const auto share = static_cast<std::int32_t>(left / (2 * std::int64_t{run.threads}));
        const std::int32_t count = std::min(left, std::max(run.least_chunk, share));
        if (run.next_trial.compare_exchange_weak(first, first + count, std::memory_order_relaxed)) {
            return {first, count};
        }
    }
}

// Runs chunks taken in turn until none is left, or one that its strategy
// cannot run (run_trial_strategy threw); returns that one, or no chunk.
chunk_range take_chunks(spread_run& run, std::int32_t* buffer) noexcept {
    for (;;) {
        const chunk_range range = take_chunk(run);
        if (range.count == 0) return range;
        try {
            const std::uint64_t start = state_after_trials(run.start, run.n, run.k, range.first);
            run.hits.fetch_add(run_trial_strategy(run.strategy, start, run.n, run.k, run.z, range.count, buffer),
                               std::memory_order_relaxed);
        } catch (const std::exception&) {  // a table it could not have, a hash set it could not fill
            return range;
        }
    }
}

// The hits of the trials of range on the calling thread, whatever memory is left.
std::int32_t run_range_surely(const spread_run& run, chunk_range range, std::int32_t* buffer) {
    std::uint64_t state = state_after_trials(run.start, run.n, run.k, range.first);
    return count_hits_with(run.strategy, state, run.n, run.k, run.z, range.count, buffer);
}

struct helper_thread {
    std::unique_ptr<std::int32_t[]> buffer;  // k + 1 slots, like the caller's
    chunk_range failed{0, 0};
    std::thread thread;
};

}  // namespace

std::int32_t count_hits(std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                        std::int32_t trial_count, std::int32_t* draw_buffer, unsigned processors) {
    const trial_strategy strategy = choose_trial_strategy(n, k, z);
    if (trial_count <= 0 || k <= 0 || processors <= 1 || strategy == trial_strategy::known_answer) {
        return count_hits_with(strategy, random_state, n, k, z, trial_count, draw_buffer);
    }
    const auto draws_a_trial = static_cast<std::uint64_t>(k);
    const std::uint64_t least_chunk = std::min<std::uint64_t>((chunk_min_draws + draws_a_trial - 1) / draws_a_trial,
                                                              static_cast<std::uint64_t>(trial_count));
    const std::uint64_t worth_threads = draws_a_trial * static_cast<std::uint64_t>(trial_count) / thread_min_draws;
    const std::uint64_t memory_threads =
        1 + extra_threads_memory / (thread_memory_fixed + thread_memory_per_draw * draws_a_trial);
    const auto threads = static_cast<unsigned>(std::min({std::uint64_t{processors}, worth_threads, memory_threads}));
    return count_hits_spread(strategy, random_state, n, k, z, trial_count, draw_buffer, threads,
                             static_cast<std::int32_t>(least_chunk));
}

std::int32_t count_hits_spread(trial_strategy strategy, std::uint64_t& random_state, std::int32_t n, std::int32_t k,
                               std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer, unsigned threads,
                               std::int32_t least_chunk) {
    if (trial_count <= 0) return 0;
    least_chunk = std::max(least_chunk, 1);
    // More threads than least chunks would find nothing to do.
    const std::int32_t most_threads = (trial_count - 1) / least_chunk + 1;
    const auto thread_count =
        static_cast<std::int32_t>(std::min<std::uint64_t>(threads, static_cast<std::uint64_t>(most_threads)));
    if (thread_count <= 1 || strategy == trial_strategy::known_answer) {
        return count_hits_with(strategy, random_state, n, k, z, trial_count, draw_buffer);
    }
    spread_run run{strategy, random_state, n, k, z, trial_count, least_chunk, thread_count, {0}, {0}};
    random_state = state_after_trials(random_state, n, k, trial_count);

    const auto helpers_wanted = static_cast<unsigned>(thread_count - 1);
    std::unique_ptr<helper_thread[]> helpers(new (std::nothrow) helper_thread[helpers_wanted]);
    unsigned started = 0;
    const auto slots = static_cast<std::size_t>(std::max(k, 0)) + 1;
    for (; helpers != nullptr && started < helpers_wanted; ++started) {
        helper_thread& helper = helpers[started];
        helper.buffer.reset(new (std::nothrow) std::int32_t[slots]);
        if (helper.buffer == nullptr) break;
        try {
            helper.thread = std::thread([&run, &helper] { helper.failed = take_chunks(run, helper.buffer.get()); });
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    const chunk_range own_failed = take_chunks(run, draw_buffer);
    for (unsigned i = 0; i < started; ++i) {
        helpers[i].thread.join();
        helpers[i].buffer.reset();
    }

    // What the threads left, now that their memory is free: the chunks whose
    // tables could not be had, and the trials no thread took.
    std::int32_t hits = run.hits.load();
    if (own_failed.count != 0) hits += run_range_surely(run, own_failed, draw_buffer);
    for (unsigned i = 0; i < started; ++i) {
        if (helpers[i].failed.count != 0) hits += run_range_surely(run, helpers[i].failed, draw_buffer);
    }
    const std::int32_t untaken = std::min(run.next_trial.load(), trial_count);
    if (untaken < trial_count) hits += run_range_surely(run, {untaken, trial_count - untaken}, draw_buffer);
    return hits;
}

}  // namespace frequenza
