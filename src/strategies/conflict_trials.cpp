// Short draws (2 <= K <= 32) on processors with AVX-512 conflict detection
// and vector popcount: a trial's draws sit in one or two vector registers,
// and no table is touched at all.
//
// Why it is exact: conflict detection gives each lane the set of earlier
// lanes that hold the same value, so its popcount c is the number of earlier
// draws of that value. The values drawn at least j times are as many as the
// lanes with c = j - 1, so the values drawn exactly z times are
// #(c = z - 1) - #(c = z), and the trial hits when that is positive. Lanes past
// K are loaded as zeros but come after every draw, so no draw counts them.
//
// With at most 8 draws, several trials share a vector, each lane's conflict
// bits cut down to its own trial's lanes. With 17 to 32 draws, lanes 0..15
// (A) and 16..31 (B) are two vectors. A lane of B also counts its equals in
// A: conflict detection on the four vectors that put a half of A (8 lanes)
// before a half of B gives, in the B lanes, the equal lanes of that half of A
// in their low 8 bits.
#include "strategies/trial_strategies.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define FREQUENZA_CONFLICT_KERNEL 1
#if !defined(__clang__)
// GCC 12 takes the vectors its own AVX-512 intrinsics leave undefined on
// purpose for uninitialized values (its bug 105593).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#else
#define FREQUENZA_CONFLICT_KERNEL 0
#endif

namespace frequenza {

#if FREQUENZA_CONFLICT_KERNEL

namespace {

#define FREQUENZA_CONFLICT_TARGET __attribute__((target("avx512f,avx512cd,avx512vpopcntdq")))

// 128-bit chunk selections of _mm512_shuffle_i32x4(x, y, ...): two chunks of
// x, then two of y.
constexpr int low_low = 0x44;    // x0 x1 y0 y1
constexpr int high_low = 0x4E;   // x2 x3 y0 y1
constexpr int low_high = 0xE4;   // x0 x1 y2 y3
constexpr int high_high = 0xEE;  // x2 x3 y2 y3

// #(valid lanes of c equal to z - 1) - #(valid lanes equal to z): the values
// those lanes hold exactly z times.
FREQUENZA_CONFLICT_TARGET inline int exact_counts(__m512i c, __mmask16 valid, __m512i below_z, __m512i at_z) {
    return __builtin_popcount(_mm512_mask_cmpeq_epi32_mask(valid, c, below_z)) -
           __builtin_popcount(_mm512_mask_cmpeq_epi32_mask(valid, c, at_z));
}

// For every lane of b: the number of earlier lanes of b and of all lanes of a with its value.
FREQUENZA_CONFLICT_TARGET inline __m512i earlier_equals_after(__m512i a, __m512i b) {
    const __m512i low_byte = _mm512_set1_epi32(0xFF);
    // Lanes 8..15 of each: the equal lanes of one half of a, for one half of b.
    const __m512i b_low_in_a_low =
        _mm512_and_si512(_mm512_conflict_epi32(_mm512_shuffle_i32x4(a, b, low_low)), low_byte);
    const __m512i b_low_in_a_high =
        _mm512_and_si512(_mm512_conflict_epi32(_mm512_shuffle_i32x4(a, b, high_low)), low_byte);
    const __m512i b_high_in_a_low =
        _mm512_and_si512(_mm512_conflict_epi32(_mm512_shuffle_i32x4(a, b, low_high)), low_byte);
    const __m512i b_high_in_a_high =
        _mm512_and_si512(_mm512_conflict_epi32(_mm512_shuffle_i32x4(a, b, high_high)), low_byte);
    const __m512i b_low = _mm512_or_si512(b_low_in_a_low, _mm512_slli_epi32(b_low_in_a_high, 8));
    const __m512i b_high = _mm512_or_si512(b_high_in_a_low, _mm512_slli_epi32(b_high_in_a_high, 8));
    const __m512i in_a = _mm512_shuffle_i32x4(b_low, b_high, high_high);  // lane i: b's lane i
    return _mm512_popcnt_epi32(_mm512_or_si512(_mm512_conflict_epi32(b), _mm512_slli_epi32(in_a, 16)));
}

// Hits among `trials` trials of k draws each, draws[t * k .. t * k + k) for trial t.
FREQUENZA_CONFLICT_TARGET std::int32_t conflict_hits(const std::uint32_t* draws, std::size_t trials, unsigned k,
                                                     std::uint32_t z) {
    const __m512i below_z = _mm512_set1_epi32(static_cast<int>(z - 1));
    const __m512i at_z = _mm512_set1_epi32(static_cast<int>(z));
    std::int32_t hits = 0;
    if (k <= 16) {
        // 16 / k trials side by side in one vector; each lane keeps the
        // conflict bits of its own trial's lanes only.
        const unsigned side_by_side = 16 / k;
        const std::uint32_t trial_lanes = (1u << k) - 1;
        alignas(64) std::uint32_t own_lanes[16] = {};
        for (unsigned lane = 0; lane < side_by_side * k; ++lane) own_lanes[lane] = trial_lanes << (lane / k * k);
        const __m512i own = _mm512_load_si512(own_lanes);
        while (trials > 0) {
            const unsigned now = trials < side_by_side ? static_cast<unsigned>(trials) : side_by_side;
            const auto valid = static_cast<__mmask16>((1u << (now * k)) - 1);
            const __m512i a = _mm512_maskz_loadu_epi32(valid, draws);
            const __m512i c = _mm512_popcnt_epi32(_mm512_and_si512(_mm512_conflict_epi32(a), own));
            const unsigned below = _mm512_mask_cmpeq_epi32_mask(valid, c, below_z);
            const unsigned at = _mm512_mask_cmpeq_epi32_mask(valid, c, at_z);
            for (unsigned trial = 0; trial < now; ++trial) {
                const unsigned shift = trial * k;
                hits += __builtin_popcount(below >> shift & trial_lanes) > __builtin_popcount(at >> shift & trial_lanes)
                            ? 1
                            : 0;
            }
            draws += now * k;
            trials -= now;
        }
    } else {
        const auto valid_b = static_cast<__mmask16>((1u << (k - 16)) - 1);
        for (std::size_t trial = 0; trial < trials; ++trial, draws += k) {
            const __m512i a = _mm512_loadu_si512(draws);
            const __m512i b = _mm512_maskz_loadu_epi32(valid_b, draws + 16);
            const int exact = exact_counts(_mm512_popcnt_epi32(_mm512_conflict_epi32(a)), 0xFFFF, below_z, at_z) +
                              exact_counts(earlier_equals_after(a, b), valid_b, below_z, at_z);
            hits += exact > 0 ? 1 : 0;
        }
    }
    return hits;
}

}  // namespace

bool conflict_trials_available() {
    static const bool detects_conflicts =
        __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512vpopcntdq");
    return detects_conflicts && uses_instruction_set(instruction_set::avx512);
}

bool conflict_detection_fast() {
    static const bool fast = __builtin_cpu_is("amd");
    return fast;
}

std::int32_t conflict_trials(draw_stream& stream, std::int32_t k, std::int32_t z, std::int32_t trial_count) {
    return count_batched_trials(stream, k, trial_count, contiguous_max / static_cast<std::size_t>(k),
                                [&](const std::uint32_t* draws, std::size_t trials) {
                                    return conflict_hits(draws, trials, static_cast<unsigned>(k),
                                                         static_cast<std::uint32_t>(z));
                                });
}

#else

bool conflict_trials_available() { return false; }

bool conflict_detection_fast() { return false; }

// Never called: no processor here has the kernel.
std::int32_t conflict_trials(draw_stream&, std::int32_t, std::int32_t, std::int32_t) { return 0; }

#endif

}  // namespace frequenza
