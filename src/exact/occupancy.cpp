#include "exact/occupancy.hpp"

namespace frequenza {

occupancy_question occupancy_question_for(std::int32_t n, std::int32_t k, std::int32_t z) {
    occupancy_question q;
    const std::uint32_t magnitude = n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
    q.values = magnitude == 0 ? 1 : magnitude;
    const bool one_value = q.values == 1;

    const bool exactly_known = k <= 1 || z <= 0 || z > k || one_value;
    if (exactly_known) {
        const bool can_hit = k > 0 && z > 0 && z <= k && n != -1;
        q.exactly = can_hit && z == k ? certainty::always : certainty::never;
    } else {
        q.exactly = certainty::computed;
    }

    if (k <= 0 || z > k) {
        q.at_least = certainty::never;
    } else if (z <= 1 || one_value) {
        q.at_least = certainty::always;
    } else if (static_cast<std::uint64_t>(k) > q.values * static_cast<std::uint64_t>(z - 1)) {
        q.at_least = certainty::always;  // pigeonhole
    } else {
        q.at_least = certainty::computed;
    }

    if (k > 0) q.draws = static_cast<std::uint64_t>(k);
    if (z > 0) q.run = static_cast<std::uint64_t>(z);
    return q;
}

}  // namespace frequenza
