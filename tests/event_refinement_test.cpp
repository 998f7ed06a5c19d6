#include "exact/event_refinement.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "exact_rationals.hpp"

namespace frequenza {
namespace {

using testing::hit_by_generating_function;
using testing::rational;

struct event_case {
    std::int32_t n, k, z;
    occupancy_event event;
};

std::string name_of(const event_case& c) {
    return std::to_string(c.n) + " " + std::to_string(c.k) + " " + std::to_string(c.z) +
           (c.event == occupancy_event::exactly ? " exactly" : " at least");
}

// Every enclosure holds the exact value, by each method as it comes, until
// one holds a single multiple of 1/m^K: that is the exact value, and the
// refinement ends there. Values exactly halfway between two 17-digit
// numbers, and ones that are not.
TEST(event_refinement, encloses_the_exact_value_and_pins_it_where_the_enclosure_is_narrow) {
    const event_case cases[] = {
        {2, 20, 10, occupancy_event::exactly},    // 0.176197052001953125
        {8, 8, 1, occupancy_event::exactly},      // 0.9792747497558593750
        {32, 6, 6, occupancy_event::at_least},    // 2.98023223876953125e-08
        {40, 7, 2, occupancy_event::exactly},     // 0.409122292236328125, not a binary fraction
        {365, 88, 3, occupancy_event::at_least},  // m^K of 749 bits: pinned on the way to 1024
        {200, 400, 2, occupancy_event::exactly},  // 3058 bits: pinned after 1024, 200 being even
    };
    for (const event_case& c : cases) {
        SCOPED_TRACE(name_of(c));
        const occupancy_question q = occupancy_question_for(c.n, c.k, c.z);
        rational exact;
        hit_by_generating_function(q.values.to_uint64(), q.draws.to_uint64(), q.run.to_uint64(),
                                   c.event == occupancy_event::at_least, exact.v);
        event_refinement r(c.event, q);
        int enclosures = 0;
        while (enclosures < 12 && r.next()) {
            ++enclosures;
            if (const fmpq* pinned = r.exact_hit()) {
                EXPECT_TRUE(fmpq_equal(pinned, exact.v));
                EXPECT_FALSE(r.next());
                break;
            }
            EXPECT_TRUE(arb_contains_fmpq(r.hit(), exact.v)) << "enclosure " << enclosures;
        }
        EXPECT_NE(r.exact_hit(), nullptr);
    }
}

// "Exactly 1" of 500 draws from 2^31 - 1 values misses by 2.2e-1767:
// inclusion-exclusion, chosen for its 500 values expected at Z, finds its
// miss lost in 1 - hit and hands over to the contour, which gives the miss
// itself.
TEST(event_refinement, hands_a_small_miss_over_to_the_method_that_gives_it) {
    const occupancy_question q = occupancy_question_for(2147483647, 500, 1);
    event_refinement r(occupancy_event::exactly, q);
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.method(), exact_method::inclusion_exclusion);
    EXPECT_FALSE(arb_is_positive(r.miss()));
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.method(), exact_method::contour);
    EXPECT_TRUE(arb_is_positive(r.miss()));
    EXPECT_GE(arb_rel_accuracy_bits(r.miss()), 60);
    EXPECT_LT(arf_cmp_2exp_si(arb_midref(r.miss()), -5868), 0);
    EXPECT_GT(arf_cmp_2exp_si(arb_midref(r.miss()), -5869), 0);
}

}  // namespace
}  // namespace frequenza
