#include "trial/random.hpp"

namespace frequenza {

random_step random_steps(std::uint64_t steps) {
    random_step total{1, 0};
    random_step power{random_multiplier, random_increment};
    while (steps != 0) {
        if ((steps & 1u) != 0) {
            // total after power: x -> power(total(x))
            total = {power.multiplier * total.multiplier, power.multiplier * total.increment + power.increment};
        }
        power = {power.multiplier * power.multiplier, power.multiplier * power.increment + power.increment};
        steps >>= 1;
    }
    return total;
}

std::uint64_t random_jump(std::uint64_t state, std::uint64_t steps) {
    random_step map = random_steps(steps);
    return map.multiplier * state + map.increment;
}

std::int32_t seed_from_clock(std::int64_t seconds) {
    if (seconds < 1 || seconds > INT32_MAX) return -1;
    return static_cast<std::int32_t>(seconds);
}

}  // namespace frequenza
