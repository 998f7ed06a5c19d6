// Few values and at most 12 draws, on processors with AVX-512 or AVX2: the
// packed counters of packed_trials.cpp, 16 (or 8) trials at once, one
// 32-bit lane each.
//
// A block of 16 trials is 16 * k draws, k vector registers in a row. Each
// draw becomes its counter increment 1 << (value * bits) by a lookup within a
// register (at most 16 values). Then, for each j < k, two-source permutes
// bring the j-th draw of every trial into that trial's lane and add it, so
// that after k rounds lane t holds the counters of trial t; the zero-field
// test of packed_trials.cpp on all 16 lanes at once gives their hits. Each
// draw count has its own build, so the permutes' positions and lane masks
// are constants.
//
// AVX2 has no two-source permute, and a lookup within a register reaches 8
// values: there a block is 8 trials, each draw's increment is looked up in
// two registers (values 0..7, 8..15), and the block's increments are summed
// into running sums as they lie (a scan within each register, carried from
// one register to the next). A trial's counters are the running sum at its
// last draw less that at the last draw before it: exact mod 2^32, and they
// fit 32 bits. Eight values are read back a block, not one a draw.
#include "strategies/trial_strategies.hpp"

#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define FREQUENZA_PACKED_LANES_KERNEL 1
#if !defined(__clang__)
// GCC 12 takes the vectors its own AVX-512 intrinsics leave undefined on
// purpose for uninitialized values (its bug 105593).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#else
#define FREQUENZA_PACKED_LANES_KERNEL 0
#endif

namespace frequenza {

#if FREQUENZA_PACKED_LANES_KERNEL

namespace {

#define FREQUENZA_PACKED_LANES_TARGET __attribute__((target("avx512f")))

constexpr unsigned lanes = 16;

// Where the j-th draw of each trial of a block of k-draw trials lies: in
// the register pair p = (t * k + j) / 32, at position (t * k + j) % 32 of it.
template <unsigned K>
struct gather_plan {
    static constexpr unsigned pairs = (K + 1) / 2;
    std::uint32_t positions[K][lanes];  // per j: lane t holds (t * k + j) % 32
    std::uint32_t from_pair[K][pairs];  // per j and pair p: the lanes t it serves, as a lane mask
};

template <unsigned K>
constexpr gather_plan<K> make_gather_plan() {
    gather_plan<K> plan{};
    for (unsigned j = 0; j < K; ++j) {
        for (unsigned t = 0; t < lanes; ++t) {
            const unsigned draw = t * K + j;
            plan.positions[j][t] = draw % 32;
            plan.from_pair[j][draw / 32] |= 1u << t;
        }
    }
    return plan;
}

// The packed counters of one trial a lane.
struct packed_fields {
    unsigned bits;
    alignas(64) std::uint32_t increments[lanes];  // per value v < m: 1 << (v * bits)
    std::uint32_t ones;                           // 1 in the lowest bit of each of the m fields
    std::uint32_t z_in_every_field;
};

// Hits among the first `now` trials of a block of 16 trials of K draws,
// draws[t * K .. t * K + K) for trial t (16 * K readable draws).
template <unsigned K>
FREQUENZA_PACKED_LANES_TARGET inline int block_hits(const std::uint32_t* draws, unsigned now, __m512i increments,
                                                    __m512i ones, __m512i tops, __m512i z_in_every_field) {
    static constexpr gather_plan<K> plan = make_gather_plan<K>();
    __m512i block[2 * gather_plan<K>::pairs];
#pragma GCC unroll 16
    for (unsigned q = 0; q < K; ++q) {
        block[q] = _mm512_permutexvar_epi32(_mm512_loadu_si512(draws + q * lanes), increments);
    }
    if (K % 2 != 0) block[K] = _mm512_setzero_si512();
    __m512i counts = _mm512_setzero_si512();
#pragma GCC unroll 16
    for (unsigned j = 0; j < K; ++j) {
        const __m512i positions = _mm512_loadu_si512(plan.positions[j]);
#pragma GCC unroll 8
        for (unsigned p = 0; p < gather_plan<K>::pairs; ++p) {
            const __m512i drawn = _mm512_permutex2var_epi32(block[2 * p], positions, block[2 * p + 1]);
            counts = _mm512_mask_add_epi32(counts, static_cast<__mmask16>(plan.from_pair[j][p]), counts, drawn);
        }
    }
    const __m512i differences = _mm512_xor_si512(counts, z_in_every_field);
    const __m512i zero_fields =
        _mm512_andnot_si512(differences, _mm512_and_si512(_mm512_sub_epi32(differences, ones), tops));
    const auto in_block = static_cast<__mmask16>((1u << now) - 1);
    return __builtin_popcount(_mm512_mask_test_epi32_mask(in_block, zero_fields, zero_fields));
}

// Hits among `trials` trials of K draws each, draws[t * K .. t * K + K) for
// trial t; a last block of fewer than 16 trials is read from a copy padded
// with zeros.
template <unsigned K>
FREQUENZA_PACKED_LANES_TARGET std::int32_t packed_lane_hits(const packed_fields& fields, const std::uint32_t* draws,
                                                            std::size_t trials) {
    const __m512i increments = _mm512_load_si512(fields.increments);
    const __m512i ones = _mm512_set1_epi32(static_cast<int>(fields.ones));
    const __m512i tops = _mm512_set1_epi32(static_cast<int>(fields.ones << (fields.bits - 1)));
    const __m512i z_in_every_field = _mm512_set1_epi32(static_cast<int>(fields.z_in_every_field));
    std::int32_t hits = 0;
    for (; trials >= lanes; trials -= lanes, draws += lanes * K) {
        hits += block_hits<K>(draws, lanes, increments, ones, tops, z_in_every_field);
    }
    if (trials > 0) {
        std::uint32_t padded[lanes * K] = {};
        std::copy(draws, draws + trials * K, padded);
        hits += block_hits<K>(padded, static_cast<unsigned>(trials), increments, ones, tops, z_in_every_field);
    }
    return hits;
}

#define FREQUENZA_PACKED_LANES_AVX2 __attribute__((target("avx2")))

constexpr unsigned narrow_lanes = 8;

// Hits among the first `now` trials of a block of 8 trials of K draws,
// draws[t * K .. t * K + K) for trial t (8 * K readable draws). The
// increments of values 0..7 and 8..15 are looked up in low_increments and
// high_increments.
template <unsigned K>
FREQUENZA_PACKED_LANES_AVX2 inline int narrow_block_hits(const std::uint32_t* draws, unsigned now,
                                                         __m256i low_increments, __m256i high_increments, __m256i ones,
                                                         __m256i tops, __m256i z_in_every_field) {
    const __m256i sevens = _mm256_set1_epi32(7);  // the largest low value, and the last lane
    const __m256i low_fourth = _mm256_setr_epi32(0, 0, 0, 0, 3, 3, 3, 3);
    alignas(32) std::uint32_t sums[narrow_lanes * K];  // sums[i]: the increments of draws 0..i, mod 2^32
    __m256i carry = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (unsigned r = 0; r < K; ++r) {
        const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + narrow_lanes * r));
        __m256i sum = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low_increments, values),
                                         _mm256_permutevar8x32_epi32(high_increments, values),
                                         _mm256_cmpgt_epi32(values, sevens));
        // Running sums within each half, then the low half's total added to the high half.
        sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 4));
        sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
        sum = _mm256_add_epi32(
            sum, _mm256_blend_epi32(_mm256_setzero_si256(), _mm256_permutevar8x32_epi32(sum, low_fourth), 0xF0));
        sum = _mm256_add_epi32(sum, carry);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums + narrow_lanes * r), sum);
        carry = _mm256_permutevar8x32_epi32(sum, sevens);
    }
    // Trial t's counters: the running sum at its last draw less that at the last draw before it.
    const __m256i ends = _mm256_setr_epi32(static_cast<int>(sums[K - 1]), static_cast<int>(sums[2 * K - 1]),
                                           static_cast<int>(sums[3 * K - 1]), static_cast<int>(sums[4 * K - 1]),
                                           static_cast<int>(sums[5 * K - 1]), static_cast<int>(sums[6 * K - 1]),
                                           static_cast<int>(sums[7 * K - 1]), static_cast<int>(sums[8 * K - 1]));
    const __m256i starts = _mm256_blend_epi32(
        _mm256_setzero_si256(), _mm256_permutevar8x32_epi32(ends, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)), 0xFE);
    const __m256i counts = _mm256_sub_epi32(ends, starts);
    const __m256i differences = _mm256_xor_si256(counts, z_in_every_field);
    const __m256i zero_fields =
        _mm256_andnot_si256(differences, _mm256_and_si256(_mm256_sub_epi32(differences, ones), tops));
    const auto misses = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(zero_fields, _mm256_setzero_si256()))));
    return __builtin_popcount(~misses & ((1u << now) - 1));
}

// packed_lane_hits, 8 trials a block.
template <unsigned K>
FREQUENZA_PACKED_LANES_AVX2 std::int32_t narrow_lane_hits(const packed_fields& fields, const std::uint32_t* draws,
                                                          std::size_t trials) {
    const __m256i low_increments = _mm256_load_si256(reinterpret_cast<const __m256i*>(fields.increments));
    const __m256i high_increments = _mm256_load_si256(reinterpret_cast<const __m256i*>(fields.increments + 8));
    const __m256i ones = _mm256_set1_epi32(static_cast<int>(fields.ones));
    const __m256i tops = _mm256_set1_epi32(static_cast<int>(fields.ones << (fields.bits - 1)));
    const __m256i z_in_every_field = _mm256_set1_epi32(static_cast<int>(fields.z_in_every_field));
    std::int32_t hits = 0;
    for (; trials >= narrow_lanes; trials -= narrow_lanes, draws += narrow_lanes * K) {
        hits +=
            narrow_block_hits<K>(draws, narrow_lanes, low_increments, high_increments, ones, tops, z_in_every_field);
    }
    if (trials > 0) {
        std::uint32_t padded[narrow_lanes * K] = {};
        std::copy(draws, draws + trials * K, padded);
        hits += narrow_block_hits<K>(padded, static_cast<unsigned>(trials), low_increments, high_increments, ones, tops,
                                     z_in_every_field);
    }
    return hits;
}

using lane_hits_function = std::int32_t (*)(const packed_fields&, const std::uint32_t*, std::size_t);

// The build of packed_lane_hits (Wide) or narrow_lane_hits for k draws, one
// of 2 + I for each I.
template <bool Wide, unsigned... I>
lane_hits_function lane_hits_for(unsigned k, std::integer_sequence<unsigned, I...>) {
    lane_hits_function chosen = nullptr;
    ((chosen = k == 2 + I ? (Wide ? &packed_lane_hits<2 + I> : &narrow_lane_hits<2 + I>) : chosen), ...);
    return chosen;
}

}  // namespace

bool packed_lanes_available() {
    return uses_instruction_set(instruction_set::avx512) || uses_instruction_set(instruction_set::avx2);
}

std::int32_t packed_lanes_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                                 std::int32_t trial_count) {
    packed_fields fields{packed_field_bits(k), {}, 0, 0};
    for (std::uint32_t value = 0; value < m; ++value) {
        fields.increments[value] = std::uint32_t{1} << (value * fields.bits);
        fields.ones |= fields.increments[value];
    }
    fields.z_in_every_field = fields.ones * static_cast<std::uint32_t>(z);
    // One build a draw count, 2 .. packed_lanes_max_k, and a lane width.
    constexpr auto draw_counts = std::make_integer_sequence<unsigned, packed_lanes_max_k - 1>{};
    const bool wide = uses_instruction_set(instruction_set::avx512);
    const lane_hits_function lane_hits = wide ? lane_hits_for<true>(static_cast<unsigned>(k), draw_counts)
                                              : lane_hits_for<false>(static_cast<unsigned>(k), draw_counts);
    const auto draws = static_cast<std::size_t>(k);
    return count_batched_trials(
        stream, k, trial_count, contiguous_max / draws / lanes * lanes,
        [&](const std::uint32_t* batch, std::size_t trials) { return lane_hits(fields, batch, trials); });
}

#else

bool packed_lanes_available() { return false; }

// Never called: no processor here has the kernel.
std::int32_t packed_lanes_trials(draw_stream&, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) { return 0; }

#endif

}  // namespace frequenza
