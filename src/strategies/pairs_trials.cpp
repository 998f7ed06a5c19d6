// Short draws of at most 2^16 values (2 <= K <= 32) on processors with AVX2:
// a trial's draws as 16-bit numbers in one vector register (K <= 16) or two,
// and every draw compared with all of them at once. No table is touched.
//
// Why it is exact: lane i adds one for every draw equal to its own, its own
// draw among them, so it ends holding the number of times its value was
// drawn in the trial; the trial hits when a lane of a draw holds exactly z.
// Lanes past K hold no draw and no draw is taken from them; with AVX2 they
// start from a count no trial reaches (2^14), so they never hold z, and with
// AVX-512 a mask leaves them out of the test.
//
// The draws come from the stream as 32-bit numbers: a trial's are packed to
// 16 bits (with AVX2 in an order of lanes that does not matter, since every
// lane is compared with every draw). Each draw is also written out, a batch
// of trials ahead, as a 32-bit word holding it in both halves, which a
// broadcast from memory spreads over the 16-bit lanes without a shuffle (and,
// written that far ahead, without waiting for the store).
#include "strategies/trial_strategies.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define FREQUENZA_PAIRS_KERNEL 1
#if !defined(__clang__)
// GCC 12 takes the vectors its own AVX-512 intrinsics leave undefined on
// purpose for uninitialized values (its bug 105593).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#else
#define FREQUENZA_PAIRS_KERNEL 0
#endif

namespace frequenza {

#if FREQUENZA_PAIRS_KERNEL

namespace {

#define FREQUENZA_PAIRS_TARGET __attribute__((target("avx2")))

constexpr std::int16_t no_draw = 1 << 14;  // the count a lane past K starts from

// The hits of `trials` trials of k draws each, draws[t * k .. t * k + k) for
// trial t, words[i] = draws[i] in both 16-bit halves, with Registers (1: k <=
// 16, 2: k <= 32) vectors of 16 lanes a trial.
template <unsigned Registers>
FREQUENZA_PAIRS_TARGET std::int32_t pairs_hits(const std::uint32_t* draws, const std::uint32_t* words,
                                               std::size_t trials, unsigned k, std::uint32_t z) {
    constexpr unsigned groups = 2 * Registers;  // groups of 8 draws
    const unsigned whole = k / 8;               // groups that hold 8 draws
    const unsigned loaded = (k + 7) / 8;        // groups that hold a draw
    __m256i load_masks[groups];
    __m256i starts[Registers];
    for (unsigned group = 0; group < groups; ++group) {
        const __m256i lanes =
            _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(8 * group)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        load_masks[group] = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(k)), lanes);
    }
    for (unsigned r = 0; r < Registers; ++r) {
        // The counts' starts, packed as the draws are: 0 for a draw, no_draw past K.
        const __m256i none = _mm256_set1_epi32(no_draw);
        starts[r] = _mm256_packs_epi32(_mm256_andnot_si256(load_masks[2 * r], none),
                                       _mm256_andnot_si256(load_masks[2 * r + 1], none));
    }
    const __m256i wanted = _mm256_set1_epi16(static_cast<std::int16_t>(z));
    std::int32_t hits = 0;
    for (std::size_t trial = 0; trial < trials; ++trial, draws += k, words += k) {
        __m256i values[groups];
        for (unsigned group = 0; group < groups; ++group) {
            if (group < whole) {
                values[group] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + 8 * group));
            } else if (group < loaded) {
                values[group] =
                    _mm256_maskload_epi32(reinterpret_cast<const int*>(draws + 8 * group), load_masks[group]);
            } else {
                values[group] = _mm256_setzero_si256();
            }
        }
        __m256i lanes[Registers];
        __m256i counts[Registers];
        for (unsigned r = 0; r < Registers; ++r) {
            lanes[r] = _mm256_packus_epi32(values[2 * r], values[2 * r + 1]);
            counts[r] = starts[r];
        }
        // Two draws a step, each counted in a sum of its own (k >= 2).
        __m256i odd_counts[Registers];
        for (unsigned r = 0; r < Registers; ++r) odd_counts[r] = _mm256_setzero_si256();
        unsigned j = 0;
        for (; j + 2 <= k; j += 2) {
            const __m256i even_draw = _mm256_set1_epi32(static_cast<int>(words[j]));
            const __m256i odd_draw = _mm256_set1_epi32(static_cast<int>(words[j + 1]));
            for (unsigned r = 0; r < Registers; ++r) {
                counts[r] = _mm256_sub_epi16(counts[r], _mm256_cmpeq_epi16(lanes[r], even_draw));
                odd_counts[r] = _mm256_sub_epi16(odd_counts[r], _mm256_cmpeq_epi16(lanes[r], odd_draw));
            }
        }
        if (j < k) {
            const __m256i draw = _mm256_set1_epi32(static_cast<int>(words[j]));
            for (unsigned r = 0; r < Registers; ++r) {
                counts[r] = _mm256_sub_epi16(counts[r], _mm256_cmpeq_epi16(lanes[r], draw));
            }
        }
        for (unsigned r = 0; r < Registers; ++r) counts[r] = _mm256_add_epi16(counts[r], odd_counts[r]);
        __m256i exact = _mm256_cmpeq_epi16(counts[0], wanted);
        for (unsigned r = 1; r < Registers; ++r) exact = _mm256_or_si256(exact, _mm256_cmpeq_epi16(counts[r], wanted));
        hits += _mm256_testz_si256(exact, exact) ? 0 : 1;
    }
    return hits;
}

#define FREQUENZA_PAIRS_TARGET_AVX512 __attribute__((target("avx512f,avx512bw")))

// pairs_hits with AVX-512: the 32 draws of a trial in one vector's 16-bit
// lanes, each compared into a mask that adds one to the equal lanes.
FREQUENZA_PAIRS_TARGET_AVX512 std::int32_t pairs_hits_avx512(const std::uint32_t* draws, const std::uint32_t* words,
                                                             std::size_t trials, unsigned k, std::uint32_t z) {
    const auto low_mask = static_cast<__mmask16>(k >= 16 ? 0xFFFFu : (1u << k) - 1);
    const auto high_mask = static_cast<__mmask16>(k <= 16 ? 0u : (1u << (k - 16)) - 1);
    const auto valid = static_cast<__mmask32>(std::uint32_t{low_mask} | std::uint32_t{high_mask} << 16);
    const __m512i one = _mm512_set1_epi16(1);
    const __m512i wanted = _mm512_set1_epi16(static_cast<std::int16_t>(z));
    std::int32_t hits = 0;
    for (std::size_t trial = 0; trial < trials; ++trial, draws += k, words += k) {
        const __m512i low = _mm512_maskz_loadu_epi32(low_mask, draws);
        const __m512i high = k > 16 ? _mm512_maskz_loadu_epi32(high_mask, draws + 16) : _mm512_setzero_si512();
        const __m512i lanes =
            _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(low)), _mm512_cvtepi32_epi16(high), 1);
        __m512i counts = _mm512_setzero_si512();
        __m512i odd_counts = _mm512_setzero_si512();
        unsigned j = 0;
        for (; j + 2 <= k; j += 2) {
            const __m512i even_draw = _mm512_set1_epi32(static_cast<int>(words[j]));
            const __m512i odd_draw = _mm512_set1_epi32(static_cast<int>(words[j + 1]));
            counts = _mm512_mask_add_epi16(counts, _mm512_cmpeq_epi16_mask(lanes, even_draw), counts, one);
            odd_counts = _mm512_mask_add_epi16(odd_counts, _mm512_cmpeq_epi16_mask(lanes, odd_draw), odd_counts, one);
        }
        if (j < k) {
            const __m512i draw = _mm512_set1_epi32(static_cast<int>(words[j]));
            counts = _mm512_mask_add_epi16(counts, _mm512_cmpeq_epi16_mask(lanes, draw), counts, one);
        }
        const __m512i total = _mm512_add_epi16(counts, odd_counts);
        hits += _mm512_mask_cmpeq_epi16_mask(valid, total, wanted) != 0 ? 1 : 0;
    }
    return hits;
}

}  // namespace

bool pairs_trials_available() { return uses_instruction_set(instruction_set::avx2); }

std::int32_t pairs_trials(draw_stream& stream, std::int32_t k, std::int32_t z, std::int32_t trial_count) {
    const auto draws = static_cast<unsigned>(k);
    const auto wanted = static_cast<std::uint32_t>(z);
    const bool wide = uses_instruction_set(instruction_set::avx512);
    std::uint32_t words[contiguous_max];  // each draw in both halves, for the broadcasts
    return count_batched_trials(stream, k, trial_count, contiguous_max / draws,
                                [&](const std::uint32_t* batch, std::size_t trials) {
                                    for (std::size_t i = 0; i < trials * draws; ++i) words[i] = batch[i] * 0x10001u;
                                    if (wide) return pairs_hits_avx512(batch, words, trials, draws, wanted);
                                    return draws <= 16 ? pairs_hits<1>(batch, words, trials, draws, wanted)
                                                       : pairs_hits<2>(batch, words, trials, draws, wanted);
                                });
}

#else

bool pairs_trials_available() { return false; }

// Never called: no processor here has the kernel.
std::int32_t pairs_trials(draw_stream&, std::int32_t, std::int32_t, std::int32_t) { return 0; }

#endif

}  // namespace frequenza
