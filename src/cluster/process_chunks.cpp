/*
 * Hands out trials in order through one cursor: each take sizes a chunk from what is left and
 * moves the cursor past it, so ranges never overlap; nothing here locks.
 */
#include "cluster/process_chunks.hpp"

#include <algorithm>

namespace frequenza {

namespace {

constexpr std::uint64_t least_draws_a_thread = std::uint64_t{1} << 24;

}  // namespace

process_chunks start_process_chunks(std::int32_t k, std::int32_t trial_count, std::uint64_t all_threads) {
    return {std::max(k, 1), std::max(trial_count, 0), 0, std::max<std::uint64_t>(all_threads, 1)};
}

std::int32_t process_chunk_size(const process_chunks& chunks, std::int64_t left, unsigned threads, std::int32_t most) {
    if (left <= 0) return 0;
    const std::uint64_t own = std::max(threads, 1u);
    // With 1000000 left, 8 own threads of 32 get 1000000 * 8 / 64 = 125000; the max keeps the
    // share within half of what is left.
    const std::uint64_t share = static_cast<std::uint64_t>(left) * own / (2 * std::max(chunks.all_threads, own));
    const auto draws = static_cast<std::uint64_t>(chunks.k);
    // Rounded up, so never 0: one thread at k 1000 gives 16778.
    const std::uint64_t least = (least_draws_a_thread * own + draws - 1) / draws;
    const std::uint64_t wanted = most <= 0 ? least : std::min(std::max(least, share), static_cast<std::uint64_t>(most));
    return static_cast<std::int32_t>(std::min<std::uint64_t>({static_cast<std::uint64_t>(left), wanted, INT32_MAX}));
}

trial_range take_process_chunk(process_chunks& chunks, unsigned threads, std::int32_t most) {
    const std::int32_t first = chunks.next_trial;
    const std::int32_t count = process_chunk_size(chunks, chunks.trial_count - first, threads, most);
    // Cannot overflow: count is at most trial_count - first. Once none is left the cursor stays
    // put.
    chunks.next_trial = first + count;
    return {first, count};
}

}  // namespace frequenza
