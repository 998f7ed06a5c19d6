#include "trial/trial.hpp"

#include <utility>

#include "trial/random.hpp"

namespace frequenza {

std::int32_t sentinel_for(std::int32_t n) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(n) + 1u); }

void draw_values(std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t* buffer) {
    for (std::int32_t slot = 0; slot < k; ++slot) {
        // The dividend is never negative, so % cannot overflow, even for n == -1
        // or n == INT32_MIN, and the remainder lies in 0..|n|-1.
        buffer[slot] = n == 0 ? 0 : next_random31(random_state) % n;
    }
}

std::ptrdiff_t partition_range(std::ptrdiff_t lo, std::ptrdiff_t hi, std::int32_t* buffer) {
    std::ptrdiff_t i = lo;
    std::ptrdiff_t j = hi;
    std::ptrdiff_t p = (lo + hi) / 2;
    const std::int32_t v = buffer[p];
    // Left of the pivot: values greater than v go to the right end (while the
    // pivot is left of j) or make the pivot move one slot to the left.
    do {
        if (buffer[i] > v) {
            if (p < j) {
                std::swap(buffer[i], buffer[j]);
                --j;
            } else {
                const std::int32_t w = buffer[p - 1];
                buffer[p] = buffer[i];
                buffer[p - 1] = v;
                if (i < p - 1) {
                    buffer[i] = w;
                } else {
                    ++i;
                }
                --p;
            }
        } else {
            ++i;
        }
    } while (p > i);
    if (hi - lo != 1) ++i;
    // Right of the pivot: values less than v move the pivot one slot to the right.
    while (i <= j) {
        if (buffer[i] < v) {
            buffer[p] = buffer[i];
            buffer[i] = buffer[p + 1];
            buffer[p + 1] = v;
            ++p;
        } else {
            ++i;
        }
    }
    return p;
}

void sort_range(std::ptrdiff_t lo, std::ptrdiff_t hi, std::int32_t* buffer) {
    while (hi - lo > 0) {
        const std::ptrdiff_t p = partition_range(lo, hi, buffer);
        if (p - lo < hi - p) {
            sort_range(lo, p - 1, buffer);
            lo = p + 1;
        } else {
            sort_range(p + 1, hi, buffer);
            hi = p - 1;
        }
    }
}

bool has_run_of(std::int32_t z, std::int32_t k, const std::int32_t* buffer) {
    std::int32_t i = 0;
    while (i < k) {
        const std::int32_t start = i;
        bool closed = false;
        while (!closed && i < k) {
            ++i;
            closed = buffer[i] != buffer[i - 1];
        }
        if (closed && i - start == z) return true;
    }
    return false;
}

std::int32_t count_hits_reference(std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                                  std::int32_t trial_count, std::int32_t* buffer) {
    std::int32_t hit_count = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        draw_values(random_state, n, k, buffer);
        sort_range(0, static_cast<std::ptrdiff_t>(k) - 1, buffer);
        if (has_run_of(z, k, buffer)) ++hit_count;
    }
    return hit_count;
}

}  // namespace frequenza
