// Few values and few draws: every count in a bit field of one 64-bit word.
#include "strategies/trial_strategies.hpp"

namespace frequenza {

unsigned packed_field_bits(std::int32_t k) {
    unsigned bits = 2;
    while ((std::int64_t{1} << bits) <= k) ++bits;
    return bits;
}

// Few values and few draws: every count in a field of `bits` bits of one
// 64-bit word (m * bits <= 64, k < 2^bits). A draw x adds 1 << (x * bits); the
// trial hits when some field equals z, found by the zero-field test on the
// word XOR z in every field.
std::int32_t packed_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                           std::int32_t trial_count) {
    const unsigned bits = packed_field_bits(k);
    std::uint64_t ones = 0;  // 1 in the lowest bit of each of the m fields
    for (std::uint32_t field = 0; field < m; ++field) ones |= std::uint64_t{1} << (field * bits);
    const std::uint64_t tops = ones << (bits - 1);
    const std::uint64_t z_in_every_field = ones * static_cast<std::uint64_t>(z);
    const auto draws_a_trial = static_cast<std::size_t>(k);
    return count_batched_trials(stream, k, trial_count, contiguous_max / draws_a_trial,
                                [&](const std::uint32_t* draws, std::size_t trials) {
                                    std::int32_t hits = 0;
                                    for (std::size_t trial = 0; trial < trials; ++trial, draws += draws_a_trial) {
                                        std::uint64_t counts = 0;
                                        for (std::size_t i = 0; i < draws_a_trial; ++i) {
                                            counts += std::uint64_t{1} << (draws[i] * bits);
                                        }
                                        const std::uint64_t differences = counts ^ z_in_every_field;
                                        hits += ((differences - ones) & ~differences & tops) != 0 ? 1 : 0;
                                    }
                                    return hits;
                                });
}

}  // namespace frequenza
