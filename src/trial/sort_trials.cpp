// More values than a table may hold: each draw sorted and scanned for a run.
#include "trial/trial_strategies.hpp"

#include <memory>
#include <new>
#include <utility>

namespace frequenza {

namespace {

constexpr std::int32_t radix_sort_min_k = 64;
constexpr std::int32_t radix_sort_max_k = 1 << 22;

// Sorts values[0..count) (all below 2^bits) ascending by least significant
// digit first, through scratch; returns whichever of the two holds the result.
std::int32_t* radix_sort(std::int32_t* values, std::int32_t* scratch, std::size_t count, unsigned bits) {
    constexpr unsigned max_digit_bits = 11;
    const unsigned passes = (bits + max_digit_bits - 1) / max_digit_bits;
    const unsigned digit_bits = (bits + passes - 1) / passes;
    const std::uint32_t digit_mask = (1u << digit_bits) - 1;
    std::uint32_t offsets[3][1u << max_digit_bits];
    for (unsigned pass = 0; pass < passes; ++pass) std::fill_n(offsets[pass], digit_mask + 1, 0u);
    for (std::size_t i = 0; i < count; ++i) {
        const auto key = static_cast<std::uint32_t>(values[i]);
        for (unsigned pass = 0; pass < passes; ++pass) ++offsets[pass][(key >> (pass * digit_bits)) & digit_mask];
    }
    std::int32_t* from = values;
    std::int32_t* to = scratch;
    for (unsigned pass = 0; pass < passes; ++pass) {
        std::uint32_t sum = 0;
        for (std::uint32_t digit = 0; digit <= digit_mask; ++digit) {
            const std::uint32_t size = offsets[pass][digit];
            offsets[pass][digit] = sum;
            sum += size;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const auto key = static_cast<std::uint32_t>(from[i]);
            to[offsets[pass][(key >> (pass * digit_bits)) & digit_mask]++] = from[i];
        }
        std::swap(from, to);
    }
    return from;
}

// True when some value stands exactly z times in sorted[0..k).
bool has_run_of_sorted(const std::int32_t* sorted, std::int32_t k, std::int32_t z) {
    for (std::int32_t start = 0; start < k;) {
        std::int32_t end = start + 1;
        while (end < k && sorted[end] == sorted[start]) ++end;
        if (end - start == z) return true;
        start = end;
    }
    return false;
}

}  // namespace

// More values than a table may hold: each draw is copied to the draw buffer,
// sorted (radix sort through a scratch buffer of k slots when 64 <= k <= 2^22,
// std::sort in place otherwise) and scanned for a run of exactly z.
std::int32_t sort_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z, std::int32_t trial_count,
                         std::int32_t* draw_buffer) {
    const unsigned bits = ceil_log2(m);  // every draw is below 2^bits
    std::unique_ptr<std::int32_t[]> scratch;
    if (k >= radix_sort_min_k && k <= radix_sort_max_k) {
        scratch.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(k)]);
    }
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        draw_trial(stream, k, draw_buffer);
        const std::int32_t* sorted = draw_buffer;
        if (scratch) {
            sorted = radix_sort(draw_buffer, scratch.get(), static_cast<std::size_t>(k), bits);
        } else {
            std::sort(draw_buffer, draw_buffer + k);
        }
        if (has_run_of_sorted(sorted, k, z)) ++hits;
    }
    return hits;
}

}  // namespace frequenza
