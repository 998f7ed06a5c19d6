// Many values next to K: no count per value and no comparison sort of the
// whole draw. Each value falls in a bucket (its high bits: value >> shift),
// and a state byte per bucket, in a table small enough for the first- or
// second-level cache, tells the buckets that hold one draw from those that
// hold more. A draw alone in its bucket is a value drawn exactly once; the
// others, the candidates, are few when the buckets far outnumber the draws,
// and only they are sorted to get their exact counts. The states are cleared
// by the walks over the draws themselves, so nothing costs in proportion to
// the buckets.
//
// When the buckets of the whole range would not fit the cache, the draws are
// first split by their bucket's high bits into parts (a counting pass, then a
// scatter to a scratch buffer of K slots), and each part is filtered on its
// own with the same table. A value lies in exactly one part, so the first
// part with a value drawn exactly z times ends the trial. Where part 0 alone
// is expected to hold such a value, its draws are picked out of the stream
// as they are generated, and only when part 0 does not decide are the
// trial's draws generated again (from its first state) into the draw buffer
// and split: a trial that part 0 decides never writes its draws to memory,
// which for long draws is most of their cost (and, on several threads, the
// memory bandwidth they would share).
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "strategies/exact_counts.hpp"
#include "strategies/trial_strategies.hpp"

namespace frequenza {

namespace {

// Long draws are split into parts, and there the split costs more than the
// bucket states: fewer buckets a draw, larger parts. Measured on the benchmark's cases.
constexpr std::int32_t long_draw_min_k = 1 << 20;
struct bucket_sizes {
    unsigned load_bits;  // at least 2^load_bits buckets a draw
    unsigned part_bits;  // at most 2^part_bits buckets (and state bytes) a part
};
constexpr bucket_sizes short_draw_sizes{5, 16};
constexpr bucket_sizes long_draw_sizes{3, 17};

// A state byte a bucket: 0 for no draw, 1 for one, more for two or more (each
// draw doubles it and adds 1, which stays at 255 from the eighth draw on).
struct bucket_states {
    unsigned shift;      // the bucket of value x is x >> shift
    std::uint32_t mask;  // the buckets of one part: (x >> shift) & mask
    std::vector<std::uint8_t> states;
    std::vector<std::uint32_t> candidates;
};

// True when some value in draws[0..count) (all of one part) was drawn exactly
// z times; leaves every state 0.
template <class Draw>
bool part_has_count_of(bucket_states& buckets, const Draw* draws, std::size_t count, std::uint32_t z) {
    std::uint8_t* const states = buckets.states.data();
    const unsigned shift = buckets.shift;
    const std::uint32_t mask = buckets.mask;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t& state = states[(static_cast<std::uint32_t>(draws[i]) >> shift) & mask];
        state = static_cast<std::uint8_t>(2 * state + 1);
    }
    buckets.candidates.resize(count);
    std::uint32_t* const candidates = buckets.candidates.data();
    std::size_t found = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint32_t>(draws[i]);
        std::uint8_t& state = states[(value >> shift) & mask];
        const bool repeated = state > 1;
        candidates[found] = value;
        found += repeated ? 1 : 0;
        state = repeated ? state : 0;  // a repeated bucket is cleared below, after all its draws
    }
    for (std::size_t i = 0; i < found; ++i) states[(candidates[i] >> shift) & mask] = 0;
    // A draw alone in its bucket is a value drawn once.
    if (z == 1 && found < count) return true;
    return sorted_list_has_count_of(candidates, found, z);
}

// The draws of a trial split into parts: part p of value x is x >> shift,
// and after split_into_parts it lies in scratch[offsets[p] .. offsets[p + 1]).
struct part_split {
    unsigned shift;
    std::vector<std::uint32_t> offsets;       // parts + 1 entries
    std::vector<std::uint32_t> cursors;       // parts entries
    std::unique_ptr<std::int32_t[]> scratch;  // k slots, each written by the scatter before it is read
};

// Counts the draws of each part, then scatters draws[0..k) to split.scratch by part.
void split_into_parts(part_split& split, const std::int32_t* draws, std::size_t k) {
    std::vector<std::uint32_t>& offsets = split.offsets;
    std::fill(offsets.begin(), offsets.end(), 0u);
    for (std::size_t i = 0; i < k; ++i) ++offsets[(static_cast<std::uint32_t>(draws[i]) >> split.shift) + 1];
    for (std::size_t part = 1; part < offsets.size(); ++part) offsets[part] += offsets[part - 1];
    std::copy(offsets.begin(), offsets.end() - 1, split.cursors.begin());
    std::int32_t* const scratch = split.scratch.get();
    for (std::size_t i = 0; i < k; ++i) {
        scratch[split.cursors[static_cast<std::uint32_t>(draws[i]) >> split.shift]++] = draws[i];
    }
}

// Appends to out + taken the draws[0..count) of part 0 (x >> shift == 0),
// in order; returns the new taken. out has room for taken + count.
std::size_t pick_first_part(const std::uint32_t* draws, std::size_t count, unsigned shift, std::int32_t* out,
                            std::size_t taken) {
    for (std::size_t i = 0; i < count; ++i) {
        out[taken] = static_cast<std::int32_t>(draws[i]);
        taken += draws[i] >> shift == 0 ? 1 : 0;
    }
    return taken;
}

// Writes to out the draws of part 0 among the next k of the stream, in
// order, and returns how many; out has room for k. Part 0 is a small share
// of the values, so blocks of draws are first looked over by their least
// value (a vector minimum), and only a block that holds some is picked.
std::size_t stream_first_part(draw_stream& stream, std::size_t k, unsigned shift, std::int32_t* out) {
    constexpr std::size_t block = 32;
    std::size_t taken = 0;
    for (std::size_t left = k; left > 0;) {
        std::size_t count = 0;
        const std::uint32_t* draws = take_draws(stream, left, count);
        std::size_t i = 0;
        for (; i + block <= count; i += block) {
            std::uint32_t least = draws[i];
            for (std::size_t j = 1; j < block; ++j) least = std::min(least, draws[i + j]);
            if (least >> shift == 0) taken = pick_first_part(draws + i, block, shift, out, taken);
        }
        taken = pick_first_part(draws + i, count - i, shift, out, taken);
        left -= count;
    }
    return taken;
}

// log(z!) for z >= 1: summed up to 16, else by Stirling's series, whose
// error is below 10^-9 from there. (std::lgamma writes a global, signgam, and
// so is no function for threads.)
double log_factorial(std::int32_t z) {
    constexpr std::int32_t summed_up_to = 16;
    if (z <= summed_up_to) {
        double sum = 0;
        for (std::int32_t i = 2; i <= z; ++i) sum += std::log(static_cast<double>(i));
        return sum;
    }
    const double x = z;
    constexpr double half_log_two_pi = 0.91893853320467274178;
    return (x + 0.5) * std::log(x) - x + half_log_two_pi + 1 / (12 * x) - 1 / (360 * x * x * x);
}

// Whether part 0, the values below 2^shift of m, is expected to hold a value
// drawn exactly z times among k draws: by the Poisson estimate of each
// value's count, values * e^-l * l^z / z! with l = k / m, at least 1.
bool first_part_likely_hits(std::uint32_t m, std::int32_t k, std::int32_t z, unsigned shift) {
    const double values = std::min<double>(m, std::ldexp(1.0, static_cast<int>(shift)));
    const double per_value = static_cast<double>(k) / m;
    return std::log(values) - per_value + z * std::log(per_value) - log_factorial(z) >= 0;
}

// The layout of the buckets for m values and k draws: load_bits more bucket
// bits than the draws need, no more than the values have, and at most
// part_bits of them in one part.
struct bucket_layout {
    unsigned shift;       // the bucket of value x is x >> shift
    unsigned part_bits;   // buckets in one part: 2^part_bits
    unsigned parts_bits;  // parts: 2^parts_bits
};

bucket_layout choose_bucket_layout(std::uint32_t m, std::int32_t k) {
    const bucket_sizes sizes = k < long_draw_min_k ? short_draw_sizes : long_draw_sizes;
    const unsigned value_bits = ceil_log2(m);
    const unsigned bucket_bits = std::min(value_bits, ceil_log2(static_cast<std::uint64_t>(k)) + sizes.load_bits);
    const unsigned part_bits = std::min(bucket_bits, sizes.part_bits);
    return {value_bits - bucket_bits, part_bits, bucket_bits - part_bits};
}

}  // namespace

bool bucket_takes_first_part(std::uint32_t m, std::int32_t k, std::int32_t z) {
    const bucket_layout layout = choose_bucket_layout(m, k);
    return layout.parts_bits > 0 && first_part_likely_hits(m, k, z, layout.shift + layout.part_bits);
}

std::int32_t bucket_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                           std::int32_t trial_count, std::int32_t* draw_buffer) {
    const bucket_layout layout = choose_bucket_layout(m, k);
    const std::size_t part_buckets = std::size_t{1} << layout.part_bits;
    bucket_states buckets{
        layout.shift, static_cast<std::uint32_t>(part_buckets - 1), std::vector<std::uint8_t>(part_buckets, 0), {}};
    const auto wanted = static_cast<std::uint32_t>(z);
    const std::size_t parts = std::size_t{1} << layout.parts_bits;
    if (parts == 1) {
        return count_decided_trials(stream, k, trial_count, draw_buffer,
                                    [&](const auto* trial_draws, std::size_t count) {
                                        return part_has_count_of(buckets, trial_draws, count, wanted);
                                    });
    }
    const auto draws = static_cast<std::size_t>(k);
    part_split split{layout.shift + layout.part_bits, std::vector<std::uint32_t>(parts + 1),
                     std::vector<std::uint32_t>(parts), std::unique_ptr<std::int32_t[]>(new std::int32_t[draws])};
    const bool first_part_first = bucket_takes_first_part(m, k, z);
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        std::size_t part = 0;
        if (first_part_first) {
            const std::uint64_t trial_start = state_before_next(stream);
            const std::size_t taken = stream_first_part(stream, draws, split.shift, split.scratch.get());
            if (part_has_count_of(buckets, split.scratch.get(), taken, wanted)) {
                ++hits;
                continue;
            }
            draw_trial(*make_draw_stream(trial_start, m), k, draw_buffer);  // the same draws again
            part = 1;
        } else {
            draw_trial(stream, k, draw_buffer);
        }
        split_into_parts(split, draw_buffer, draws);
        bool hit = false;
        for (; part < parts && !hit; ++part) {
            const std::uint32_t begin = split.offsets[part];
            hit = part_has_count_of(buckets, split.scratch.get() + begin, split.offsets[part + 1] - begin, wanted);
        }
        hits += hit ? 1 : 0;
    }
    return hits;
}

}  // namespace frequenza
