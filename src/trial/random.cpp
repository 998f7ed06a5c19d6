/*
 * Jumps generator states ahead and turns clock readings into seeds.
 */
#include "trial/random.hpp"

namespace frequenza {

std::uint64_t random_jump(std::uint64_t state, std::uint64_t steps) {
    random_step map = random_steps(steps);
    // Unsigned wraparound is the mod 2^64; 0 steps return state unchanged.
    return map.multiplier * state + map.increment;
}

std::int32_t seed_from_clock(std::int64_t seconds) {
    // Checked before narrowing, so the cast keeps the value.
    if (seconds < 1 || seconds > INT32_MAX) return -1;
    return static_cast<std::int32_t>(seconds);
}

}  // namespace frequenza
