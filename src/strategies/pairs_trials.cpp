// Short draws of at most 2^16 values (2 <= K <= 48) on processors with AVX2:
// a trial's draws as 16-bit numbers in one vector register (K <= 16), two
// or three (one for K <= 32 with AVX-512), and every draw compared with all
// of them at once. No table is touched.
//
// Why it is exact: lane i adds one for every draw equal to its own, its own
// draw among them, so it ends holding the number of times its value was
// drawn in the trial; the trial hits when a lane of a draw holds exactly z.
// With AVX2 every lane holds a draw: lanes past K repeat draws of the trial,
// which count the same as the lanes they repeat. With AVX-512 (K <= 32, one
// vector) lanes past K hold no draw and a mask leaves them out of the test.
//
// The draws come from the stream as 32-bit numbers: a trial's are packed to
// 16 bits (with AVX2 in an order of lanes that does not matter, since every
// lane is compared with every draw). Each draw is broadcast from memory over
// the 16-bit lanes in one of two ways, two strategies: pairs writes it out, a
// batch of trials ahead, as a 32-bit word holding it in both halves, which
// a broadcast of 32 bits spreads without a shuffle (Intel's processors take
// one to broadcast 16 bits, on the port the compares share); direct_pairs
// (AVX2 alone) broadcasts its 16 low bits straight from the stream, without
// that pass over the draws (10 to 25% faster on AMD's Zen 3, measured).
#include "strategies/trial_strategies.hpp"

#include <utility>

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

// The registers of 16-bit lanes a trial of K draws takes.
template <unsigned K>
constexpr unsigned pairs_registers = K <= 16 ? 1 : (K + 15) / 16;

// The 16-bit lanes of a trial of K draws, 16 a register: every lane holds
// one of the trial's draws, each draw in one lane at least. Groups of 8
// draws are loaded from 0, 8, 16 and so on, a group past the draws from
// K - 8 (it may overlap the one before), and a register's second half
// repeats its first where the draws are fewer; below 8 draws, lane i holds
// draw i mod K. A draw held in two lanes counts the same in both, so the
// test for a lane at exactly z is unchanged.
template <unsigned K>
FREQUENZA_PAIRS_TARGET inline void load_lanes(const std::uint32_t* draws, __m256i* lanes) {
    constexpr unsigned groups = 2 * pairs_registers<K>;
    __m256i values[groups];
    if constexpr (K < 8) {
        const __m256i positions = _mm256_setr_epi32(0, 1 % K, 2 % K, 3 % K, 4 % K, 5 % K, 6 % K, 7 % K);
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(K), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        values[0] =
            _mm256_permutevar8x32_epi32(_mm256_maskload_epi32(reinterpret_cast<const int*>(draws), mask), positions);
        values[1] = values[0];
    } else {
        for (unsigned group = 0; group < groups; ++group) {
            const unsigned first = 8 * group + 8 <= K ? 8 * group : K - 8;
            values[group] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + first));
        }
    }
    for (unsigned r = 0; r < groups / 2; ++r) lanes[r] = _mm256_packus_epi32(values[2 * r], values[2 * r + 1]);
}

// The hits of `trials` trials of K draws each, draws[t * K .. t * K + K) for
// trial t; with Words, words[i] = draws[i] in both 16-bit halves, else
// words unused. Each draw's broadcast is compared with every lane, even and
// odd draws counted apart (two chains of adds); one build a draw count, so
// that the loop over the draws unrolls.
template <unsigned K, bool Words>
FREQUENZA_PAIRS_TARGET std::int32_t pairs_hits(const std::uint32_t* draws, const std::uint32_t* words,
                                               std::size_t trials, std::uint32_t z) {
    constexpr unsigned registers = pairs_registers<K>;
    const __m256i wanted = _mm256_set1_epi16(static_cast<std::int16_t>(z));
    std::int32_t hits = 0;
    for (std::size_t trial = 0; trial < trials; ++trial, draws += K, words += Words ? K : 0) {
        __m256i lanes[registers];
        load_lanes<K>(draws, lanes);
        __m256i counts[2][registers];
        for (unsigned r = 0; r < registers; ++r) counts[0][r] = counts[1][r] = _mm256_setzero_si256();
#pragma GCC unroll 48
        for (unsigned j = 0; j < K; ++j) {
            const __m256i draw = Words ? _mm256_set1_epi32(static_cast<int>(words[j]))
                                       : _mm256_set1_epi16(static_cast<std::int16_t>(draws[j]));
            for (unsigned r = 0; r < registers; ++r) {
                counts[j % 2][r] = _mm256_sub_epi16(counts[j % 2][r], _mm256_cmpeq_epi16(lanes[r], draw));
            }
        }
        __m256i exact = _mm256_setzero_si256();
        for (unsigned r = 0; r < registers; ++r) {
            exact = _mm256_or_si256(exact, _mm256_cmpeq_epi16(_mm256_add_epi16(counts[0][r], counts[1][r]), wanted));
        }
        hits += _mm256_testz_si256(exact, exact) ? 0 : 1;
    }
    return hits;
}

using pairs_hits_function = std::int32_t (*)(const std::uint32_t*, const std::uint32_t*, std::size_t, std::uint32_t);

// The build of pairs_hits for k draws, one of 2 + I for each I.
template <bool Words, unsigned... I>
pairs_hits_function pairs_hits_for(unsigned k, std::integer_sequence<unsigned, I...>) {
    pairs_hits_function chosen = nullptr;
    ((chosen = k == 2 + I ? &pairs_hits<2 + I, Words> : chosen), ...);
    return chosen;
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

bool direct_pairs_pay() {
    static const bool amd = __builtin_cpu_is("amd");
    return amd && !uses_instruction_set(instruction_set::avx512);  // pairs has an AVX-512 kernel
}

std::int32_t pairs_trials(draw_stream& stream, std::int32_t k, std::int32_t z, std::int32_t trial_count) {
    const auto draws = static_cast<unsigned>(k);
    const auto wanted = static_cast<std::uint32_t>(z);
    const bool wide = uses_instruction_set(instruction_set::avx512) && k <= pairs_chosen_max_k;
    const pairs_hits_function hits_of =
        pairs_hits_for<true>(draws, std::make_integer_sequence<unsigned, pairs_max_k - 1>{});
    std::uint32_t words[contiguous_max];  // each draw in both halves, for the broadcasts
    return count_batched_trials(stream, k, trial_count, contiguous_max / draws,
                                [&](const std::uint32_t* batch, std::size_t trials) {
                                    for (std::size_t i = 0; i < trials * draws; ++i) words[i] = batch[i] * 0x10001u;
                                    if (wide) return pairs_hits_avx512(batch, words, trials, draws, wanted);
                                    return hits_of(batch, words, trials, wanted);
                                });
}

std::int32_t direct_pairs_trials(draw_stream& stream, std::int32_t k, std::int32_t z, std::int32_t trial_count) {
    const auto draws = static_cast<unsigned>(k);
    const auto wanted = static_cast<std::uint32_t>(z);
    const pairs_hits_function hits_of =
        pairs_hits_for<false>(draws, std::make_integer_sequence<unsigned, pairs_max_k - 1>{});
    return count_batched_trials(
        stream, k, trial_count, contiguous_max / draws,
        [&](const std::uint32_t* batch, std::size_t trials) { return hits_of(batch, nullptr, trials, wanted); });
}

#else

bool pairs_trials_available() { return false; }

bool direct_pairs_pay() { return false; }

// Never called: no processor here has the kernel.
std::int32_t pairs_trials(draw_stream&, std::int32_t, std::int32_t, std::int32_t) { return 0; }
std::int32_t direct_pairs_trials(draw_stream&, std::int32_t, std::int32_t, std::int32_t) { return 0; }

#endif

}  // namespace frequenza
