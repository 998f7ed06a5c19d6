#include "trial/draw_kernels.hpp"

#include <array>

#include "trial/random.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FREQUENZA_X86_KERNELS 1
#define FREQUENZA_TARGET(isa) __attribute__((target(isa)))
#else
#define FREQUENZA_X86_KERNELS 0
#endif

#if defined(__GNUC__) || defined(__clang__)
#define FREQUENZA_INLINE inline __attribute__((always_inline))
#else
#define FREQUENZA_INLINE inline
#endif

namespace frequenza {

namespace {

// lane_steps[j] maps a state to the state j+1 steps later, j < draw_lanes.
constexpr std::array<random_step, draw_lanes> make_lane_steps() {
    std::array<random_step, draw_lanes> steps{};
    for (std::size_t j = 0; j < draw_lanes; ++j) steps[j] = random_steps(j + 1);
    return steps;
}
constexpr std::array<random_step, draw_lanes> lane_steps = make_lane_steps();
constexpr random_step lanes_step = random_steps(draw_lanes);

// The one source of every build of fill_draws; see the head of the header.
FREQUENZA_INLINE std::uint64_t fill_draws_body(std::uint64_t state, const remainder_by_multiply& r, std::uint32_t* out,
                                               std::size_t count) {
    std::uint64_t lanes[draw_lanes];
    for (std::size_t j = 0; j < draw_lanes; ++j) lanes[j] = lane_steps[j].multiplier * state + lane_steps[j].increment;
    const std::uint64_t multiplier = r.multiplier;
    const unsigned shift = r.shift;
    const std::uint32_t divisor = r.divisor;
    for (std::size_t block = 0;; block += draw_lanes) {
        for (std::size_t j = 0; j < draw_lanes; ++j) {
            const auto x = static_cast<std::uint32_t>(lanes[j] >> 32) & 0x7FFFFFFFu;
            const auto quotient = static_cast<std::uint32_t>((std::uint64_t{x} * multiplier) >> shift);
            out[block + j] = x - quotient * divisor;
        }
        if (block + draw_lanes == count) break;
        for (std::size_t j = 0; j < draw_lanes; ++j) {
            lanes[j] = lanes[j] * lanes_step.multiplier + lanes_step.increment;
        }
    }
    return lanes[draw_lanes - 1];
}

// Four values share a 32-bit word of byte-wide counters: value v adds
// 1 << (8 * (v % 4)) to the word of group v / 4. The values are taken 16 at
// a time, each of the 16 in words of its own (vector registers, one a
// group), so a byte takes at most one add in 16, and the words are read out
// before any byte could pass 255. A pass counts Groups groups from group
// `first` on (two at most: more than that, and the compiler stops keeping the
// words in registers); with four values or fewer, every value is in group 0
// and none is tested for its group.
constexpr std::size_t counter_lanes = 16;
constexpr std::size_t counter_run = 255 * counter_lanes;

template <std::uint32_t Groups, bool Tested = true>
FREQUENZA_INLINE void count_groups(const std::uint32_t* values, std::size_t whole, std::uint32_t m, std::uint32_t first,
                                   std::uint64_t* counts) {
    for (std::size_t start = 0; start < whole; start += counter_run) {
        const std::size_t end = whole - start < counter_run ? whole : start + counter_run;
        std::uint32_t fields[Groups][counter_lanes] = {};
        for (std::size_t i = start; i < end; i += counter_lanes) {
            std::uint32_t ones[counter_lanes];
            std::uint32_t groups[counter_lanes];
            for (std::size_t lane = 0; lane < counter_lanes; ++lane) {
                ones[lane] = 1u << ((values[i + lane] & 3u) * 8);
                groups[lane] = (values[i + lane] >> 2) - first;
            }
            for (std::uint32_t group = 0; group < Groups; ++group) {
                for (std::size_t lane = 0; lane < counter_lanes; ++lane) {
                    fields[group][lane] += !Tested || groups[lane] == group ? ones[lane] : 0u;
                }
            }
        }
        for (std::uint32_t group = 0; group < Groups; ++group) {
            // Bytes 0 and 2, then 1 and 3, summed over the lanes in 16-bit halves (at most 16 * 255).
            std::uint32_t even = 0;
            std::uint32_t odd = 0;
            for (std::size_t lane = 0; lane < counter_lanes; ++lane) {
                even += fields[group][lane] & 0x00FF00FFu;
                odd += fields[group][lane] >> 8 & 0x00FF00FFu;
            }
            const std::uint32_t sums[4] = {even & 0xFFFFu, odd & 0xFFFFu, even >> 16, odd >> 16};
            const std::uint32_t base = 4 * (first + group);
            for (std::uint32_t value = base; value < m && value < base + 4; ++value) counts[value] += sums[value & 3u];
        }
    }
}

FREQUENZA_INLINE void count_each_body(const std::uint32_t* values, std::size_t count, std::uint32_t m,
                                      std::uint64_t* counts) {
    const std::size_t whole = count / counter_lanes * counter_lanes;
    if (m <= 4) {
        count_groups<1, false>(values, whole, m, 0, counts);
    } else {
        for (std::uint32_t first = 0; first < (m + 3) / 4; first += 2) {
            if ((m + 3) / 4 - first == 1) {
                count_groups<1>(values, whole, m, first, counts);
            } else {
                count_groups<2>(values, whole, m, first, counts);
            }
        }
    }
    for (std::size_t i = whole; i < count; ++i) ++counts[values[i]];
}

// No early exit: the loop stays one compare and one OR a vector, and the
// lists searched are short.
FREQUENZA_INLINE bool contains_body(const std::uint32_t* values, std::size_t count, std::uint32_t value) {
    std::uint32_t found = 0;
    for (std::size_t i = 0; i < count; ++i) found |= values[i] == value ? 1u : 0u;
    return found != 0;
}

// One build of the kernels: the bodies above compiled with the given target
// attribute (none for the portable build), gathered in name_kernels.
#define FREQUENZA_DRAW_KERNELS(name, target_attribute)                                                           \
    target_attribute std::uint64_t fill_draws_##name(std::uint64_t state, const remainder_by_multiply& r,        \
                                                     std::uint32_t* out, std::size_t count) {                    \
        return fill_draws_body(state, r, out, count);                                                            \
    }                                                                                                            \
    target_attribute void count_each_##name(const std::uint32_t* values, std::size_t count, std::uint32_t m,     \
                                            std::uint64_t* counts) {                                             \
        count_each_body(values, count, m, counts);                                                               \
    }                                                                                                            \
    target_attribute bool contains_##name(const std::uint32_t* values, std::size_t count, std::uint32_t value) { \
        return contains_body(values, count, value);                                                              \
    }                                                                                                            \
    constexpr draw_kernels name##_kernels{#name, fill_draws_##name, count_each_##name, contains_##name};

FREQUENZA_DRAW_KERNELS(portable, )

#if FREQUENZA_X86_KERNELS
FREQUENZA_DRAW_KERNELS(avx2, FREQUENZA_TARGET("avx2"))
FREQUENZA_DRAW_KERNELS(avx512, FREQUENZA_TARGET("avx512f,avx512dq,avx512vl,avx512bw"))

bool runs_avx2() { return __builtin_cpu_supports("avx2"); }
bool runs_avx512() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}
#endif

}  // namespace

remainder_by_multiply make_remainder_by_multiply(std::uint32_t divisor) {
    const unsigned shift = 31 + ceil_log2(divisor);
    const std::uint64_t multiplier = ((std::uint64_t{1} << shift) + divisor - 1) / divisor;
    return {multiplier, shift, divisor};
}

std::size_t available_draw_kernels(const draw_kernels** out, std::size_t capacity) {
    std::size_t found = 0;
    auto add = [&](const draw_kernels& kernels) {
        if (found < capacity) out[found] = &kernels;
        ++found;
    };
    add(portable_kernels);
#if FREQUENZA_X86_KERNELS
    if (runs_avx2()) add(avx2_kernels);
    if (runs_avx512()) add(avx512_kernels);
#endif
    return found < capacity ? found : capacity;
}

const draw_kernels& best_draw_kernels() {
    static const draw_kernels* const best = [] {
        const draw_kernels* kernels[3] = {};
        const std::size_t found = available_draw_kernels(kernels, 3);
        return kernels[found - 1];
    }();
    return *best;
}

}  // namespace frequenza
