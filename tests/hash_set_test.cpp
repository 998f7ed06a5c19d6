#include "strategies/hash_set.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace frequenza {
namespace {

// The value whose product with the set's multiplier is slot << 16 | low: a
// set for one value has 2^16 slots, chosen by the product's high 16 bits.
std::uint32_t value_at(std::uint32_t slot, std::uint32_t low) {
    std::uint32_t inverse = stamped_hash_set::multiplier;  // Newton's steps: correct to 32 bits after four
    for (int step = 0; step < 4; ++step) inverse *= 2 - stamped_hash_set::multiplier * inverse;
    return (slot << 16 | low) * inverse;
}

std::vector<std::uint32_t> repeats_of(stamped_hash_set& set, const std::vector<std::uint32_t>& values) {
    std::vector<std::uint32_t> repeats(values.size());
    start_trial(set);
    repeats.resize(add_values(set, values.data(), values.size(), repeats.data(), 0));
    return repeats;
}

TEST(stamped_hash_set, finds_every_value_again_where_values_share_slots) {
    const std::uint32_t a = value_at(7, 1), b = value_at(7, 2), c = value_at(7, 3);
    const std::uint32_t last = value_at(0xFFFF, 1), wraps = value_at(0xFFFF, 2), first = value_at(0, 5);
    const std::uint32_t p = value_at(3, 9), q = value_at(4, 9);
    struct trial_case {
        std::vector<std::uint32_t> values;
        std::vector<std::uint32_t> repeats;
    };
    const trial_case trials[] = {
        {{a, b, c, a, c, a}, {a, c, a}},  // three values in one slot and the two after it
        {{last, wraps, first, wraps, first, last}, {wraps, first, last}},  // probing past the last slot
        {{p, q}, {}},                                                      // equal low bits in two slots
        {{value_at(3, 1), p, q, p}, {p}},  // p lies one past its home, in q's home: p and q stay apart
        {{p, q, q, 0, 0, 0}, {q, 0, 0}},
        {{a}, {}},  // a new trial forgets the last
    };
    stamped_hash_set set(16);
    for (const trial_case& trial : trials) EXPECT_EQ(repeats_of(set, trial.values), trial.repeats);
}

TEST(stamped_hash_set, places_values_up_to_255_slots_past_their_home_and_refuses_the_next) {
    stamped_hash_set set(16);
    std::vector<std::uint32_t> one_home;
    for (std::uint32_t low = 0; low < 256; ++low) one_home.push_back(value_at(40, low));
    EXPECT_EQ(repeats_of(set, one_home).size(), 0u);
    one_home.push_back(one_home[255]);
    EXPECT_EQ(repeats_of(set, one_home), std::vector<std::uint32_t>{one_home[255]});
    one_home.push_back(value_at(40, 256));
    EXPECT_THROW(repeats_of(set, one_home), hash_set_full);
}

TEST(stamped_hash_set, forgets_earlier_trials_when_the_stamps_run_out) {
    stamped_hash_set set(1);
    const std::uint32_t kept = value_at(100, 1), other = value_at(200, 1);
    for (int trial = 0; trial < 600; ++trial) {
        // The first trial of each round of stamps draws `kept`, the others draw `other`.
        EXPECT_EQ(repeats_of(set, {trial % 255 == 0 ? kept : other}).size(), 0u) << "trial " << trial;
    }
}

}  // namespace
}  // namespace frequenza
