// Many values, draws few next to them (up to 2^16): one walk over the draws
// against a table indexed by a hash of the value, with 32 or more entries a
// draw, that remembers where each hash came up first. Equal values have
// equal hashes, so every value drawn more than once lies in a hash that came
// up again; such a hash adds its first draw and each later one to the
// candidates, which are few (about one draw in 32, plus the true repeats). A
// draw outside them is a value drawn exactly once, and a small table keyed by
// the whole value counts the candidates exactly. When the values fit the
// table, the hash is the value itself and only true repeats remain.
//
// An entry holds the trial's stamp, a flag for a first draw already among the
// candidates, and that draw's index. An entry of an earlier trial has another
// stamp, so the table is cleared only when the stamps run out.
#include <algorithm>
#include <vector>

#include "trial/exact_counts.hpp"
#include "trial/trial_strategies.hpp"

namespace frequenza {

namespace {

// Entries: 2^load_bits a draw, at least 2^16 (they stay in the second-level
// cache, and fewer candidates pay for it), at most 2^21 (8 MiB). Measured.
constexpr unsigned load_bits = 5;
constexpr unsigned hash_bits_min = 16;
constexpr unsigned hash_bits_max = 21;
constexpr unsigned index_bits = 16;
constexpr std::uint32_t first_listed = std::uint32_t{1} << index_bits;
constexpr unsigned stamp_shift = index_bits + 1;
constexpr std::uint32_t stamp_limit = std::uint32_t{1} << (32 - stamp_shift);
constexpr std::uint32_t hash_multiplier = 0x9E3779B1u;  // odd: value * it mod 2^32 is a bijection

struct first_seen_table {
    unsigned shift;  // hash of x: x, or the top 32 - shift bits of x * hash_multiplier
    bool identity;
    std::uint32_t stamp;  // 1 .. stamp_limit - 1
    std::vector<std::uint32_t> entries;
    std::vector<std::uint32_t> candidates;  // k slots
    exact_counter exact;                    // for k values
};

// Fills table.candidates with the draws whose hash came up more than once and
// returns how many; each draw is listed at most once. Hash: a callable value -> hash.
template <class Draw, class Hash>
std::size_t list_candidates(first_seen_table& table, const Draw* draws, std::size_t k, Hash hash) {
    if (++table.stamp == stamp_limit) {
        std::fill(table.entries.begin(), table.entries.end(), 0u);
        table.stamp = 1;
    }
    const std::uint32_t stamp = table.stamp;
    std::uint32_t* const entries = table.entries.data();
    std::uint32_t* const candidates = table.candidates.data();
    std::size_t found = 0;
    for (std::size_t i = 0; i < k; ++i) {
        const auto value = static_cast<std::uint32_t>(draws[i]);
        std::uint32_t& entry = entries[hash(value)];
        if (entry >> stamp_shift != stamp) {
            entry = stamp << stamp_shift | static_cast<std::uint32_t>(i);
            continue;
        }
        if ((entry & first_listed) == 0) {
            candidates[found++] = static_cast<std::uint32_t>(draws[entry & (first_listed - 1)]);
            entry |= first_listed;
        }
        candidates[found++] = value;
    }
    return found;
}

// True when some value in draws[0..k) was drawn exactly z times.
template <class Draw>
bool has_count_of(first_seen_table& table, const Draw* draws, std::size_t k, std::uint32_t z) {
    const unsigned shift = table.shift;
    const std::size_t count =
        table.identity ? list_candidates(table, draws, k, [](std::uint32_t value) { return value; })
                       : list_candidates(table, draws, k,
                                         [shift](std::uint32_t value) { return (value * hash_multiplier) >> shift; });
    if (z == 1 && count < k) return true;
    return count_list(table.exact, table.candidates.data(), count, z).at_target != 0;
}

}  // namespace

std::int32_t filter_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                           std::int32_t trial_count, std::int32_t* draw_buffer) {
    const auto draws = static_cast<std::size_t>(k);
    const unsigned value_bits = ceil_log2(m);
    const unsigned hash_bits =
        std::min({value_bits, std::max(ceil_log2(draws) + load_bits, hash_bits_min), hash_bits_max});
    first_seen_table table{32 - hash_bits,
                           value_bits <= hash_bits,
                           0,
                           std::vector<std::uint32_t>(std::size_t{1} << hash_bits, 0u),
                           std::vector<std::uint32_t>(draws),
                           exact_counter(draws)};
    const auto wanted = static_cast<std::uint32_t>(z);
    std::int32_t hits = 0;
    for (std::int32_t trial = 0; trial < trial_count; ++trial) {
        bool hit = false;
        if (draws <= contiguous_max) {
            hit = has_count_of(table, take_draws_contiguous(stream, draws), draws, wanted);
        } else {
            draw_trial(stream, k, draw_buffer);
            hit = has_count_of(table, draw_buffer, draws, wanted);
        }
        hits += hit ? 1 : 0;
    }
    return hits;
}

}  // namespace frequenza
