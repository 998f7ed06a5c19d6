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
// Memory: count_hits is given a room, the bytes the engine may take besides
// the draw buffer (main reads it from the container's limit and the memory
// the system has available), and keeps to it by a bound a thread: a stream
// and tables of up to 4 MiB, 12 bytes a draw more for the strategies that
// list a trial's draws (seen, hash_set, radix, bucket), and for each thread besides
// the calling one its own buffer; those threads take at most 1 GiB together.
// A room too small for the calling thread's bound runs the trials in the
// draw buffer alone. A thread or a buffer that cannot be had means fewer
// threads. A chunk whose tables cannot be had (std::bad_alloc, or the rare
// hash_set_full) stops the thread that took it and is left to the calling
// thread, which runs it after the others have ended and freed theirs,
// through count_hits_with and so, if need be, in the draw buffer alone.
// Which chunk ran where never shows in the result.
//
// Few long trials: where the trials are fewer than twice the threads, whole
// trials would leave threads idle at the end (3 trials on 2 threads take as
// long as 4), and where they are too long for every thread to have a draw
// buffer of its own (the memory bound below), threads would not start.
// Where the counts of a trial's parts add, as histogram's do, each trial is
// cut instead into as many pieces of draws as threads, a piece at least
// 2^22 draws, each started by a jump and counted apart (histogram_piece); a
// trial's pieces summed decide it. The pieces are taken in turn like chunks.
// They pay also where another strategy is chosen but histogram counts about
// as fast (histogram_pieces_pay).
// A piece that cannot be counted (its stream cannot be had) makes the
// calling thread run the whole run again the plain way.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "engine/dispatch.hpp"
#include "engine/engine.hpp"
#include "engine/strategy_race.hpp"
#include "strategies/trial_strategies.hpp"
#include "trial/random.hpp"

namespace frequenza {

namespace {

constexpr std::uint64_t chunk_min_draws = std::uint64_t{1} << 20;
constexpr std::uint64_t thread_min_draws = std::uint64_t{1} << 22;
constexpr std::uint64_t piece_min_draws = std::uint64_t{1} << 22;
constexpr std::uint64_t extra_threads_memory = std::uint64_t{1} << 30;
constexpr std::uint64_t thread_memory_fixed = std::uint64_t{5} << 20;  // a stream and tables up to 4 MiB
constexpr std::uint64_t scratch_memory_per_draw = 12;           // lists and scratch of seen, hash_set, radix, bucket
constexpr std::uint64_t piece_memory = std::uint64_t{1} << 20;  // a piece's stream, its thread's stack

struct chunk_range {
    std::int32_t first, count;  // count 0: no chunk
};

struct spread_run {
    std::atomic<trial_strategy> strategy;  // the rules' pick, then each race's winner
    std::uint64_t start;
    std::int32_t n, k, z;
    std::int32_t trial_count;
    std::int32_t least_chunk;  // trials
    std::int32_t threads;
    std::atomic<std::int32_t> next_trial;
    std::atomic<std::int32_t> hits;
    std::atomic<bool> settling;  // the first race runs: chunks of the least size, not to hold the pick long
};

// The next chunk, taken from the shared counter: the trials left over twice
// the threads (only the least chunk while the first race runs), at least
// run.least_chunk, at most `most` and those left; none when no trial is left.
chunk_range take_chunk(spread_run& run, std::int32_t most = INT32_MAX) noexcept {
    std::int32_t first = run.next_trial.load(std::memory_order_relaxed);
    for (;;) {
        if (first >= run.trial_count) return {first, 0};
        const std::int32_t left = run.trial_count - first;
        const auto share = run.settling.load(std::memory_order_relaxed)
                               ? 0
                               : static_cast<std::int32_t>(left / (2 * std::int64_t{run.threads}));
        const std::int32_t count = std::min({left, most, std::max(run.least_chunk, share)});
        if (run.next_trial.compare_exchange_weak(first, first + count, std::memory_order_relaxed)) {
            return {first, count};
        }
    }
}

// The hits of range's trials with strategy; throws where it cannot run.
std::int32_t run_range(const spread_run& run, trial_strategy strategy, chunk_range range, std::int32_t* buffer) {
    const std::uint64_t start = state_after_trials(run.start, run.n, run.k, range.first);
    return run_trial_strategy(strategy, start, run.n, run.k, run.z, range.count, buffer);
}

// Runs chunks taken in turn until none is left, or one that its strategy
// cannot run (run_trial_strategy threw); returns that one, or no chunk.
chunk_range take_chunks(spread_run& run, std::int32_t* buffer) noexcept {
    for (;;) {
        const chunk_range range = take_chunk(run);
        if (range.count == 0) return range;
        try {
            run.hits.fetch_add(run_range(run, run.strategy.load(std::memory_order_relaxed), range, buffer),
                               std::memory_order_relaxed);
        } catch (const std::exception&) {  // a table it could not have, a hash set it could not fill
            return range;
        }
    }
}

// The hits of the trials of range on the calling thread, whatever memory is left.
std::int32_t run_range_surely(const spread_run& run, chunk_range range, std::int32_t* buffer) {
    std::uint64_t state = state_after_trials(run.start, run.n, run.k, range.first);
    return count_hits_with(run.strategy.load(std::memory_order_relaxed), state, run.n, run.k, run.z, range.count,
                           buffer);
}

// A race's slices taken from the shared counter and counted on the calling
// thread, in its draw buffer where their strategy cannot run.
struct raced_chunks {
    spread_run* run;
    std::int32_t* buffer;
};

std::int32_t count_raced_chunk(void* context, trial_strategy strategy, std::int32_t trials, bool& ran) {
    const auto& raced = *static_cast<raced_chunks*>(context);
    spread_run& run = *raced.run;
    const chunk_range range = take_chunk(run, trials);
    if (range.count == 0) return 0;
    std::int32_t hits = 0;
    try {
        hits = run_range(run, strategy, range, raced.buffer);
    } catch (const std::exception&) {
        ran = false;
        const std::uint64_t start = state_after_trials(run.start, run.n, run.k, range.first);
        hits = buffer_trials(start, run.n, run.k, run.z, range.count, raced.buffer);
    }
    run.hits.fetch_add(hits, std::memory_order_relaxed);
    return range.count;
}

// take_chunks for the calling thread, which also races the plan's
// candidates when race_due says, and sets the strategy every thread takes
// next to the winner.
chunk_range race_and_take_chunks(spread_run& run, const race_plan& race, nanosecond_clock clock,
                                 std::int32_t* buffer) noexcept {
    raced_chunks raced{&run, buffer};
    race_schedule schedule = first_race(race);
    for (;;) {
        const std::int32_t next = run.next_trial.load(std::memory_order_relaxed);
        if (race_due(race, schedule, next, run.trial_count)) {
            run.strategy.store(run_race(race, {count_raced_chunk, &raced}, clock), std::memory_order_relaxed);
            race_done(schedule, run.next_trial.load(std::memory_order_relaxed));
            run.settling.store(false, std::memory_order_relaxed);
            continue;
        }
        run.settling.store(false, std::memory_order_relaxed);
        const chunk_range range = take_chunk(run);
        if (range.count == 0) return range;
        try {
            run.hits.fetch_add(run_range(run, run.strategy.load(std::memory_order_relaxed), range, buffer),
                               std::memory_order_relaxed);
        } catch (const std::exception&) {
            return range;
        }
    }
}

// Runs helper(i) on up to `wanted` threads started for it (i = 0, 1, ...)
// and own() on the calling thread meanwhile; returns when all have ended.
// A thread that cannot be started is not, nor any after it; own() and the
// helpers must give the same result however many helpers run.
template <class Helper, class Own>
void run_alongside(unsigned wanted, Helper helper, Own own) {
    std::unique_ptr<std::thread[]> threads(new (std::nothrow) std::thread[wanted]);
    unsigned started = 0;
    for (; threads != nullptr && started < wanted; ++started) {
        try {
            threads[started] = std::thread(helper, started);
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    own();
    for (unsigned i = 0; i < started; ++i) threads[i].join();
}

static_assert(sizeof(piece_count::counts) / sizeof(std::uint64_t) == histogram_value_limit,
              "a piece counts every value");

// Pieces of trials counted by threads taking them in turn.
struct pieces_run {
    std::uint64_t start;
    std::int32_t n, k, z;
    std::int32_t pieces;       // a trial
    std::int32_t first_piece;  // the first of the range
    std::int32_t count;        // pieces of the range
    piece_count* results;      // count of them
    std::atomic<std::int64_t> next;
};

// Counts pieces of run.results taken in turn until none is left; a piece
// whose stream cannot be had is left not counted.
void count_pieces(pieces_run& run) noexcept {
    const std::uint32_t m = magnitude_of(run.n);
    const auto k = static_cast<std::uint64_t>(run.k);
    const auto pieces = static_cast<std::uint64_t>(run.pieces);
    for (;;) {
        const std::int64_t offset = run.next.fetch_add(1, std::memory_order_relaxed);
        if (offset >= run.count) return;
        const std::int64_t index = run.first_piece + offset;
        const auto piece = static_cast<std::uint64_t>(index % run.pieces);
        const std::uint64_t first = k * piece / pieces;
        const std::uint64_t end = k * (piece + 1) / pieces;
        const std::uint64_t trial_start =
            state_after_trials(run.start, run.n, run.k, static_cast<std::int32_t>(index / run.pieces));
        piece_count& result = run.results[offset];
        result = piece_count{};
        try {
            const std::unique_ptr<draw_stream> stream = make_draw_stream(random_jump(trial_start, first), m);
            result.miss = histogram_piece(*stream, m, end - first, run.k, run.z, result.counts) ? 0 : 1;
            result.counted = 1;
        } catch (const std::bad_alloc&) {
        }
    }
}

}  // namespace

std::uint64_t strategy_memory(trial_strategy strategy, std::int32_t k) {
    const bool lists_draws = strategy == trial_strategy::seen || strategy == trial_strategy::hash_set ||
                             strategy == trial_strategy::radix || strategy == trial_strategy::bucket;
    return thread_memory_fixed +
           (lists_draws ? scratch_memory_per_draw * static_cast<std::uint64_t>(std::max(k, 0)) : 0);
}

run_plan plan_count_hits(trial_strategy strategy, std::int32_t k, std::int32_t trial_count, unsigned processors,
                         std::uint64_t memory_room) {
    if (trial_count <= 0 || k <= 0 || strategy == trial_strategy::known_answer) {
        return {run_layout::one_thread, 1, trial_count};
    }
    const std::uint64_t own_memory = strategy_memory(strategy, k);
    if (memory_room < own_memory) return {run_layout::in_buffer, 1, trial_count};
    const auto draws_a_trial = static_cast<std::uint64_t>(k);
    const std::uint64_t least_chunk = std::min<std::uint64_t>((chunk_min_draws + draws_a_trial - 1) / draws_a_trial,
                                                              static_cast<std::uint64_t>(trial_count));
    const std::uint64_t worth_threads = std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(processors,
                                   draws_a_trial * static_cast<std::uint64_t>(trial_count) / thread_min_draws));
    if (worth_threads <= 1) return {run_layout::one_thread, 1, trial_count};
    // The helpers' memory: what the room leaves past the calling thread's, at most extra_threads_memory.
    const std::uint64_t helpers_memory = std::min(extra_threads_memory, memory_room - own_memory);
    const std::uint64_t helper_memory = own_memory + sizeof(std::int32_t) * (draws_a_trial + 1);
    const std::uint64_t memory_threads = 1 + helpers_memory / helper_memory;
    const auto threads = static_cast<unsigned>(std::min(worth_threads, memory_threads));
    const bool trials_leave_threads_idle =
        static_cast<std::uint64_t>(trial_count) < 2 * worth_threads || threads < worth_threads;
    const std::uint64_t piece_threads = std::min(worth_threads, 1 + helpers_memory / piece_memory);
    if (strategy == trial_strategy::histogram && trials_leave_threads_idle && piece_threads > 1 &&
        draws_a_trial / piece_threads >= piece_min_draws) {
        return {run_layout::pieces, static_cast<unsigned>(piece_threads), 1};
    }
    if (threads <= 1) return {run_layout::one_thread, 1, trial_count};
    return {run_layout::chunks, threads, static_cast<std::int32_t>(least_chunk)};
}

namespace {

// The race for a run of `strategy` (the rules' pick) laid out as plan: the
// candidates that the plan's memory holds on as many threads.
race_plan plan_run_race(trial_strategy strategy, const run_plan& plan, std::int32_t n, std::int32_t k, std::int32_t z,
                        std::int32_t trial_count, unsigned processors, std::uint64_t memory_room,
                        nanosecond_clock clock) {
    if (clock.read == nullptr) return plan_race(&strategy, 1, k, trial_count, clock);
    trial_strategy named[race_max_candidates];
    const int count = race_candidates(n, k, z, named);
    trial_strategy candidates[race_max_candidates] = {strategy};
    int kept = 1;
    for (int c = 1; c < count; ++c) {
        const run_plan own = plan_count_hits(named[c], k, trial_count, processors, memory_room);
        if (own.layout == plan.layout && own.threads == plan.threads) candidates[kept++] = named[c];
    }
    return plan_race(candidates, kept, k, trial_count, clock);
}

// count_hits_spread, racing race's candidates on the calling thread where
// race.count >= 2 (race.candidates[0] = strategy).
std::int32_t spread_racing(trial_strategy strategy, const race_plan& race, nanosecond_clock clock,
                           std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                           std::int32_t trial_count, std::int32_t* draw_buffer, unsigned threads,
                           std::int32_t least_chunk) {
    if (trial_count <= 0) return 0;
    least_chunk = std::max(least_chunk, 1);
    // More threads than least chunks would find nothing to do.
    const std::int32_t most_threads = (trial_count - 1) / least_chunk + 1;
    const auto thread_count =
        static_cast<std::int32_t>(std::min<std::uint64_t>(threads, static_cast<std::uint64_t>(most_threads)));
    if (thread_count <= 1 || strategy == trial_strategy::known_answer) {
        return count_hits_racing(strategy, race, clock, random_state, n, k, z, trial_count, draw_buffer);
    }
    const bool races = race.count >= 2;
    spread_run run{{strategy}, random_state, n, k, z, trial_count, least_chunk, thread_count, {0}, {0}, {races}};
    random_state = state_after_trials(random_state, n, k, trial_count);

    const auto slots = static_cast<std::size_t>(std::max(k, 0)) + 1;
    const auto helpers = static_cast<unsigned>(thread_count - 1);
    std::unique_ptr<chunk_range[]> failed(new (std::nothrow) chunk_range[helpers]());
    chunk_range own_failed{0, 0};
    run_alongside(
        failed == nullptr ? 0 : helpers,
        [&run, &failed, slots](unsigned helper) {
            const std::unique_ptr<std::int32_t[]> buffer(new (std::nothrow) std::int32_t[slots]);
            if (buffer != nullptr) failed[helper] = take_chunks(run, buffer.get());
        },
        [&] {
            own_failed = races ? race_and_take_chunks(run, race, clock, draw_buffer) : take_chunks(run, draw_buffer);
        });

    // What the threads left, now that their memory is free: the chunks whose
    // tables could not be had, and the trials no thread took.
    std::int32_t hits = run.hits.load();
    if (own_failed.count != 0) hits += run_range_surely(run, own_failed, draw_buffer);
    for (unsigned i = 0; failed != nullptr && i < helpers; ++i) {
        if (failed[i].count != 0) hits += run_range_surely(run, failed[i], draw_buffer);
    }
    const std::int32_t untaken = std::min(run.next_trial.load(), trial_count);
    if (untaken < trial_count) hits += run_range_surely(run, {untaken, trial_count - untaken}, draw_buffer);
    return hits;
}

}  // namespace

std::int32_t count_hits(std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                        std::int32_t trial_count, std::int32_t* draw_buffer, unsigned processors,
                        std::uint64_t memory_room, nanosecond_clock clock) {
    const trial_strategy strategy = choose_trial_strategy(n, k, z);
    run_plan plan = plan_count_hits(strategy, k, trial_count, processors, memory_room);
    if (strategy != trial_strategy::histogram && plan.layout != run_layout::in_buffer &&
        histogram_pieces_pay(n, k, z)) {
        const run_plan in_pieces = plan_count_hits(trial_strategy::histogram, k, trial_count, processors, memory_room);
        if (in_pieces.layout == run_layout::pieces) plan = in_pieces;
    }
    switch (plan.layout) {
        case run_layout::one_thread: break;
        case run_layout::in_buffer: return count_hits_in_buffer(random_state, n, k, z, trial_count, draw_buffer);
        case run_layout::pieces:
            return count_hits_in_pieces(random_state, n, k, z, trial_count, draw_buffer, plan.threads);
        case run_layout::chunks:
            return spread_racing(
                strategy, plan_run_race(strategy, plan, n, k, z, trial_count, processors, memory_room, clock), clock,
                random_state, n, k, z, trial_count, draw_buffer, plan.threads, plan.least_chunk);
    }
    return count_hits_racing(strategy,
                             plan_run_race(strategy, plan, n, k, z, trial_count, processors, memory_room, clock), clock,
                             random_state, n, k, z, trial_count, draw_buffer);
}

std::int32_t count_hits_spread(trial_strategy strategy, std::uint64_t& random_state, std::int32_t n, std::int32_t k,
                               std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer, unsigned threads,
                               std::int32_t least_chunk) {
    const race_plan alone = plan_race(&strategy, 1, k, trial_count, {});
    return spread_racing(strategy, alone, {}, random_state, n, k, z, trial_count, draw_buffer, threads, least_chunk);
}

void count_trial_pieces(std::uint64_t start, std::int32_t n, std::int32_t k, std::int32_t z, std::int32_t pieces,
                        std::int32_t first_piece, std::int32_t count, piece_count* results, unsigned threads) {
    if (count <= 0) return;
    pieces_run run{start, n, k, z, std::max(pieces, 1), first_piece, count, results, {0}};
    const unsigned helpers = std::min(std::max(threads, 1u), static_cast<unsigned>(std::min(count, 1024))) - 1;
    run_alongside(
        helpers, [&run](unsigned) { count_pieces(run); }, [&run] { count_pieces(run); });
}

std::int32_t hits_of_pieces(std::int32_t n, std::int32_t z, std::int32_t trial_count, std::int32_t pieces,
                            const piece_count* results) {
    const std::uint32_t m = magnitude_of(n);
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        std::uint64_t counts[histogram_value_limit] = {};
        bool miss = false;
        for (std::int32_t piece = 0; piece < pieces; ++piece) {
            const piece_count& result = results[static_cast<std::int64_t>(trial) * pieces + piece];
            if (result.counted == 0) return -1;
            miss = miss || result.miss != 0;
            for (std::size_t value = 0; value < histogram_value_limit; ++value) counts[value] += result.counts[value];
        }
        hits += !miss && std::count(counts, counts + m, static_cast<std::uint64_t>(z)) != 0 ? 1 : 0;
    }
    return hits;
}

std::int32_t count_hits_in_pieces(std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                                  std::int32_t trial_count, std::int32_t* draw_buffer, unsigned threads) {
    const auto pieces = static_cast<std::int32_t>(std::max(1u, std::min(threads, 64u)));
    std::unique_ptr<piece_count[]> results;
    if (trial_count > 0 && trial_count <= INT32_MAX / pieces) {
        results.reset(new (std::nothrow)
                          piece_count[static_cast<std::size_t>(trial_count) * static_cast<std::size_t>(pieces)]);
    }
    std::int32_t hits = -1;
    if (results != nullptr) {
        count_trial_pieces(random_state, n, k, z, pieces, 0, trial_count * pieces, results.get(), threads);
        hits = hits_of_pieces(n, z, trial_count, pieces, results.get());
    }
    // Where the pieces' memory cannot be had, the plain way.
    if (hits < 0) return count_hits_with(trial_strategy::histogram, random_state, n, k, z, trial_count, draw_buffer);
    random_state = state_after_trials(random_state, n, k, trial_count);
    return hits;
}

}  // namespace frequenza
