// Arbitrary (seed, N, K, Z, trial count, threads and chunk size): under every
// instruction set this processor runs, every strategy of the tuned engine
// that fits the parameters there; the chosen one spread over 1 to 8 threads
// in chunks of at least 1 to 8 trials; and the case's candidates raced in
// slices of 2 to 4 trials, race after race, timed by a clock that steps by
// the input's bytes past the parameters (whatever it makes win), must give
// the reference loop's hit count and leave the generator in the same state. K and
// the trial count are bounded so that the reference stays quick; N and the
// seed take any 32-bit value; Z is any value when its input is negative, and
// otherwise falls near 0..K, where hits happen.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "draws/draw_kernels.hpp"
#include "engine/dispatch.hpp"
#include "engine/engine.hpp"
#include "trial/random.hpp"
#include "trial/trial.hpp"

namespace {

// A clock that moves on by the next of `count` steps (taken in turn) at each reading.
struct stepping_clock {
    const std::uint8_t* steps;
    std::size_t count, next;
    std::uint64_t now;

    static std::uint64_t read(void* context) {
        auto& clock = *static_cast<stepping_clock*>(context);
        if (clock.count != 0) clock.now += clock.steps[clock.next++ % clock.count];
        return clock.now;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace frequenza;
    std::int32_t fields[6] = {};  // seed, N, K, Z, trial count, threads and chunk size
    std::memcpy(fields, data, size < sizeof fields ? size : sizeof fields);
    const std::int32_t seed = fields[0];
    const std::int32_t n = fields[1];
    const auto k = static_cast<std::int32_t>(static_cast<std::uint32_t>(fields[2]) % 3003) - 2;
    const std::int32_t z = fields[3] < 0 ? fields[3] : static_cast<std::int32_t>(fields[3] % (k < 0 ? 3 : k + 3)) - 1;
    const auto trial_count = static_cast<std::int32_t>(static_cast<std::uint32_t>(fields[4]) % 41) - 1;
    const unsigned threads = 1 + static_cast<std::uint32_t>(fields[5]) % 8;
    const std::int32_t chunk_trials = 1 + static_cast<std::int32_t>(static_cast<std::uint32_t>(fields[5]) / 8 % 8);

    const std::size_t slots = static_cast<std::size_t>(k < 0 ? 0 : k) + 1;
    std::vector<std::int32_t> reference_buffer(slots), tuned_buffer(slots);
    reference_buffer[slots - 1] = tuned_buffer[slots - 1] = sentinel_for(n);
    std::uint64_t reference_state = 0;
    seed_random(reference_state, seed);
    const std::int32_t expected = count_hits_reference(reference_state, n, k, z, trial_count, reference_buffer.data());
    for (instruction_set isa : every_instruction_set) {
        assume_instruction_sets_up_to(instruction_set::avx512);
        if (!uses_instruction_set(isa)) continue;
        assume_instruction_sets_up_to(isa);
        for (trial_strategy strategy : every_trial_strategy) {
            if (!trial_strategy_fits(strategy, n, k, z)) continue;
            std::uint64_t tuned_state = 0;
            seed_random(tuned_state, seed);
            const std::int32_t got = count_hits_with(strategy, tuned_state, n, k, z, trial_count, tuned_buffer.data());
            if (got != expected || tuned_state != reference_state || tuned_buffer[slots - 1] != sentinel_for(n))
                std::abort();
        }
    }
    std::uint64_t spread_state = 0;
    seed_random(spread_state, seed);
    const std::int32_t spread = count_hits_spread(choose_trial_strategy(n, k, z), spread_state, n, k, z, trial_count,
                                                  tuned_buffer.data(), threads, chunk_trials);
    if (spread != expected || spread_state != reference_state || tuned_buffer[slots - 1] != sentinel_for(n))
        std::abort();
    trial_strategy candidates[race_max_candidates];
    const int count = race_candidates(n, k, z, candidates);
    const race_plan plan{
        {candidates[0], candidates[count > 1 ? 1 : 0], candidates[count > 2 ? 2 : 0]}, count, 2 + chunk_trials % 3, 0};
    stepping_clock clock{data + sizeof fields, size > sizeof fields ? size - sizeof fields : 0, 0, 0};
    std::uint64_t raced_state = 0;
    seed_random(raced_state, seed);
    const std::int32_t raced = count_hits_racing(candidates[0], plan, {stepping_clock::read, &clock}, raced_state, n, k,
                                                 z, trial_count, tuned_buffer.data());
    if (raced != expected || raced_state != reference_state || tuned_buffer[slots - 1] != sentinel_for(n)) std::abort();
    return 0;
}
