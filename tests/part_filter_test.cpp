#include "strategies/part_filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace frequenza {
namespace {

// Whether some value of `values` comes up exactly z times: the plain count.
bool plain_has_count_of(const std::vector<std::uint32_t>& values, std::uint32_t z) {
    std::map<std::uint32_t, std::uint32_t> counts;
    for (std::uint32_t value : values) ++counts[value];
    for (const auto& entry : counts) {
        if (entry.second == z) return true;
    }
    return false;
}

// part_has_count_of on `values`, all of part p, each given as its key.
bool filtered(part_filter& filter, const std::vector<std::uint32_t>& values, std::size_t p, std::uint32_t z) {
    std::vector<std::uint32_t> keys;
    for (std::uint32_t value : values) keys.push_back(part_key(value));
    return part_has_count_of(filter, keys.data(), keys.size(), p, z);
}

// A value of part p for 4 tag bits.
constexpr std::uint32_t value_of(std::uint32_t p, std::uint32_t tag, std::uint32_t slot) {
    return p << (part_filter_slot_bits + 4) | tag << part_filter_slot_bits | slot;
}

TEST(part_filter, counts_holders_and_values_that_found_their_slot_taken) {
    // a holds slot 5, b and c come to it later; d has a slot of its own.
    const std::uint32_t p = 0xABC;  // bits of the part in the key's low 16
    const std::uint32_t a = value_of(p, 1, 5), b = value_of(p, 2, 5), c = value_of(p, 3, 5), d = value_of(p, 1, 6);
    struct part_case {
        const char* what;
        std::vector<std::uint32_t> values;
        std::vector<std::uint32_t> hit_at;  // the z from 1 to 4 that hit
    };
    const part_case cases[] = {
        {"one value", {a}, {1}},
        {"a holder drawn twice", {a, a}, {2}},
        {"two values of one slot", {a, b}, {1}},
        {"the second value of a slot drawn twice", {a, b, b}, {1, 2}},
        {"both values of a slot drawn twice", {a, b, a, b}, {2}},
        {"three values of a slot, the third three times", {a, b, c, c, c}, {1, 3}},
        {"a holder three times, the second twice", {a, b, a, b, a}, {2, 3}},
        {"every holder repeated", {a, d, a, d, d}, {2, 3}},
        {"equal tags in two slots", {a, d}, {1}},
        {"no draws", {}, {}},
    };
    part_filter filter(4, 8);
    for (const part_case& c_ : cases) {
        for (std::uint32_t z = 1; z <= 4; ++z) {
            const bool hit = std::find(c_.hit_at.begin(), c_.hit_at.end(), z) != c_.hit_at.end();
            EXPECT_EQ(filtered(filter, c_.values, p, z), hit) << c_.what << ", z " << z;
        }
    }
}

TEST(part_filter, forgets_earlier_parts_when_the_epochs_run_out) {
    // 12 tag bits leave 15 epochs. Each part draws the value of slot 9 and
    // tag 7 once: of part 0 in the first part of each round of epochs, of
    // part 1 in the others. A slot of an earlier part is free.
    part_filter filter(part_filter_max_tag_bits, 4);
    const unsigned value_bits = part_filter_slot_bits + part_filter_max_tag_bits;
    for (int part = 0; part < 50; ++part) {
        const std::uint32_t p = part % 15 == 0 ? 0 : 1;
        const std::uint32_t value = p << value_bits | 7u << part_filter_slot_bits | 9u;
        EXPECT_TRUE(filtered(filter, {value}, p, 1)) << "part " << part;
        EXPECT_FALSE(filtered(filter, {value}, p, 2)) << "part " << part;
    }
}

TEST(part_filter, agrees_with_a_plain_count_on_crowded_parts) {
    // Values of a few slots and many tags: most find their slot taken.
    struct layout {
        unsigned tag_bits;
        std::uint32_t slots_used;
    };
    std::mt19937 random(7);
    for (const layout shape : {layout{0, 1}, layout{0, 300}, layout{3, 2}, layout{12, 4}, layout{12, 64}}) {
        part_filter filter(shape.tag_bits, 300);
        for (int part = 0; part < 400; ++part) {
            const auto p = static_cast<std::uint32_t>(random() % 64);
            std::vector<std::uint32_t> values(static_cast<std::size_t>(random() % 300));
            const std::uint32_t tags = 1u << shape.tag_bits;
            const auto spread = static_cast<std::uint32_t>(1 + random() % tags);  // some parts draw few tags
            for (std::uint32_t& value : values) {
                const auto tag = static_cast<std::uint32_t>(random() % spread);
                const auto slot = static_cast<std::uint32_t>(random() % shape.slots_used);
                value = (p << shape.tag_bits | tag) << part_filter_slot_bits | slot;
            }
            for (std::uint32_t z = 1; z <= 5; ++z) {
                ASSERT_EQ(filtered(filter, values, p, z), plain_has_count_of(values, z))
                    << "tag bits " << shape.tag_bits << ", slots " << shape.slots_used << ", part " << part << ", z "
                    << z;
            }
        }
    }
}

}  // namespace
}  // namespace frequenza
