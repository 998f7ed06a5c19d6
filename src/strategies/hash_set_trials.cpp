// Many values (any m), draws few next to them: the draws of a trial go into
// a stamped hash set (hash_set.hpp), and the draws it finds already there,
// the repeats, alone decide the trial (repeats_hold_count, exact_counts.hpp).
// As in seen_trials.cpp, a trial where values at z are common mostly ends at
// its middle.
#include <memory>
#include <vector>

#include "strategies/exact_counts.hpp"
#include "strategies/hash_set.hpp"
#include "strategies/trial_strategies.hpp"

namespace frequenza {

namespace {

struct trial_tables {
    stamped_hash_set drawn;
    std::unique_ptr<std::uint32_t[]> repeats;  // k slots, written before they are read
    exact_counter exact;
    const draw_kernels* kernels;
    bool certify;  // whether a hit is likely certain at the middle of a trial
};

// True when some value in draws[0..k) was drawn exactly z times
// (decide_by_repeats, with the hash set as the set).
template <class Draw>
bool has_count_of(trial_tables& tables, const Draw* draws, std::size_t k, std::uint32_t z) {
    std::uint32_t* const repeats = tables.repeats.get();
    start_trial(tables.drawn);
    const auto list = [&](const Draw* part, std::size_t count, std::size_t listed) {
        return add_values(tables.drawn, part, count, repeats, listed);
    };
    return decide_by_repeats(draws, k, z, tables.certify, list, repeats, tables.exact, *tables.kernels);
}

}  // namespace

std::int32_t hash_set_trials(draw_stream& stream, std::uint32_t m, std::int32_t k, std::int32_t z,
                             std::int32_t trial_count, std::int32_t* draw_buffer) {
    const auto draws = static_cast<std::size_t>(k);
    trial_tables tables{stamped_hash_set(draws), std::unique_ptr<std::uint32_t[]>(new std::uint32_t[draws]),
                        exact_counter{}, stream.kernels, certificate_worth_trying(m, k, z)};
    const auto wanted = static_cast<std::uint32_t>(z);
    return count_decided_trials(stream, k, trial_count, draw_buffer, [&](const auto* trial_draws, std::size_t count) {
        return has_count_of(tables, trial_draws, count, wanted);
    });
}

}  // namespace frequenza
