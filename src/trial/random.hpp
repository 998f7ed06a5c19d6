// The program's own pseudo-random generator: a 64-bit linear congruential
// generator, state' = state * 0x0000015A00004E35 + 1 (mod 2^64), whose output is
// bits 32..62 of the new state. One seed always gives the same sequence, on
// every platform, which is what makes a run's hit count reproducible.
//
// The state is passed explicitly rather than kept in a global, so the trial
// engine and the tests can hold as many independent states as they need.
// Stepping m times is the affine map state -> a_m * state + c_m, which
// random_jump composes by squaring to skip ahead in O(log m).
#pragma once

#include <cstdint>

namespace frequenza {

constexpr std::uint64_t random_multiplier = 0x0000015A00004E35ULL;
constexpr std::uint64_t random_increment = 1;
constexpr std::uint64_t random_state_unseeded = 1;  // the state before any seeding

// The affine map state -> multiplier * state + increment (mod 2^64).
struct random_step {
    std::uint64_t multiplier;
    std::uint64_t increment;
};

// state = seed read as an unsigned 32-bit number (high half 0).
inline void seed_random(std::uint64_t& random_state, std::int32_t seed) {
    random_state = static_cast<std::uint32_t>(seed);
}

// Output of a state just stepped to: bits 32..62, in 0..2^31-1.
inline std::int32_t random_output(std::uint64_t stepped_state) {
    return static_cast<std::int32_t>((stepped_state >> 32) & 0x7FFFFFFFu);
}

// Steps the state once; returns bits 32..62 of the new state, in 0..2^31-1.
inline std::int32_t next_random31(std::uint64_t& random_state) {
    random_state = random_state * random_multiplier + random_increment;
    return random_output(random_state);
}

// The map of `steps` generator steps: (a, c) with state -> a * state + c; O(log steps).
constexpr random_step random_steps(std::uint64_t steps) {
    random_step total{1, 0};
    random_step power{random_multiplier, random_increment};
    while (steps != 0) {
        if ((steps & 1u) != 0) {
            // total, then power: x -> power(total(x))
            total = {power.multiplier * total.multiplier, power.multiplier * total.increment + power.increment};
        }
        power = {power.multiplier * power.multiplier, power.multiplier * power.increment + power.increment};
        steps >>= 1;
    }
    return total;
}

// The state after `steps` generator steps from state; O(log steps).
std::uint64_t random_jump(std::uint64_t state, std::uint64_t steps);

// The seed for a clock reading: seconds itself when in 1..2^31-1, otherwise -1.
std::int32_t seed_from_clock(std::int64_t seconds);

}  // namespace frequenza
