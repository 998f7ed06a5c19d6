// The whole chain against the exact calculation: frequenza's engine, from
// fixed seeds (so the test is deterministic), on the common families and
// the hash-collision case, lands within 4.5 standard errors of the exact
// probability. A failure here is a fault in the engine, the generator or
// the calculation: never widen the bound to pass.
//
// The exact value is for uniform draws; the engine's remainders of a 31-bit
// generator favour the values below 2^31 mod |N| by 1 in 2^31/|N|, far below
// these tests' resolution.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "exact/exact_probability.hpp"
#include "trial/random.hpp"
#include "trial/trial.hpp"

namespace frequenza {
namespace {

struct statistics_case {
    std::int32_t n, k, z, trials, seed;
};

const statistics_case cases[] = {
    {365, 23, 2, 1000000, 20261216},    // the birthday problem
    {365, 88, 3, 200000, 1},            // three sharing a birthday
    {6, 6, 2, 1000000, 42},             // dice
    {6, 30, 5, 200000, 7},
    {16, 1000, 60, 100000, 3},          // few values, long trials
    {1000, 1000, 3, 100000, 1000},
    {1000000, 100000, 3, 10000, 5},     // many values
    {2147483647, 54562, 2, 10000, 31},  // a 32-bit hash's even chance of one collision
    {-2147483647 - 1, 77163, 2, 10000, 11},
};

TEST(exact_statistics, frequenzas_engine_lands_within_4_5_standard_errors_of_the_exact_value) {
    for (const statistics_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.k) + " " + std::to_string(c.z));
        const occupancy_question q = occupancy_question_for(c.n, c.k, c.z);
        real_ball hit, miss;
        ASSERT_TRUE(enclose_event(hit.v, miss.v, method_for(occupancy_event::exactly, q), occupancy_event::exactly,
                                  q, 64));
        const double p = arf_get_d(arb_midref(hit.v), ARF_RND_NEAR);

        std::vector<std::int32_t> buffer(static_cast<std::size_t>(c.k) + 1);
        buffer[static_cast<std::size_t>(c.k)] = sentinel_for(c.n);
        std::uint64_t state = random_state_unseeded;
        seed_random(state, c.seed);
        const std::int32_t hits = count_hits(state, c.n, c.k, c.z, c.trials, buffer.data(), 2);

        const double trials = c.trials;
        const double error = std::sqrt(p * (1.0 - p) / trials);
        EXPECT_LE(std::fabs(hits / trials - p), 4.5 * error) << hits << " hits in " << c.trials << ", p = " << p;
    }
}

}  // namespace
}  // namespace frequenza
