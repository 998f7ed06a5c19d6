// Many values (any m) and thousands to a quarter of a million draws, as in
// the chance of a collision among hashed keys: a table of a trial's values
// would not fit the first-level cache, and a draw's random access to it
// would cost far more than making the draw. So the draws are split by their
// high bits into parts as they come from the stream (radix_split.hpp), each
// part's values a 2^(14 + tag_bits) share of the range, and each part is
// counted on its own through a table of 2^14 slots (part_filter.hpp), at
// least 64 slots a draw. A value lies in exactly one part, so the first part
// with a value drawn exactly z times ends the trial.
//
// A part's room holds the draws it is expected to get plus four standard
// deviations and 16; a trial where some part gets more (about one part in a
// million, at most) is drawn again, from its first state, into the draw
// buffer, sorted and its runs counted, as the plain trial does.
#include <algorithm>
#include <cmath>

#include "strategies/exact_counts.hpp"
#include "strategies/part_filter.hpp"
#include "strategies/radix_split.hpp"
#include "strategies/trial_strategies.hpp"
#include "trial/random.hpp"

namespace frequenza {

namespace {

constexpr unsigned load_bits = 6;  // at least 2^6 slots a draw

// The parts for m values and k draws.
struct radix_layout {
    unsigned parts_bits;  // 2^parts_bits parts
    unsigned tag_bits;    // value bits of a part besides its slot's
};

// The slots of every part together: load_bits more bits than the draws need,
// enough that a part's tag fits the slot beside its epoch, and no more than
// the values have, but at least one part's.
radix_layout choose_radix_layout(std::uint32_t m, std::int32_t k) {
    const unsigned value_bits = std::max(ceil_log2(m), part_filter_slot_bits);
    const unsigned wanted = std::max(ceil_log2(static_cast<std::uint64_t>(k)) + load_bits,
                                     std::max(value_bits - part_filter_max_tag_bits, part_filter_slot_bits));
    const unsigned all_slot_bits = std::min(value_bits, wanted);
    return {all_slot_bits - part_filter_slot_bits, value_bits - all_slot_bits};
}

// The draws part 0, the values below 2^part_value_bits, is expected to get
// of k: the heaviest part, since the values mod m below 2^31 mod m come up
// once more than the others.
double heaviest_part_draws(std::uint32_t m, std::int32_t k, unsigned part_value_bits) {
    const std::uint64_t outputs = std::uint64_t{1} << 31;
    const std::uint64_t width = std::min<std::uint64_t>(m, std::uint64_t{1} << part_value_bits);
    const std::uint64_t part_outputs = outputs / m * width + std::min(width, outputs % m);
    return static_cast<double>(k) * static_cast<double>(part_outputs) / static_cast<double>(outputs);
}

}  // namespace

std::size_t radix_part_room(std::uint32_t m, std::int32_t k) {
    const radix_layout layout = choose_radix_layout(m, k);
    const double expected = heaviest_part_draws(m, k, part_filter_slot_bits + layout.tag_bits);
    const auto room = static_cast<std::size_t>(std::ceil(expected + 4 * std::sqrt(expected))) + 16;
    return std::min(room, static_cast<std::size_t>(k));
}

std::int32_t radix_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                          std::int32_t trial_count, std::int32_t* draw_buffer, std::size_t part_room) {
    const radix_layout layout = choose_radix_layout(m, k);
    const auto draws = static_cast<std::size_t>(k);
    const auto wanted = static_cast<std::uint32_t>(z);
    part_filter filter(layout.tag_bits, part_room);
    radix_split split(layout.parts_bits, part_filter_slot_bits + layout.tag_bits, part_room);
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        start_split(split);
        bool within = true;
        for (std::size_t left = draws; left > 0 && within;) {
            std::size_t count = 0;
            const std::uint32_t* block = take_draws(stream, left, count);
            within = split_draws(split, block, count);
            left -= count;
            if (!within) skip_draws(stream, left);
        }
        bool hit = false;
        if (within) {
            for (std::size_t p = 0; p < split.parts && !hit; ++p) {
                hit = part_has_count_of(filter, part_begin(split, p), part_size(split, p), p, wanted);
            }
        } else {  // a part past its room: the same draws again, the plain way
            const std::uint64_t trial_start = random_jump(state_before_next(stream), 0 - std::uint64_t{draws});
            draw_trial(*make_draw_stream(trial_start, m), k, draw_buffer);
            hit = sorted_list_has_count_of(draw_buffer, draws, wanted);
        }
        hits += hit ? 1 : 0;
    }
    return hits;
}

}  // namespace frequenza
