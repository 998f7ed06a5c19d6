// The last resort of the engine, for when its tables or streams cannot be
// had: the trials run in the caller's draw buffer and nothing else. Each
// trial's draws are made by draw_values, put in order in place by std::sort
// (which allocates nothing) and searched for a run of exactly z. The sorted
// draw is the one the program's own sort makes, so the outcome is the
// same; only the way there is faster.
#include <algorithm>

#include "strategies/trial_strategies.hpp"
#include "trial/trial.hpp"

namespace frequenza {

namespace {

// Whether sorted[0..k) holds a run of exactly z equal values that is followed
// by a different value, `after` following the last slot (has_run_of's rule,
// without reading slot k).
bool sorted_has_run_of(const std::int32_t* sorted, std::size_t k, std::int32_t after, std::size_t z) {
    for (std::size_t start = 0; start < k;) {
        std::size_t end = start + 1;
        while (end < k && sorted[end] == sorted[start]) ++end;
        const bool closed = end < k || after != sorted[start];
        if (closed && end - start == z) return true;
        start = end;
    }
    return false;
}

}  // namespace

std::int32_t buffer_trials(std::uint64_t state, std::int32_t n, std::int32_t k, std::int32_t z,
                           std::int32_t trial_count, std::int32_t* draw_buffer) {
    if (k <= 0 || z <= 0) return 0;
    const auto draws = static_cast<std::size_t>(k);
    const std::int32_t after = sentinel_for(n);
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        draw_values(state, n, k, draw_buffer);
        std::sort(draw_buffer, draw_buffer + draws);
        hits += sorted_has_run_of(draw_buffer, draws, after, static_cast<std::size_t>(z)) ? 1 : 0;
    }
    return hits;
}

}  // namespace frequenza
