#include "cluster/process_chunks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/engine.hpp"
#include "trial/random.hpp"
#include "trial/trial.hpp"

namespace frequenza {
namespace {

struct handed_out {
    std::vector<trial_range> ranges;
    std::vector<int> taker;  // the process of each range
};

std::uint64_t sum_of(const std::vector<unsigned>& threads) {
    std::uint64_t sum = 0;
    for (unsigned t : threads) sum += t;
    return sum;
}

// Hands out every trial to processes of the given threads that ask in turn,
// process p asking asks[p] times a turn.
handed_out hand_out(std::int32_t k, std::int32_t trial_count, const std::vector<unsigned>& threads,
                    const std::vector<int>& asks, std::int32_t most = INT32_MAX) {
    process_chunks chunks = start_process_chunks(k, trial_count, sum_of(threads));
    handed_out out;
    for (bool any = true; any;) {
        any = false;
        for (std::size_t p = 0; p < threads.size(); ++p) {
            for (int ask = 0; ask < asks[p]; ++ask) {
                const trial_range range = take_process_chunk(chunks, threads[p], most);
                if (range.count == 0) continue;
                any = true;
                out.ranges.push_back(range);
                out.taker.push_back(static_cast<int>(p));
            }
        }
    }
    return out;
}

TEST(take_process_chunk, hands_out_every_trial_once) {
    struct chunk_case {
        const char* what;
        std::int32_t k, trial_count;
        std::vector<unsigned> threads;
        std::vector<int> asks;
        std::int32_t most = INT32_MAX;
    };
    const chunk_case cases[] = {
        {"one process", 23, 10'000'000, {2}, {1}},
        {"two alike", 23, 10'000'000, {1, 1}, {1, 1}},
        {"seven, one of 64 threads", 23, 100'000'000, {2, 1, 1, 64, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}},
        {"one three times as fast", 1000, 2'000'000, {1, 1, 1}, {1, 3, 1}},
        {"the largest run", 1'000'000, INT32_MAX, {16, 16, 16, 16}, {1, 1, 1, 1}},
        {"fewer trials than processes", 100'000'000, 3, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}},
        {"no trial", 23, 0, {1, 1}, {1, 1}},
        {"at most a thousand trials a chunk", 23, 10'000'000, {1, 1}, {1, 1}, 1000},
        {"at most one", 100'000'000, 5, {4, 4}, {1, 1}, 1},
        {"the least, the speed not known", 23, 10'000'000, {1, 3}, {1, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const handed_out out = hand_out(c.k, c.trial_count, c.threads, c.asks, c.most);
        std::int64_t next = 0;
        for (std::size_t i = 0; i < out.ranges.size(); ++i) {
            const trial_range range = out.ranges[i];
            ASSERT_EQ(range.first, next) << "chunk " << i;
            ASSERT_GE(range.count, 1);
            next += range.count;
            const unsigned threads = c.threads[static_cast<std::size_t>(out.taker[i])];
            // At least 2^24 draws a thread of its taker, unless fewer trials
            // are left, or the most a chunk is less.
            const std::int64_t least = ((std::int64_t{1} << 24) * threads + c.k - 1) / c.k;
            const std::int64_t most = c.most == 0 ? least : c.most;
            EXPECT_GE(range.count, std::min<std::int64_t>({least, c.trial_count - range.first, most}));
            EXPECT_LE(range.count, most);
        }
        EXPECT_EQ(next, c.trial_count);
    }
}

// When the last of processes of these threads and speeds (trials a second
// a thread) ends a run whose chunks each takes when it is done with its
// last, against when all would end with the trials split by speed.
double finish_over_ideal(std::int32_t k, std::int32_t trial_count, const std::vector<unsigned>& threads,
                         const std::vector<double>& speeds) {
    process_chunks chunks = start_process_chunks(k, trial_count, sum_of(threads));
    std::vector<double> free_at(threads.size(), 0.0);
    double total_speed = 0;
    for (std::size_t p = 0; p < threads.size(); ++p) total_speed += threads[p] * speeds[p];
    double end = 0;
    for (;;) {
        const auto p = static_cast<std::size_t>(std::min_element(free_at.begin(), free_at.end()) - free_at.begin());
        const trial_range range = take_process_chunk(chunks, threads[p], INT32_MAX);
        if (range.count == 0) break;
        free_at[p] += range.count / (threads[p] * speeds[p]);
        end = std::max(end, free_at[p]);
    }
    return end / (trial_count / total_speed);
}

TEST(take_process_chunk, keeps_processes_of_any_width_and_speed_ending_together) {
    struct balance_case {
        const char* what;
        std::int32_t k, trial_count;
        std::vector<unsigned> threads;
        std::vector<double> speeds;  // trials a second a thread
    };
    // Birthday runs of 10^9 trials (a thread takes 10^7 a second: 100 s on
    // one thread), and the largest run of 10^6 draws a trial (10^3 a second:
    // 25 days on one thread, 10 minutes on 2048 threads).
    std::vector<double> two_speeds(1024, 1e3);
    for (std::size_t i = 0; i < two_speeds.size(); i += 2) two_speeds[i] = 0.6e3;
    const balance_case cases[] = {
        {"two alike", 23, 1'000'000'000, {1, 1}, {1e7, 1e7}},
        {"three, two sharing a processor", 23, 1'000'000'000, {1, 1, 1}, {1e7, 0.5e7, 0.5e7}},
        {"one of 8 threads, one of 1", 23, 1'000'000'000, {1, 8}, {1e7, 1e7}},
        {"sixty-four alike", 1'000'000, INT32_MAX, std::vector<unsigned>(64, 1), std::vector<double>(64, 1e3)},
        {"a thousand of two speeds", 1'000'000, INT32_MAX, std::vector<unsigned>(1024, 2), two_speeds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(finish_over_ideal(c.k, c.trial_count, c.threads, c.speeds), 1.05);
    }
}

TEST(take_process_chunk, chunks_counted_apart_add_up_to_one_threads_hits) {
    const std::int32_t n = 365, k = 23, z = 2, trial_count = 3'000'000;
    std::vector<std::int32_t> buffer(k + 1);
    buffer[k] = sentinel_for(n);
    std::uint64_t start = 0;
    seed_random(start, 1'765'000'000);
    std::uint64_t whole_state = start;
    const std::int32_t whole = count_hits(whole_state, n, k, z, trial_count, buffer.data(), 1);
    const handed_out out = hand_out(k, trial_count, {1, 1, 1}, {1, 2, 1});
    ASSERT_GT(out.ranges.size(), 3u);
    std::int32_t hits = 0;
    for (const trial_range& range : out.ranges) {
        std::uint64_t state = state_after_trials(start, n, k, range.first);
        hits += count_hits(state, n, k, z, range.count, buffer.data(), 1);
    }
    EXPECT_EQ(hits, whole);
}

}  // namespace
}  // namespace frequenza
