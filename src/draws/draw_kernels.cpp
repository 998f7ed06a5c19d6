// The portable build is plain C++ that the compiler vectorises for the
// baseline of its target: a loop marked "// vectorised: sse2" or "neon" must
// come out vectorised for x86-64's SSE2 or ARM64's NEON, and
// tests/vectorisation_check.sh checks that from GCC's report.
#include "draws/draw_kernels.hpp"

#include <array>
#include <atomic>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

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

// The one source of the generic builds of fill_draws (portable and
// AVX-512); see the head of the header.
FREQUENZA_INLINE std::uint64_t fill_draws_body(std::uint64_t state, const remainder_by_multiply& r, std::uint32_t* out,
                                               std::size_t count) {
    std::uint64_t lanes[draw_lanes];
    for (std::size_t j = 0; j < draw_lanes; ++j) lanes[j] = lane_steps[j].multiplier * state + lane_steps[j].increment;
    const std::uint64_t multiplier = r.multiplier;
    const unsigned shift = r.shift;
    const std::uint32_t divisor = r.divisor;
    for (std::size_t block = 0;; block += draw_lanes) {
        for (std::size_t j = 0; j < draw_lanes; ++j) {  // vectorised: sse2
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

#if defined(__aarch64__)
// fill_draws for vectors that multiply 32-bit numbers but not 64-bit ones
// (ARM64's NEON): each lane state kept as two 32-bit halves, so that a step
// takes one widening multiply (lo * a_lo) and two 32-bit ones (hi * a_lo,
// lo * a_hi), and a remainder one widening multiply and one 32-bit one. The
// compiler vectorises both loops. The remainder's multiplier is
// kept once a lane: from a lone copy, GCC 12 does not see the widening
// multiply. On x86-64, whose baseline SSE2 has no 32-bit multiply, this is
// slower than fill_draws_body with scalar 64-bit steps.
FREQUENZA_INLINE std::uint64_t fill_draws_halves_body(std::uint64_t state, const remainder_by_multiply& r,
                                                      std::uint32_t* out, std::size_t count) {
    std::uint32_t low[draw_lanes];
    std::uint32_t high[draw_lanes];
    std::uint32_t multipliers[draw_lanes];
    for (std::size_t j = 0; j < draw_lanes; ++j) {
        const std::uint64_t lane = lane_steps[j].multiplier * state + lane_steps[j].increment;
        low[j] = static_cast<std::uint32_t>(lane);
        high[j] = static_cast<std::uint32_t>(lane >> 32);
        multipliers[j] = static_cast<std::uint32_t>(r.multiplier);
    }
    const unsigned shift = r.shift;
    const std::uint32_t divisor = r.divisor;
    constexpr auto a_low = static_cast<std::uint32_t>(lanes_step.multiplier);
    constexpr auto a_high = static_cast<std::uint32_t>(lanes_step.multiplier >> 32);
    constexpr auto c_low = static_cast<std::uint32_t>(lanes_step.increment);
    constexpr auto c_high = static_cast<std::uint32_t>(lanes_step.increment >> 32);
    for (std::size_t block = 0;; block += draw_lanes) {
        for (std::size_t j = 0; j < draw_lanes; ++j) {  // vectorised: neon
            const std::uint32_t x = high[j] & 0x7FFFFFFFu;
            const auto quotient = static_cast<std::uint32_t>((std::uint64_t{x} * multipliers[j]) >> shift);
            out[block + j] = x - quotient * divisor;
        }
        if (block + draw_lanes == count) break;
        for (std::size_t j = 0; j < draw_lanes; ++j) {  // vectorised: neon
            const std::uint64_t product = std::uint64_t{low[j]} * a_low + c_low;
            high[j] = static_cast<std::uint32_t>(product >> 32) + high[j] * a_low + low[j] * a_high + c_high;
            low[j] = static_cast<std::uint32_t>(product);
        }
    }
    return std::uint64_t{high[draw_lanes - 1]} << 32 | low[draw_lanes - 1];
}
#endif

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
        for (std::size_t i = start; i < end; i += counter_lanes) {  // vectorised: neon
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
    for (std::size_t i = 0; i < count; ++i) found |= values[i] == value ? 1u : 0u;  // vectorised: sse2 neon
    return found != 0;
}

// The same for a table of byte counters, emptied as it is read: one load,
// compare, OR and store of zero a vector.
FREQUENZA_INLINE bool find_and_clear_body(std::uint8_t* counts, std::size_t count, std::uint8_t value) {
    std::uint8_t found = 0;
    for (std::size_t i = 0; i < count; ++i) {  // vectorised: sse2 neon
        found |= counts[i] == value ? 1 : 0;
        counts[i] = 0;
    }
    return found != 0;
}

// The same for eight tables side by side, a byte lane of each word a table:
// a byte's compare and store of zero as above, a line of 64 bytes a pass
// (two vectors of AVX2, and two chains of ORs), the lanes told apart only
// at the end (a byte's lane is its place in its word, which the byte order
// moves but never shares between two lanes).
FREQUENZA_INLINE std::uint32_t find_and_clear_lanes_body(std::uint64_t* words, std::size_t count, std::uint8_t value) {
    constexpr std::size_t pass = 64;  // eight words
    auto* const bytes = reinterpret_cast<std::uint8_t*>(words);
    std::uint8_t found[pass] = {};
    for (std::size_t i = 0; i < count * sizeof words[0]; i += pass) {
        for (std::size_t b = 0; b < pass; ++b) {  // vectorised: sse2 neon
            found[b] |= bytes[i + b] == value ? 0xFF : 0;
            bytes[i + b] = 0;
        }
    }
    std::uint32_t lanes = 0;
    for (std::size_t lane = 0; lane < sizeof words[0]; ++lane) {
        std::uint8_t any = 0;
        for (std::size_t b = lane; b < pass; b += sizeof words[0]) any |= found[b];
        lanes += any != 0 ? 1 : 0;
    }
    return lanes;
}

// One build of the kernels: the bodies above compiled with the given target
// attribute (none for the portable build), as name_fill_draws,
// name_count_each, name_contains, name_find_and_clear and
// name_find_and_clear_lanes.
#define FREQUENZA_FILL_DRAWS(name, target_attribute)                                                      \
    target_attribute std::uint64_t fill_draws_##name(std::uint64_t state, const remainder_by_multiply& r, \
                                                     std::uint32_t* out, std::size_t count) {             \
        return fill_draws_body(state, r, out, count);                                                     \
    }
#define FREQUENZA_COUNT_KERNELS(name, target_attribute)                                                          \
    target_attribute void count_each_##name(const std::uint32_t* values, std::size_t count, std::uint32_t m,     \
                                            std::uint64_t* counts) {                                             \
        count_each_body(values, count, m, counts);                                                               \
    }                                                                                                            \
    target_attribute bool contains_##name(const std::uint32_t* values, std::size_t count, std::uint32_t value) { \
        return contains_body(values, count, value);                                                              \
    }                                                                                                            \
    target_attribute bool find_and_clear_##name(std::uint8_t* counts, std::size_t count, std::uint8_t value) {   \
        return find_and_clear_body(counts, count, value);                                                        \
    }                                                                                                            \
    target_attribute std::uint32_t find_and_clear_lanes_##name(std::uint64_t* words, std::size_t count,          \
                                                               std::uint8_t value) {                             \
        return find_and_clear_lanes_body(words, count, value);                                                   \
    }

#if defined(__aarch64__)
std::uint64_t fill_draws_portable(std::uint64_t state, const remainder_by_multiply& r, std::uint32_t* out,
                                  std::size_t count) {
    return fill_draws_halves_body(state, r, out, count);
}
#else
FREQUENZA_FILL_DRAWS(portable, )
#endif
FREQUENZA_COUNT_KERNELS(portable, )
constexpr draw_kernels portable_kernels{"portable",        fill_draws_portable,     count_each_portable,
                                        contains_portable, find_and_clear_portable, find_and_clear_lanes_portable};

#if FREQUENZA_X86_KERNELS
#define FREQUENZA_AVX2 FREQUENZA_TARGET("avx2")
#define FREQUENZA_AVX512 FREQUENZA_TARGET("avx512f,avx512dq,avx512vl,avx512bw")

// fill_draws written for AVX2, which has no 64-bit multiply: the 32 lane
// states in eight registers of four, each state times the 32-step
// multiplier a from three 32 x 32 -> 64-bit multiplies (lo * a_lo, and
// hi * a_lo + lo * a_hi for the high half), the quotient x * M >> s from one
// more (x < 2^31 and M < 2^32), and x - q * m from a last one. The vector
// ports that multiply also shift, so shifts give way to shuffles where they
// can: one shuffle brings each state's high half down, both for x and for
// hi * a_lo. Registers 2p and 2p+1 hold the draws 8p + {0, 2, 4, 6} and
// 8p + {1, 3, 5, 7}: their remainders, in the low halves of 64-bit lanes,
// interleave by one shuffle and one blend into eight draws in order.
// x mod m for x in the low halves of 64-bit lanes.
FREQUENZA_AVX2 FREQUENZA_INLINE __m256i lane_remainders(__m256i x, __m256i multiplier, __m256i shift, __m256i divisor) {
    const __m256i quotient = _mm256_srlv_epi64(_mm256_mul_epu32(x, multiplier), shift);
    return _mm256_sub_epi64(x, _mm256_mul_epu32(quotient, divisor));
}

FREQUENZA_AVX2 std::uint64_t fill_draws_avx2(std::uint64_t state, const remainder_by_multiply& r, std::uint32_t* out,
                                             std::size_t count) {
    constexpr std::size_t registers = draw_lanes / 4;
    __m256i states[registers];
    for (std::size_t i = 0; i < registers; ++i) {
        std::uint64_t lanes[4];
        for (std::size_t j = 0; j < 4; ++j) {
            const random_step& step = lane_steps[8 * (i / 2) + 2 * j + i % 2];
            lanes[j] = step.multiplier * state + step.increment;
        }
        states[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
    }
    const __m256i a_low = _mm256_set1_epi64x(static_cast<long long>(lanes_step.multiplier & 0xFFFFFFFFu));
    const __m256i a_high = _mm256_set1_epi64x(static_cast<long long>(lanes_step.multiplier >> 32));
    const __m256i c = _mm256_set1_epi64x(static_cast<long long>(lanes_step.increment));
    const __m256i multiplier = _mm256_set1_epi64x(static_cast<long long>(r.multiplier));
    const __m256i shift = _mm256_set1_epi64x(r.shift);
    const __m256i divisor = _mm256_set1_epi64x(r.divisor);
    const __m256i output_bits = _mm256_set1_epi32(0x7FFFFFFF);
    for (std::size_t block = 0;; block += draw_lanes) {
        const __m256i last = states[registers - 1];  // draw block + 31
        for (std::size_t i = 0; i < registers; i += 2) {
            const __m256i highs[2] = {_mm256_shuffle_epi32(states[i], 0xF5), _mm256_shuffle_epi32(states[i + 1], 0xF5)};
            const __m256i even = lane_remainders(_mm256_and_si256(highs[0], output_bits), multiplier, shift, divisor);
            const __m256i odd = lane_remainders(_mm256_and_si256(highs[1], output_bits), multiplier, shift, divisor);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + block + 4 * i),
                                _mm256_blend_epi32(even, _mm256_shuffle_epi32(odd, 0xA0), 0xAA));
            for (std::size_t k = 0; k < 2; ++k) {
                const __m256i lanes = states[i + k];
                const __m256i cross =
                    _mm256_add_epi64(_mm256_mul_epu32(highs[k], a_low), _mm256_mul_epu32(lanes, a_high));
                states[i + k] =
                    _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(lanes, a_low), _mm256_slli_epi64(cross, 32)), c);
            }
        }
        if (block + draw_lanes == count) return static_cast<std::uint64_t>(_mm256_extract_epi64(last, 3));
    }
}
FREQUENZA_COUNT_KERNELS(avx2, FREQUENZA_AVX2)
constexpr draw_kernels avx2_kernels{"avx2",        fill_draws_avx2,     count_each_avx2,
                                    contains_avx2, find_and_clear_avx2, find_and_clear_lanes_avx2};

FREQUENZA_FILL_DRAWS(avx512, FREQUENZA_AVX512)
FREQUENZA_COUNT_KERNELS(avx512, FREQUENZA_AVX512)
constexpr draw_kernels avx512_kernels{"avx512",        fill_draws_avx512,     count_each_avx512,
                                      contains_avx512, find_and_clear_avx512, find_and_clear_lanes_avx512};

bool runs_avx2() { return __builtin_cpu_supports("avx2"); }
bool runs_avx512() {  // the features the avx512 build is compiled for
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

namespace {

// What this processor runs, asked once.
bool processor_runs(instruction_set isa) {
#if FREQUENZA_X86_KERNELS
    static const bool avx2 = runs_avx2();
    static const bool avx512 = runs_avx512();
    switch (isa) {
        case instruction_set::portable: return true;
        case instruction_set::avx2: return avx2;
        case instruction_set::avx512: return avx512;
    }
    return false;
#else
    return isa == instruction_set::portable;
#endif
}

std::atomic<instruction_set> assumed_ceiling{instruction_set::avx512};

}  // namespace

const char* instruction_set_name(instruction_set isa) {
    switch (isa) {
        case instruction_set::portable: return "portable";
        case instruction_set::avx2: return "avx2";
        case instruction_set::avx512: return "avx512";
    }
    return "?";
}

bool uses_instruction_set(instruction_set isa) {
    return isa <= assumed_ceiling.load(std::memory_order_relaxed) && processor_runs(isa);
}

void assume_instruction_sets_up_to(instruction_set ceiling) {
    assumed_ceiling.store(ceiling, std::memory_order_relaxed);
}

const draw_kernels& draw_kernels_for(instruction_set isa) {
#if FREQUENZA_X86_KERNELS
    if (isa == instruction_set::avx512) return avx512_kernels;
    if (isa == instruction_set::avx2) return avx2_kernels;
#else
    (void)isa;
#endif
    return portable_kernels;
}

std::size_t available_draw_kernels(const draw_kernels** out, std::size_t capacity) {
    std::size_t found = 0;
    for (instruction_set isa : every_instruction_set) {
        if (uses_instruction_set(isa) && found < capacity) out[found++] = &draw_kernels_for(isa);
    }
    return found;
}

const draw_kernels& best_draw_kernels() {
    const draw_kernels* kernels[3] = {};
    const std::size_t found = available_draw_kernels(kernels, 3);
    return *kernels[found - 1];
}

}  // namespace frequenza
