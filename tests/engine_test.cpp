#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "strategies/trial_strategies.hpp"
#include "trial/random.hpp"
#include "trial/trial.hpp"

namespace frequenza {
namespace {

struct run_case {
    std::int32_t seed, n, k, z, trial_count;
};

std::ostream& operator<<(std::ostream& out, const run_case& c) {
    return out << "seed " << c.seed << ", N " << c.n << ", K " << c.k << ", Z " << c.z << ", trials " << c.trial_count;
}

// Lifts every assumed ceiling when it goes, whatever the test did.
struct processor_as_it_is {
    ~processor_as_it_is() { assume_instruction_sets_up_to(instruction_set::avx512); }
};

// Runs the reference loop, then, under every instruction set this processor
// runs, every strategy that fits the case there, each from the same seed on
// a buffer of its own with the sentinel in slot K, and expects the same hit
// count, the same final state and the sentinel left in place.
void expect_same_as_reference(const run_case& c) {
    const std::size_t slots = static_cast<std::size_t>(std::max(c.k, 0)) + 1;
    std::vector<std::int32_t> reference_buffer(slots), tuned_buffer(slots);
    reference_buffer[slots - 1] = tuned_buffer[slots - 1] = sentinel_for(c.n);
    std::uint64_t reference_state = 0;
    seed_random(reference_state, c.seed);
    const std::int32_t expected =
        count_hits_reference(reference_state, c.n, c.k, c.z, c.trial_count, reference_buffer.data());
    int strategies_run = 0;
    const processor_as_it_is restore;
    for (instruction_set isa : every_instruction_set) {
        if (!uses_instruction_set(isa)) continue;
        assume_instruction_sets_up_to(isa);
        for (trial_strategy strategy : every_trial_strategy) {
            if (!trial_strategy_fits(strategy, c.n, c.k, c.z)) continue;
            ++strategies_run;
            std::uint64_t tuned_state = 0;
            seed_random(tuned_state, c.seed);
            const std::int32_t got =
                count_hits_with(strategy, tuned_state, c.n, c.k, c.z, c.trial_count, tuned_buffer.data());
            const std::string where = std::string(trial_strategy_name(strategy)) + ", " + instruction_set_name(isa);
            ASSERT_EQ(got, expected) << c << " (" << where << ")";
            ASSERT_EQ(tuned_state, reference_state) << c << " (" << where << ")";
            ASSERT_EQ(tuned_buffer[slots - 1], sentinel_for(c.n)) << c << " (" << where << ")";
        }
    }
    ASSERT_GE(strategies_run, 1) << c;
    const trial_strategy chosen = choose_trial_strategy(c.n, c.k, c.z);
    ASSERT_TRUE(trial_strategy_fits(chosen, c.n, c.k, c.z)) << c;

    // The chosen strategy spread over threads, in chunks of at least 3 trials
    // (a short last one): 1, 2, 3 or 8 threads, one count a case, varied over a grid.
    const unsigned thread_counts[] = {1, 2, 3, 8};
    const unsigned threads = thread_counts[static_cast<std::uint32_t>(c.seed ^ c.n ^ c.k ^ c.z) % 4];
    std::uint64_t spread_state = 0;
    seed_random(spread_state, c.seed);
    const std::int32_t spread =
        count_hits_spread(chosen, spread_state, c.n, c.k, c.z, c.trial_count, tuned_buffer.data(), threads, 3);
    ASSERT_EQ(spread, expected) << c << " on " << threads << " threads";
    ASSERT_EQ(spread_state, reference_state) << c << " on " << threads << " threads";

    // And in the draw buffer alone.
    std::uint64_t buffer_state = 0;
    seed_random(buffer_state, c.seed);
    const std::int32_t in_buffer = buffer_trials(buffer_state, c.n, c.k, c.z, c.trial_count, tuned_buffer.data());
    ASSERT_EQ(in_buffer, c.trial_count > 0 ? expected : 0) << c << " in the buffer alone";
    ASSERT_EQ(tuned_buffer[slots - 1], sentinel_for(c.n)) << c;
}

TEST(count_hits, equals_the_reference_on_a_grid_of_corner_values) {
    const std::int32_t ns[] = {
        0, 1, -1, 2, -2, 3, 6, -6, 16, 17, 365, 1000, 1 << 20, (1 << 20) + 1, 1'000'000'000, INT32_MAX, INT32_MIN};
    const std::int32_t ks[] = {-3, 0, 1, 2, 6, 8, 9, 16, 17, 23, 32, 33, 70, 300};
    for (std::int32_t n : ns) {
        for (std::int32_t k : ks) {
            for (std::int32_t z : {-1, 0, 1, 2, 3, k - 1, k, k + 1}) {
                for (std::int32_t seed : {1, -1}) expect_same_as_reference({seed, n, k, z, 20});
            }
        }
    }
}

TEST(count_hits, equals_the_reference_for_any_trial_count) {
    for (std::int32_t trial_count : {INT32_MIN, -5, 0, 1, 2, 7, 301}) {
        expect_same_as_reference({42, 6, 6, 2, trial_count});
        expect_same_as_reference({42, 365, 23, 2, trial_count});
        expect_same_as_reference({42, 3, 500, 160, trial_count});
        expect_same_as_reference({42, 100'000'000, 100, 2, trial_count});
    }
}

TEST(count_hits, equals_the_reference_where_trials_end_early_or_run_long) {
    const run_case cases[] = {
        {1, 2, 100'000, 2, 3},  // settled early: both values pass 2 at once
        {1, -2, 100'000, 2, 3},
        {1, 6, 3'000, 2, 5},       // histogram, every value soon above Z
        {1, 3, 3'000, 1'000, 20},  // histogram, decided only near the end
        {1, 16, 257, 16, 50},
        {1, 100, 2'000, 2, 5},            // tally, every value soon above Z
        {1, 1000, 300, 1, 20},            // tally, a hit certain before the end
        {1, 1000, 1000, 3, 50},           // certified tally, most trials settled at the middle
        {1, 700, 1925, 3, 50},            // certified tally, values at 3 often drawn again
        {1, 1000, 2048, 2, 20},           // certified tally, the longest trial taken at once
        {1, 1000, 1000, 9, 20},           // certified tally, no value at 9 at the middle
        {1, 1'000'000, 1'000'000, 2, 2},  // certified tally, long trials settled at the middle
        {1, 5000, 20'000, 4, 10},         // long, the values at 4 often all drawn again: drawn anew
        {1, 5000, 20'000, 12, 3},         // long, no value at 12 at the middle
        {1, 30'000, 70'000, 2, 4},        // long, 32-bit counters
        {1, 500, 20'000, 12, 5},          // long, values at 12 at the middle all drawn again, and misses
        {1, 400, 4000, 1, 200},           // long, mostly misses: a value past 1 at the middle is no hit
        {1, 70'000, 300, 1, 10},          // sparse tally
        {1, 100'000, 3'000, 2, 10},       // sparse tally through the draw buffer
        {1, 100'000, 2'047, 2, 10},       // contiguous takes that wrap the stream's buffer
        {1, 2, 63, 31, 200},              // packed, widest fields
        {1, 2, 255, 128, 100},            // lane tally, counts near a byte's top in every lane
        {1, 4096, 255, 1, 20},            // lane tally, its largest table
        {1, 5, 70'000, 14'000, 3},        // 32-bit counters
        {1, 300, 70'000, 230, 3},         // 32-bit counters in a tally
        {1, 1'000'000'000, 10'000, 2, 3},
        {1, INT32_MIN, 5'000, 1, 2},              // draws are the generator's outputs themselves
        {7, 1'000'000'000, (1 << 22) + 1, 1, 1},  // long draws, split into parts
        {7, 1'000'000'000, 1 << 20, 2, 1},        // the first long draw
        {3, 1'000'000'000, (1 << 20) - 1, 3, 1},  // the last short draw, in parts
        {1, INT32_MAX, 3'000, 2, 10},             // a short draw in two parts
        {1, INT32_MIN, 70'000, 1, 2},             // parts, every value drawn once or more
        {1, (1 << 20) + 1, 2'049, 2, 10},         // bucket past the table's limit, in parts
        {1, 1 << 21, 1 << 21, 8, 4},              // bucket, part 0 first: it decides some trials, the split others
        {1, (1 << 22) + 3, 1 << 15, 3, 3},        // hash set, the longest draw, values drawn three times
        {1, INT32_MAX, 1 << 15, 1, 2},            // hash set, the longest draw, a value drawn once
        {1, 3000, 1 << 15, 1, 10},                // hash set, values that share a first slot, each drawn often
        {1, 100'000, 3, 2, 600},                  // hash set and seen, past the last stamp
        {1, 70'000, 32, 1, 500},                  // conflict, two vectors full
        {1, 3, 8, 3, 500},                        // conflict, two trials a vector
        {1, 2, 5, 2, 501},                        // conflict, three trials a vector and one alone
        {1, 8, 12, 3, 1000},                      // packed lanes, the widest fields, several batches
        {1, 65'536, 32, 2, 300},                  // pairs, the most values, two vectors full
        {1, -65'536, 17, 1, 300},                 // pairs, one lane of the second vector
        {1, 2, 16, 8, 400},                       // pairs, one vector full
        {1, 365, 33, 2, 300},                     // pairs, a third vector for one draw
        {1, 65'536, 48, 3, 300},                  // pairs, three vectors full
        {1, 3, 2, 2, 2'500},                      // pairs, the shortest draw, several batches
        {1, -16, 3, 2, 700},                      // packed lanes, 16 values
        {1, INT32_MAX, 54'562, 2, 12},            // radix at the 32-bit birthday bound: hits and misses
        {1, INT32_MIN, 1 << 18, 3, 2},            // radix, the longest draw: 1024 parts
        {1, INT32_MAX, 1 << 13, 2, 40},           // radix, the shortest draw it is chosen for
        {1, 1'000'000'000, 20'000, 1, 5},         // radix, a value drawn once in the first part
        {1, (1 << 20) + 1, 1 << 18, 5, 2},        // radix, the fewest values it is chosen for: no tags
        {1, 3000, 1 << 15, 2, 3},                 // radix in one part, every value its own slot
    };
    for (const run_case& c : cases) expect_same_as_reference(c);
}

TEST(count_hits, equals_the_reference_over_long_runs_of_hash_cases) {
    // A fault that shows in one trial of thousands (as the hash set's false
    // repeats once did) needs runs this long.
    const run_case cases[] = {{1, INT32_MAX, 10'000, 2, 2'000}, {2, INT32_MIN, 54'562, 2, 200}};
    for (const run_case& c : cases) expect_same_as_reference(c);
}

// A draw buffer of K + 1 slots for c, its last slot holding the sentinel.
std::vector<std::int32_t> buffer_with_sentinel(const run_case& c) {
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(c.k) + 1);
    buffer.back() = sentinel_for(c.n);
    return buffer;
}

// count_hits of c on one thread, in buffer (buffer_with_sentinel(c)); the
// final state in state.
std::int32_t one_threads_hits(const run_case& c, std::vector<std::int32_t>& buffer, std::uint64_t& state) {
    seed_random(state, c.seed);
    return count_hits(state, c.n, c.k, c.z, c.trial_count, buffer.data(), 1);
}

// The reference loop's hits for c; state: the generator state it ends in.
std::int32_t reference_hits(const run_case& c, std::uint64_t& state) {
    std::vector<std::int32_t> buffer = buffer_with_sentinel(c);
    seed_random(state, c.seed);
    return count_hits_reference(state, c.n, c.k, c.z, c.trial_count, buffer.data());
}

TEST(radix_trials, equals_the_reference_where_parts_overflow_their_room) {
    // Rooms far below a part's draws make most trials overflow some part and
    // be drawn again; a room of K never overflows.
    const run_case cases[] = {
        {3, INT32_MAX, 20'000, 2, 20}, {3, INT32_MIN, 3'000, 1, 20}, {3, 1000, 500, 3, 20}, {3, -7, 40, 6, 20}};
    for (const run_case& c : cases) {
        std::uint64_t reference_state = 0;
        const std::int32_t expected = reference_hits(c, reference_state);
        const std::uint32_t m = magnitude_of(c.n);
        const std::size_t room = radix_part_room(m, c.k);
        for (std::size_t part_room : {std::size_t{1}, std::size_t{2}, room / 2, room, static_cast<std::size_t>(c.k)}) {
            std::vector<std::int32_t> buffer = buffer_with_sentinel(c);
            std::uint64_t start = 0;
            seed_random(start, c.seed);
            const std::unique_ptr<draw_stream> stream = make_draw_stream(start, m);
            EXPECT_EQ(radix_trials(*stream, m, c.k, c.z, c.trial_count, buffer.data(), part_room), expected)
                << c << ", room " << part_room;
            EXPECT_EQ(state_before_next(*stream), reference_state) << c << ", room " << part_room;
            EXPECT_EQ(buffer.back(), sentinel_for(c.n));
        }
    }
}

TEST(count_hits_spread, equals_the_reference_for_any_chunk_and_thread_count) {
    // Least chunks at and around the trial count, one trial, more threads
    // than trials or chunks, chunks down to one trial.
    const run_case cases[] = {{5, 365, 23, 2, 1}, {5, 365, 23, 2, 16},        {5, 1000, 1000, 3, 17},
                              {5, 6, 6, 2, 301},  {5, INT32_MIN, 3000, 2, 9}, {5, 16, 1000, 60, 33}};
    for (const run_case& c : cases) {
        std::vector<std::int32_t> buffer = buffer_with_sentinel(c);
        std::uint64_t reference_state = 0;
        const std::int32_t expected = reference_hits(c, reference_state);
        const std::int32_t least_chunks[] = {1, 2, c.trial_count - 1, c.trial_count, c.trial_count + 1, INT32_MAX};
        for (std::int32_t chunk : least_chunks) {
            for (unsigned threads : {1u, 2u, 3u, 8u, 64u}) {
                std::uint64_t state = 0;
                seed_random(state, c.seed);
                const std::int32_t got = count_hits_spread(choose_trial_strategy(c.n, c.k, c.z), state, c.n, c.k, c.z,
                                                           c.trial_count, buffer.data(), threads, chunk);
                ASSERT_EQ(got, expected) << c << ", chunks of " << chunk << "+, " << threads << " threads";
                ASSERT_EQ(state, reference_state) << c << ", chunks of " << chunk << ", " << threads << " threads";
                ASSERT_EQ(buffer.back(), sentinel_for(c.n));
            }
        }
    }
}

TEST(count_hits_in_pieces, equals_the_reference_for_any_thread_count) {
    // Hits and misses mixed (16, 200, 12), every value past z in a piece
    // (6, 600, 2), no value within reach of z (16, 1000, 990), pieces of one
    // or two draws (64 threads), one trial, and
    // the pieces' limit of 64 (100 threads).
    const run_case cases[] = {{3, 16, 200, 12, 7}, {3, -16, 1000, 60, 3}, {3, 3, 1000, 333, 5}, {3, 6, 600, 2, 4},
                              {3, 2, 129, 64, 9},  {3, 16, 130, 1, 1},    {3, 16, 1000, 990, 3}};
    for (const run_case& c : cases) {
        ASSERT_TRUE(trial_strategy_fits(trial_strategy::histogram, c.n, c.k, c.z)) << c;
        std::vector<std::int32_t> buffer = buffer_with_sentinel(c);
        std::uint64_t reference_state = 0;
        const std::int32_t expected = reference_hits(c, reference_state);
        for (unsigned threads : {1u, 2u, 3u, 8u, 64u, 100u}) {
            std::uint64_t state = 0;
            seed_random(state, c.seed);
            const std::int32_t got = count_hits_in_pieces(state, c.n, c.k, c.z, c.trial_count, buffer.data(), threads);
            ASSERT_EQ(got, expected) << c << ", " << threads << " threads";
            ASSERT_EQ(state, reference_state) << c << ", " << threads << " threads";
            ASSERT_EQ(buffer.back(), sentinel_for(c.n));
        }
    }
    for (std::int32_t trial_count : {0, -1, INT32_MIN}) {
        std::uint64_t state = 5;
        std::int32_t buffer[11] = {};
        EXPECT_EQ(count_hits_in_pieces(state, 6, 10, 2, trial_count, buffer, 2), 0);
        EXPECT_EQ(state, 5u);
    }
}

TEST(count_trial_pieces, ranges_counted_apart_give_the_whole_runs_hits) {
    // As processes count them: ranges of pieces that cut trials anywhere,
    // each on threads of its own, the counts put together.
    const run_case c{4, 16, 1000, 60, 5};
    std::vector<std::int32_t> buffer = buffer_with_sentinel(c);
    std::uint64_t reference_state = 0;
    const std::int32_t expected = reference_hits(c, reference_state);
    std::uint64_t start = 0;
    seed_random(start, c.seed);
    for (std::int32_t pieces : {1, 3, 7}) {
        std::vector<piece_count> counts(static_cast<std::size_t>(c.trial_count * pieces));
        const std::int32_t total = c.trial_count * pieces;
        for (std::int32_t first = 0, step = 1; first < total; first += step, step = step % 4 + 1) {
            const std::int32_t count = std::min(step, total - first);
            count_trial_pieces(start, c.n, c.k, c.z, pieces, first, count, counts.data() + first, 2);
        }
        EXPECT_EQ(hits_of_pieces(c.n, c.z, c.trial_count, pieces, counts.data()), expected) << pieces << " pieces";
        counts[2].counted = 0;
        EXPECT_EQ(hits_of_pieces(c.n, c.z, c.trial_count, pieces, counts.data()), -1) << "a piece not counted";
    }
}

TEST(count_hits, gives_one_threads_answer_on_any_number_of_processors) {
    // Runs long enough that count_hits starts threads: 10^6 to 10^8 draws.
    const run_case cases[] = {{9, 365, 23, 2, 1'000'000},
                              {9, 6, 6, 2, 2'000'000},
                              {9, 1000, 1000, 3, 20'000},
                              {9, 100'000, 1000, 2, 20'000},
                              {9, 1'000'000'000, 10'000, 2, 1'000},
                              {9, INT32_MAX, 54'562, 2, 200},
                              {9, 3, 1'000'000, 333'333, 9},
                              // few long trials, cut into pieces on 2 and 3 processors
                              {9, 6, 1 << 24, 2, 3},
                              {9, 2, (1 << 23) + 1, 1 << 22, 3},
                              // in histogram's pieces where another strategy is chosen
                              {9, 16, 1 << 24, 1 << 20, 3}};
    for (const run_case& c : cases) {
        std::vector<std::int32_t> buffer = buffer_with_sentinel(c);
        std::uint64_t one_state = 0;
        const std::int32_t one = one_threads_hits(c, buffer, one_state);
        for (unsigned processors : {2u, 3u, 8u}) {
            std::uint64_t state = 0;
            seed_random(state, c.seed);
            EXPECT_EQ(count_hits(state, c.n, c.k, c.z, c.trial_count, buffer.data(), processors), one)
                << c << ", " << processors << " processors";
            EXPECT_EQ(state, one_state) << c << ", " << processors << " processors";
        }
    }
}

TEST(histogram_pieces_pay, where_histogram_fits_and_counts_as_fast_as_the_choice) {
    const bool avx2 = uses_instruction_set(instruction_set::avx2);
    const std::pair<run_case, bool> cases[] = {
        {{0, 3, 1'000'000, 333'333, 0}, true},  // histogram is chosen
        {{0, 16, 1'000'000, 62'500, 0}, avx2},  // tally is, a seventh faster at most where histogram is vectorised
        {{0, 17, 1'000'000, 58'824, 0}, false},
        {{0, 16, 1'000'000, 0, 0}, false},  // a known answer
    };
    for (const auto& [c, pay] : cases) EXPECT_EQ(histogram_pieces_pay(c.n, c.k, c.z), pay) << c;
}

TEST(plan_count_hits, keeps_to_the_processors_and_the_memory_room) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    struct plan_case {
        const char* what;
        trial_strategy strategy;
        std::int32_t k, trial_count;
        unsigned processors;
        std::uint64_t memory_room;
        run_layout layout;
        unsigned threads;
    };
    const plan_case cases[] = {
        {"no bound, two processors", trial_strategy::pairs, 23, 10'000'000, 2, unbounded_memory, run_layout::chunks, 2},
        {"a short run stays on one thread", trial_strategy::pairs, 23, 1000, 8, unbounded_memory,
         run_layout::one_thread, 1},
        {"one processor", trial_strategy::pairs, 23, 10'000'000, 1, unbounded_memory, run_layout::one_thread, 1},
        {"a known answer needs no memory", trial_strategy::known_answer, 1, 10'000'000, 2, 0, run_layout::one_thread,
         1},
        {"no room at all: the draw buffer alone", trial_strategy::pairs, 23, 10'000'000, 2, 0, run_layout::in_buffer,
         1},
        {"room for the calling thread only", trial_strategy::pairs, 23, 10'000'000, 64, 6 * mib, run_layout::one_thread,
         1},
        {"room for three threads of 64", trial_strategy::pairs, 23, 10'000'000, 64, 16 * mib, run_layout::chunks, 3},
        {"the 1 GiB bound past the room", trial_strategy::pairs, 23, 100'000'000, 1024, unbounded_memory,
         run_layout::chunks, 205},
        {"long draws listed: 5 MiB + 12 bytes a draw for one", trial_strategy::bucket, 5'000'000, 100, 2, 60 * mib,
         run_layout::in_buffer, 1},
        {"long draws listed, room for two", trial_strategy::bucket, 5'000'000, 100, 2, 200 * mib, run_layout::chunks,
         2},
        {"few long histogram trials in pieces", trial_strategy::histogram, 100'000'000, 3, 2, unbounded_memory,
         run_layout::pieces, 2},
        {"pieces where the room holds no second buffer", trial_strategy::histogram, 20'000'000, 64, 2, 20 * mib,
         run_layout::pieces, 2},
        {"no room for a piece's thread", trial_strategy::histogram, 100'000'000, 3, 2, 5 * mib + 1,
         run_layout::one_thread, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const run_plan plan = plan_count_hits(c.strategy, c.k, c.trial_count, c.processors, c.memory_room);
        EXPECT_EQ(plan.layout, c.layout);
        EXPECT_EQ(plan.threads, c.threads);
    }
}

TEST(count_hits, gives_one_threads_answer_in_any_memory_room) {
    const run_case cases[] = {
        {5, 365, 23, 2, 400'000}, {5, 1'000'000'000, 10'000, 2, 1'000}, {5, 16, 1000, 60, 10'000}};
    for (const run_case& c : cases) {
        std::vector<std::int32_t> buffer = buffer_with_sentinel(c);
        std::uint64_t one_state = 0;
        const std::int32_t one = one_threads_hits(c, buffer, one_state);
        for (std::uint64_t room : {std::uint64_t{0}, std::uint64_t{6} << 20, std::uint64_t{16} << 20}) {
            std::uint64_t state = 0;
            seed_random(state, c.seed);
            EXPECT_EQ(count_hits(state, c.n, c.k, c.z, c.trial_count, buffer.data(), 3, room), one)
                << c << ", room " << room;
            EXPECT_EQ(state, one_state) << c << ", room " << room;
            EXPECT_EQ(buffer.back(), sentinel_for(c.n));
        }
    }
}

TEST(count_hits, equals_the_reference_on_random_parameters) {
    std::mt19937 random(20261215);
    for (int i = 0; i < 300; ++i) {
        const std::int32_t magnitude_bits = static_cast<std::int32_t>(random() % 32);
        auto n = static_cast<std::int32_t>(random() & ((std::uint64_t{1} << magnitude_bits) - 1));
        if (random() % 4 == 0) n = -n;
        const auto k = static_cast<std::int32_t>(random() % 600);
        const auto z = static_cast<std::int32_t>(random() % (static_cast<std::uint32_t>(k) + 3)) - 1;
        const auto trial_count = static_cast<std::int32_t>(random() % 40);
        expect_same_as_reference({static_cast<std::int32_t>(random()), n, k, z, trial_count});
    }
}

TEST(choose_trial_strategy, picks_what_the_instruction_sets_allow) {
    const processor_as_it_is restore;
    struct isa_case {
        instruction_set isa;
        run_case parameters;
        trial_strategy strategy;
    };
    const isa_case cases[] = {
        {instruction_set::portable, {0, 6, 6, 2, 0}, trial_strategy::packed},
        {instruction_set::portable, {0, 365, 23, 2, 0}, trial_strategy::lane_tally},
        {instruction_set::avx2, {0, 6, 6, 2, 0}, trial_strategy::packed_lanes},
        {instruction_set::avx2, {0, 365, 23, 2, 0}, trial_strategy::pairs},
        {instruction_set::avx2, {0, 6, 20, 4, 0}, trial_strategy::pairs},
        {instruction_set::avx2, {0, 65'537, 20, 2, 0}, trial_strategy::seen},  // too many values for 16 bits
        // Histogram's byte counters: a pass per four values in the portable
        // kernel, per eight with AVX2; else a count per value.
        {instruction_set::portable, {0, 4, 1000, 250, 0}, trial_strategy::histogram},
        {instruction_set::portable, {0, 5, 1000, 200, 0}, trial_strategy::tally},
        {instruction_set::portable, {0, 16, 1000, 60, 0}, trial_strategy::tally},
        {instruction_set::avx2, {0, 12, 128, 10, 0}, trial_strategy::histogram},
        {instruction_set::avx2, {0, 13, 1000, 76, 0}, trial_strategy::tally},
        {instruction_set::avx2, {0, 16, 1000, 60, 0}, trial_strategy::tally},
    };
    for (const isa_case& c : cases) {
        assume_instruction_sets_up_to(instruction_set::avx512);  // the processor's own, to ask whether it runs c.isa
        if (!uses_instruction_set(c.isa)) continue;
        assume_instruction_sets_up_to(c.isa);
        const run_case& p = c.parameters;
        // pairs: the broadcast this processor takes under c.isa.
        const bool direct = c.strategy == trial_strategy::pairs && direct_pairs_pay();
        EXPECT_EQ(choose_trial_strategy(p.n, p.k, p.z), direct ? trial_strategy::direct_pairs : c.strategy)
            << p << ", " << instruction_set_name(c.isa);
        EXPECT_FALSE(trial_strategy_fits(trial_strategy::conflict, p.n, p.k, p.z)) << instruction_set_name(c.isa);
    }
}

TEST(choose_trial_strategy, picks_by_values_draws_and_table_size) {
    const bool conflict = trial_strategy_fits(trial_strategy::conflict, 365, 23, 2);
    const bool lanes = trial_strategy_fits(trial_strategy::packed_lanes, 6, 6, 2);
    const bool pairs = trial_strategy_fits(trial_strategy::pairs, 365, 23, 2);
    // pairs with the broadcast this processor takes.
    const trial_strategy pairs_pick = direct_pairs_pay() ? trial_strategy::direct_pairs : trial_strategy::pairs;
    // Up to 16 draws conflict detection takes one vector a trial; past that,
    // pairs where conflict detection is slow.
    const trial_strategy short_draws =
        conflict ? trial_strategy::conflict : (pairs ? pairs_pick : trial_strategy::packed);
    const bool conflict_past_16 = conflict && conflict_detection_fast();
    const bool avx2 = uses_instruction_set(instruction_set::avx2);
    const bool avx512 = uses_instruction_set(instruction_set::avx512);
    const std::pair<run_case, trial_strategy> cases[] = {
        {{0, 6, 0, 1, 0}, trial_strategy::known_answer},
        {{0, 6, 6, 0, 0}, trial_strategy::known_answer},
        {{0, 6, 6, 7, 0}, trial_strategy::known_answer},
        {{0, -1, 6, 6, 0}, trial_strategy::known_answer},
        {{0, 1, 6, 6, 0}, trial_strategy::known_answer},
        {{0, 6, 1, 1, 0}, trial_strategy::known_answer},
        {{0, 6, 6, 2, 0}, lanes ? trial_strategy::packed_lanes : short_draws},
        {{0, 2, 12, 2, 0}, lanes ? trial_strategy::packed_lanes : short_draws},
        {{0, 2, 13, 2, 0}, short_draws},
        {{0, 365, 23, 2, 0},
         conflict_past_16 ? trial_strategy::conflict : (pairs ? pairs_pick : trial_strategy::lane_tally)},
        {{0, 6, 20, 4, 0}, conflict_past_16 ? trial_strategy::conflict : (pairs ? pairs_pick : trial_strategy::packed)},
        {{0, 1'000'000'000, 32, 2, 0}, conflict ? trial_strategy::conflict : trial_strategy::hash_set},
        {{0, 2, 33, 2, 0}, trial_strategy::packed},
        {{0, 1000, 1000, 3, 0}, trial_strategy::certified_tally},
        {{0, 1000, 1000, 4, 0}, trial_strategy::tally},  // too few values at 4 at the middle
        {{0, 400, 400, 2, 0}, trial_strategy::certified_tally},
        {{0, 399, 400, 2, 0}, trial_strategy::tally},
        {{0, 1'000'000, 1'000'000, 2, 0}, trial_strategy::certified_tally},
        {{0, 8000, 1000, 2, 0}, trial_strategy::certified_tally},  // 8 values a draw
        {{0, 8001, 1000, 2, 0}, trial_strategy::seen},
        {{0, 8001, 1000, 3, 0}, trial_strategy::sparse_tally},  // too few values at 3 at the middle
        {{0, 700, 1925, 3, 0}, trial_strategy::certified_tally},
        {{0, 700, 1926, 3, 0}, trial_strategy::tally},  // values at 3 too often drawn again
        {{0, 1000, 300, 2, 0}, trial_strategy::certified_tally},
        {{0, 100'000, 1000, 2, 0}, trial_strategy::seen},
        {{0, 100'000, 6250, 2, 0}, trial_strategy::seen},  // 16 values a draw
        {{0, 100'000, 6251, 2, 0}, trial_strategy::seen},  // values at 2 at the middle common enough
        {{0, 3, 1'000'000, 333'333, 0}, trial_strategy::histogram},
        {{0, 4, 128, 20, 0}, trial_strategy::histogram},
        {{0, 4, 127, 20, 0}, trial_strategy::lane_tally},
        {{0, 4, 1000, 2, 0}, trial_strategy::tally},  // decided early: every value past 2
        {{0, 16, 48, 3, 0}, trial_strategy::lane_tally},
        {{0, 17, 47, 3, 0}, trial_strategy::lane_tally},
        {{0, 3000, 255, 3, 0}, trial_strategy::lane_tally},    // under 16 values a draw
        {{0, 3000, 256, 3, 0}, trial_strategy::sparse_tally},  // counts past a byte; too few draws for tally
        {{0, 100, 300, 3, 0}, trial_strategy::tally},
        {{0, 12, 128, 20, 0}, avx2 ? trial_strategy::histogram : trial_strategy::lane_tally},
        {{0, -16, 511, 20, 0}, trial_strategy::tally},
        {{0, -16, 512, 20, 0}, avx512 ? trial_strategy::histogram : trial_strategy::tally},
        {{0, 17, 1000, 20, 0}, trial_strategy::tally},
        {{0, 1 << 19, 1000, 2, 0}, trial_strategy::seen},
        {{0, (1 << 19) + 1, (1 << 11) - 1, 2, 0}, trial_strategy::hash_set},  // seen's table past the cache
        {{0, 1 << 20, 1 << 11, 2, 0}, trial_strategy::seen},
        {{0, 100'000, 49'999, 2, 0}, trial_strategy::seen},  // past 2^16 values, 2 a draw for z = 2
        {{0, 100'000, 50'000, 2, 0}, trial_strategy::certified_tally},
        {{0, 100'000, 20'000, 3, 0}, trial_strategy::certified_tally},
        {{0, 65'537, 32, 2, 0}, conflict_past_16 ? trial_strategy::conflict : trial_strategy::seen},
        // Past 2^18 values the tables leave the second-level cache: radix
        // where repeats are many, certified_tally only from half as many
        // draws as values.
        {{0, 1'000'000, 100'000, 3, 0}, trial_strategy::radix},
        {{0, 1 << 19, 1 << 14, 3, 0}, trial_strategy::radix},
        {{0, 1 << 19, (1 << 14) - 1, 3, 0}, trial_strategy::seen},
        {{0, 1 << 18, 1 << 15, 3, 0}, trial_strategy::certified_tally},
        {{0, 1 << 19, 1 << 18, 3, 0}, trial_strategy::certified_tally},
        {{0, 1 << 19, 1 << 17, 2, 0}, trial_strategy::seen},
        {{0, 1 << 20, 1 << 18, 2, 0}, trial_strategy::seen},
        {{0, (1 << 20) + 1, 1000, 2, 0}, trial_strategy::hash_set},
        {{0, INT32_MIN, 1000, 2, 0}, trial_strategy::hash_set},
        {{0, INT32_MAX, (1 << 13) - 1, 2, 0}, trial_strategy::hash_set},
        {{0, INT32_MAX, 1 << 13, 2, 0}, trial_strategy::radix},
        {{0, 1'000'000'000, 10'000, 2, 0}, trial_strategy::radix},
        {{0, INT32_MIN, 1 << 15, 2, 0}, trial_strategy::radix},
        {{0, INT32_MAX, 54'562, 2, 0}, trial_strategy::radix},
        {{0, INT32_MAX, 100'000, 3, 0}, trial_strategy::radix},
        {{0, INT32_MIN, 1 << 18, 2, 0}, trial_strategy::radix},
        {{0, INT32_MIN, (1 << 18) + 1, 2, 0}, trial_strategy::bucket},
        {{0, (1 << 21), 20'000, 2, 0}, trial_strategy::radix},  // values at 2 common at the middle
        {{0, INT32_MAX, 54'562, 1, 0}, trial_strategy::radix},  // a value drawn once in part 0: radix all the same
        {{0, INT32_MAX, 1 << 18, 1, 0}, trial_strategy::bucket},
        {{0, 10'000'000, 1 << 18, 2, 0}, trial_strategy::bucket},  // values at 2 common in part 0
        {{0, 10'000'000, 1 << 17, 2, 0}, trial_strategy::radix},   // up to 2^17 draws, radix
        {{0, 1 << 21, 1 << 18, 2, 0}, trial_strategy::radix},      // or up to 2^21 values
        {{0, (1 << 21) + 1, 1 << 18, 2, 0}, trial_strategy::bucket},
    };
    for (const auto& [c, strategy] : cases) EXPECT_EQ(choose_trial_strategy(c.n, c.k, c.z), strategy) << c;
}

TEST(trial_strategy_fits, keeps_each_strategy_within_its_limits) {
    struct fits_case {
        trial_strategy strategy;
        std::int32_t n, k, z;
        bool fits;
    };
    const bool conflict = trial_strategy_fits(trial_strategy::conflict, 365, 23, 2);
    const bool lanes = trial_strategy_fits(trial_strategy::packed_lanes, 6, 6, 2);
    const fits_case cases[] = {
        {trial_strategy::known_answer, 6, 1, 1, true},
        {trial_strategy::known_answer, 6, 6, 2, false},
        {trial_strategy::bucket, 6, 1, 1, false},  // a known answer is not drawn
        {trial_strategy::bucket, -1, 6, 2, false},
        {trial_strategy::bucket, 6, 6, 2, true},
        {trial_strategy::conflict, 6, 32, 2, conflict},
        {trial_strategy::conflict, 6, 33, 2, false},
        {trial_strategy::packed, 2, 63, 2, true},
        {trial_strategy::packed, 2, 64, 2, false},
        {trial_strategy::packed_lanes, 10, 6, 2, lanes},
        {trial_strategy::packed_lanes, 11, 6, 2, false},
        {trial_strategy::packed_lanes, 2, 12, 2, lanes},
        {trial_strategy::packed_lanes, 2, 13, 2, false},
        {trial_strategy::packed, 21, 6, 2, true},    // 21 fields of 3 bits
        {trial_strategy::packed, -22, 6, 2, false},  // 22 fields of 3 bits
        {trial_strategy::histogram, 16, 2, 2, true},
        {trial_strategy::histogram, -17, 300, 2, false},
        {trial_strategy::tally, 1 << 20, 2, 2, true},
        {trial_strategy::sparse_tally, (1 << 20) + 1, 2, 2, false},
        {trial_strategy::certified_tally, 1 << 20, 2, 2, true},
        {trial_strategy::certified_tally, (1 << 20) + 1, 2, 2, false},
        {trial_strategy::lane_tally, 4096, 255, 2, true},
        {trial_strategy::lane_tally, -4097, 2, 2, false},
        {trial_strategy::lane_tally, 2, 256, 2, false},
        {trial_strategy::bucket, INT32_MIN, 2, 2, true},
        {trial_strategy::hash_set, INT32_MIN, 1 << 15, 2, true},
        {trial_strategy::hash_set, 6, (1 << 15) + 1, 2, false},
        {trial_strategy::radix, INT32_MIN, 1 << 18, 2, true},
        {trial_strategy::radix, 6, (1 << 18) + 1, 2, false},
        {trial_strategy::radix, 6, 1, 1, false},
    };
    for (const fits_case& c : cases) {
        EXPECT_EQ(trial_strategy_fits(c.strategy, c.n, c.k, c.z), c.fits)
            << trial_strategy_name(c.strategy) << ", N " << c.n << ", K " << c.k << ", Z " << c.z;
    }
}

// The probability that some value of {0..n-1} comes up exactly z times in k
// draws: 1 - k!/n^k [x^k] (e^x - x^z/z!)^n. With b_j = j! [x^j] of a series in
// x/n, products become binomial convolutions of non-negative terms, and b_k of
// the n-th power of the base series is the probability that no value is at z.
long double exact_hit_probability(int n, int k, int z) {
    std::vector<long double> log_factorial(static_cast<std::size_t>(k) + 1, 0.0L);
    for (int j = 1; j <= k; ++j)
        log_factorial[static_cast<std::size_t>(j)] =
            log_factorial[static_cast<std::size_t>(j - 1)] + std::log(static_cast<long double>(j));
    auto binomial = [&](int j, int i) {
        return std::exp(log_factorial[static_cast<std::size_t>(j)] - log_factorial[static_cast<std::size_t>(i)] -
                        log_factorial[static_cast<std::size_t>(j - i)]);
    };
    auto multiply = [&](const std::vector<long double>& a, const std::vector<long double>& b) {
        std::vector<long double> product(a.size(), 0.0L);
        for (int j = 0; j <= k; ++j) {
            for (int i = 0; i <= j; ++i) {
                product[static_cast<std::size_t>(j)] +=
                    binomial(j, i) * a[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(j - i)];
            }
        }
        return product;
    };
    std::vector<long double> base(static_cast<std::size_t>(k) + 1), power(static_cast<std::size_t>(k) + 1, 0.0L);
    for (int j = 0; j <= k; ++j)
        base[static_cast<std::size_t>(j)] = j == z ? 0.0L : std::pow(1.0L / n, static_cast<long double>(j));
    power[0] = 1.0L;
    for (int e = n; e > 0; e >>= 1) {
        if ((e & 1) != 0) power = multiply(power, base);
        if (e > 1) base = multiply(base, base);
    }
    return 1.0L - power[static_cast<std::size_t>(k)];
}

TEST(exact_hit_probability, gives_the_known_values) {
    EXPECT_NEAR(static_cast<double>(exact_hit_probability(6, 6, 2)), 0.78125, 1e-15);
    EXPECT_NEAR(static_cast<double>(exact_hit_probability(2, 2, 1)), 0.5, 1e-15);   // 01 or 10
    EXPECT_NEAR(static_cast<double>(exact_hit_probability(2, 3, 3)), 0.25, 1e-15);  // 000 or 111
    EXPECT_NEAR(static_cast<double>(exact_hit_probability(3, 2, 2)), 1.0 / 3, 1e-15);
}

TEST(count_hits, estimates_the_exact_probability_within_a_few_standard_errors) {
    struct estimate_case {
        std::int32_t n, k, z, trial_count;
    };
    const estimate_case cases[] = {
        {6, 6, 2, 200'000},    {365, 23, 2, 200'000}, {1000, 1000, 3, 20'000}, {3, 600, 200, 50'000},
        {16, 300, 20, 50'000}, {50, 200, 4, 50'000},  {2, 60, 30, 50'000},     {100'000, 400, 2, 50'000},
    };
    for (const auto& c : cases) {
        const double p = static_cast<double>(exact_hit_probability(c.n, c.k, c.z));
        std::vector<std::int32_t> buffer(static_cast<std::size_t>(c.k) + 1);
        buffer.back() = sentinel_for(c.n);
        std::uint64_t state = 0;
        seed_random(state, 1'765'000'000);
        const std::int32_t hits = count_hits(state, c.n, c.k, c.z, c.trial_count, buffer.data(), 2);
        const double estimate = static_cast<double>(hits) / c.trial_count;
        const double standard_error = std::sqrt(p * (1 - p) / c.trial_count);
        EXPECT_NEAR(estimate, p, 4 * standard_error + 1e-9)
            << "N " << c.n << ", K " << c.k << ", Z " << c.z << ": exact " << p;
    }
}

}  // namespace
}  // namespace frequenza
