/*
 * Sorts the signed inputs into certain, impossible or still to compute, taking exact-Z from the
 * engine's rules and deciding at-least-Z by counting.
 */
#include "exact/occupancy.hpp"

#include "draws/draw_stream.hpp"
#include "engine/engine.hpp"

namespace frequenza {

occupancy_question occupancy_question_for(std::int32_t n, std::int32_t k, std::int32_t z) {
    occupancy_question q;
    const std::uint32_t magnitude = magnitude_of(n);
    q.values = magnitude == 0 ? 1 : magnitude;
    const bool one_value = q.values == 1;

    if (trial_outcome_known(n, k, z)) {
        q.exactly = known_trial_hits(n, k, z) ? certainty::always : certainty::never;
    } else {
        q.exactly = certainty::computed;
    }

    if (k <= 0 || z > k) {
        q.at_least = certainty::never;
    } else if (z <= 1 || one_value) {
        q.at_least = certainty::always;
    } else if (static_cast<std::uint64_t>(k) > q.values * static_cast<std::uint64_t>(z - 1)) {
        // With 365 values and z = 2, 366 draws land here and 365 do not; the 64-bit product stays
        // within 2^62.
        q.at_least = certainty::always;  // pigeonhole
    } else {
        q.at_least = certainty::computed;
    }

    // Negative inputs leave 0 here instead of wrapping to huge unsigned counts.
    if (k > 0) q.draws = static_cast<std::uint64_t>(k);
    if (z > 0) q.run = static_cast<std::uint64_t>(z);
    return q;
}

}  // namespace frequenza
