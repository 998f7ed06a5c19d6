/*
 * Hands the engine the processors, clock and leftover memory of a machine_limits, which the runner
 * holds only by pointer, so each count reads the limits as they stand at that call.
 */
#include "engine/trial_runner.hpp"

#include <algorithm>

#include "engine/engine.hpp"

namespace frequenza {

std::int32_t count_hits_within(const machine_limits& limits, std::uint64_t& random_state, std::int32_t n,
                               std::int32_t k, std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer) {
    // Widened before the 1 is added, so the largest k cannot overflow; k = 1000 gives 4004 bytes,
    // a negative k 4.
    const std::uint64_t buffer_bytes = sizeof(std::int32_t) * (static_cast<std::uint64_t>(std::max(k, 0)) + 1);
    // Unsigned, so a plain subtraction would wrap to a huge room where the buffer takes it all.
    const std::uint64_t room = limits.memory_room > buffer_bytes ? limits.memory_room - buffer_bytes : 0;
    return count_hits(random_state, n, k, z, trial_count, draw_buffer, limits.processors, room, limits.clock);
}

trial_runner local_trial_runner(machine_limits* limits) {
    // Captures nothing, as it must to convert to the plain function pointer; limits travels as
    // context.
    return {[](void* context, std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
               std::int32_t trial_count, std::int32_t* draw_buffer) {
                return count_hits_within(*static_cast<const machine_limits*>(context), random_state, n, k, z,
                                         trial_count, draw_buffer);
            },
            limits};
}

}  // namespace frequenza
