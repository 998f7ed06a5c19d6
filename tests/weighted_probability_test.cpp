#include "exact/weighted_probability.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "exact/decimal_text.hpp"
#include "exact/least_draws.hpp"
#include "exact/refined_event.hpp"
#include "exact/weighted_methods.hpp"
#include "exact/weighted_refinement.hpp"
#include "exact/weights_text.hpp"
#include "weighted_rationals.hpp"

namespace frequenza {
namespace {

using testing::rational;
using testing::token_of;
using testing::weight_classes;
using testing::weighted_hits_for_every_k;

weighted_values values_of(const weight_classes& classes) {
    std::vector<fmpz> weights(classes.size());
    std::vector<const fmpz*> pointers;
    std::vector<std::uint64_t> counts;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        fmpz_init_set_ui(&weights[i], classes[i].first);
        pointers.push_back(&weights[i]);
        counts.push_back(classes[i].second);
    }
    weighted_values v = weighted_values::from_weights(pointers, counts);
    for (fmpz& w : weights) fmpz_clear(&w);
    return v;
}

// The weights of the births by day shipped in examples/.
weighted_values births() {
    std::ifstream in(FREQUENZA_EXAMPLES "/us_births_1994_2003_by_day.csv");
    std::stringstream text;
    text << in.rdbuf();
    const std::string bytes = text.str();
    weights_reader reader;
    reader.take(bytes.data(), bytes.size());
    weighted_values v;
    EXPECT_TRUE(reader.finish(v)) << "the example's weights";
    return v;
}

weight_classes classes_of(const weighted_values& v) {
    weight_classes classes;
    for (std::size_t c = 0; c < v.classes(); ++c) classes.emplace_back(fmpz_get_ui(v.weight(c)), v.count(c));
    return classes;
}

// The token of a computed event's result by the weighted methods alone,
// whatever the weights (equal ones too).
std::string weighted_token(const weighted_values& v, occupancy_event event, std::uint64_t k, std::uint64_t z) {
    const weighted_event e{v, event, z};
    weighted_refinement r(e, k);
    return refined_event(r, r.first_method()).token;
}

// Whether the side of p that its token writes (p up to 0.99, else 1 - p)
// lies exactly halfway between two 17-digit numbers: x 10^(16-e) an odd
// multiple of 1/2, 10^e <= x < 10^(e+1).
bool half_between_17_digits(const fmpq_t p) {
    if (fmpq_is_zero(p) || fmpq_is_one(p)) return false;
    rational x;
    fmpq_set(x.v, p);
    const decimal d = testing::decimal_of(p);
    if (d.exponent == -1 && d.digits > "99000000000000000") {
        fmpq_one(x.v);
        fmpq_sub(x.v, x.v, p);
    }
    const std::int64_t e = testing::decimal_of(x.v).exponent.to_int32();
    fmpz_t scale;
    fmpz_init_set_ui(scale, 10);
    fmpz_pow_ui(scale, scale, static_cast<ulong>(16 - e));
    fmpq_mul_fmpz(x.v, x.v, scale);
    fmpq_mul_2exp(x.v, x.v, 1);
    const bool half = fmpz_is_one(fmpq_denref(x.v)) && fmpz_is_odd(fmpq_numref(x.v));
    fmpz_clear(scale);
    return half;
}

TEST(weighted_probability, answers_as_the_exact_rationals_with_every_half_decided) {
    // Few values whose weights sum to 2s and 5s (their probabilities can
    // be halves between two 17-digit numbers, which only the exact value
    // decides), and others; every K and Z up to the set's last.
    struct set_case {
        weight_classes set;
        std::uint64_t last;
    };
    const set_case sets[] = {{{{1, 1}, {3, 1}}, 12}, {{{1, 2}, {2, 1}}, 12},   {{{1, 1}, {9, 1}}, 20},
                             {{{1, 1}, {7, 1}}, 8},  {{{1, 3}, {5, 2}}, 12},   {{{1, 1}, {100, 1}}, 12},
                             {{{97, 1}, {400, 5}}, 12}};
    int halves = 0;
    for (const set_case& each : sets) {
        const weight_classes& set = each.set;
        const std::uint64_t last = each.last;
        const weighted_values v = values_of(set);
        for (const bool at_least : {false, true}) {
            for (std::uint64_t z = 1; z <= last; ++z) {
                weighted_hits_for_every_k(set, z, at_least, last, [&](std::uint64_t k, const fmpq_t hit, const fmpq_t) {
                    if (k == 0) return;
                    const exact_result r =
                        weighted_probabilities(v, static_cast<std::int32_t>(k), static_cast<std::int32_t>(z));
                    EXPECT_EQ((at_least ? r.at_least : r.exactly).token, token_of(hit))
                        << set.size() << " classes, K " << k << ", Z " << z << (at_least ? ", at least" : ", exactly");
                    halves += half_between_17_digits(hit) ? 1 : 0;
                });
            }
        }
    }
    EXPECT_GT(halves, 20) << "the table holds halves";
}

TEST(weighted_probability, every_method_encloses_the_exact_value) {
    // Moderate cases, each method that applies at 128 bits.
    struct method_case {
        weight_classes set;
        std::uint64_t k, z;
    };
    const method_case cases[] = {
        {{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}, 30, 2},
        {{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}, 30, 6},
        {{{1, 20}, {3, 10}}, 25, 2},
        {{{1, 20}, {3, 10}}, 60, 3},
        {{{1, 3}, {40, 1}}, 50, 20},
        {{{1, 3}, {40, 1}}, 50, 45},
        {{{2, 1}, {3, 2}}, 40, 13},  // near the pigeonhole at K = 3 (Z-1) = 36: past it
        {{{2, 1}, {3, 2}}, 34, 13},
        {{{2, 1}, {3, 2}}, 36, 13},  // every value drawn Z-1 times
        {{{7, 40}, {11, 9}}, 40, 8},
    };
    int enclosed = 0;
    for (const method_case& c : cases) {
        const weighted_values v = values_of(c.set);
        for (const occupancy_event event : {occupancy_event::exactly, occupancy_event::at_least}) {
            const bool at_least = event == occupancy_event::at_least;
            rational exact_hit;
            weighted_hits_for_every_k(c.set, c.z, at_least, c.k, [&](std::uint64_t k, const fmpq_t hit, const fmpq_t) {
                if (k == c.k) fmpq_set(exact_hit.v, hit);
            });
            if (at_least && fmpq_is_one(exact_hit.v)) continue;  // the pigeonhole: known
            const weighted_event e{v, event, c.z};
            for (const exact_method method : {exact_method::power_series, exact_method::contour,
                                              exact_method::union_bound, exact_method::product,
                                              exact_method::inclusion_exclusion}) {
                real_ball hit, miss;
                if (!enclose_weighted(hit.v, miss.v, method, e, c.k, 128)) continue;
                SCOPED_TRACE("K " + std::to_string(c.k) + ", Z " + std::to_string(c.z) +
                             (at_least ? ", at least, method " : ", exactly, method ") +
                             std::to_string(static_cast<int>(method)));
                EXPECT_TRUE(arb_contains_fmpq(hit.v, exact_hit.v));
                rational exact_miss;
                fmpq_one(exact_miss.v);
                fmpq_sub(exact_miss.v, exact_miss.v, exact_hit.v);
                EXPECT_TRUE(arb_contains_fmpq(miss.v, exact_miss.v));
                ++enclosed;
            }
        }
    }
    EXPECT_GT(enclosed, 30);
}

TEST(weighted_probability, methods_agree_past_what_rationals_reach) {
    // Few values and long draws (the contour's terms transformed), against
    // inclusion-exclusion and the union bound where those are exact: two
    // values, one at Z leaving K - Z to the other, or 2Z > K.
    struct agree_case {
        weight_classes set;
        std::uint64_t k, z;
        occupancy_event event;
        exact_method first, second;
    };
    const agree_case cases[] = {
        {{{1, 1}, {2, 1}}, 20000, 7000, occupancy_event::exactly, exact_method::inclusion_exclusion,
         exact_method::contour},
        {{{1, 1}, {2, 1}}, 20000, 15000, occupancy_event::at_least, exact_method::union_bound, exact_method::contour},
        {{{1, 2}, {3, 1}}, 5000, 1000, occupancy_event::exactly, exact_method::inclusion_exclusion,
         exact_method::contour},
        {{{1, 200}, {2, 50}}, 60, 3, occupancy_event::at_least, exact_method::power_series, exact_method::contour},
    };
    for (const agree_case& c : cases) {
        SCOPED_TRACE("K " + std::to_string(c.k) + ", Z " + std::to_string(c.z));
        const weighted_values v = values_of(c.set);
        const weighted_event e{v, c.event, c.z};
        real_ball hit, miss, other_hit, other_miss;
        ASSERT_TRUE(enclose_weighted(hit.v, miss.v, c.first, e, c.k, 128));
        ASSERT_TRUE(enclose_weighted(other_hit.v, other_miss.v, c.second, e, c.k, 128));
        EXPECT_TRUE(arb_overlaps(hit.v, other_hit.v));
        EXPECT_TRUE(arb_overlaps(miss.v, other_miss.v));
        // Each side as its method gives it directly: the hit, and the contour's miss.
        EXPECT_GT(arb_rel_accuracy_bits(hit.v), 40);
        EXPECT_GT(arb_rel_accuracy_bits(other_miss.v), 40);
    }
}

TEST(weighted_probability, the_contour_sums_many_small_values_as_one) {
    // 400 values of weights 1 to 400, drawn 40 times, each x = p r at
    // most a fifth: their classes summed as one series at each point, by
    // the weights' exact power sums; and with one heavy value beside them,
    // taken on its own, the others' sums then each class's powers.
    weight_classes small;
    for (std::uint64_t w = 1; w <= 400; ++w) small.emplace_back(w, 1);
    weight_classes with_heavy = small;
    with_heavy.emplace_back(20000, 1);
    for (const weight_classes& set : {small, with_heavy}) {
        const weighted_values v = values_of(set);
        for (const auto& [z, at_least] : {std::pair<std::uint64_t, bool>{2, false}, {3, true}}) {
            SCOPED_TRACE(std::to_string(set.size()) + " values, Z " + std::to_string(z) +
                         (at_least ? ", at least" : ", exactly"));
            constexpr std::uint64_t k = 40;
            rational exact_hit;
            weighted_hits_for_every_k(set, z, at_least, k, [&](std::uint64_t j, const fmpq_t hit, const fmpq_t) {
                if (j == k) fmpq_set(exact_hit.v, hit);
            });
            const weighted_event e{v, at_least ? occupancy_event::at_least : occupancy_event::exactly, z};
            real_ball hit, miss;
            ASSERT_TRUE(enclose_weighted(hit.v, miss.v, exact_method::contour, e, k, 128));
            EXPECT_TRUE(arb_contains_fmpq(hit.v, exact_hit.v));
            EXPECT_GT(arb_rel_accuracy_bits(miss.v), 100);
        }
    }
}

TEST(weighted_probability, answers_the_births_as_their_product_in_balls) {
    // The example's 366 days by their generating functions' product in
    // balls, K up to 300 at once: the series' few draws a day and the
    // contour's one or more.
    const weighted_values v = births();
    const weight_classes classes = classes_of(v);
    constexpr std::uint64_t last = 300;
    struct event_case {
        std::uint64_t z;
        bool at_least;
        std::vector<std::uint64_t> ks;
    };
    const event_case cases[] = {{2, false, {23, 100, 260, 300}}, {3, true, {23, 88, 200, 300}}};
    for (const event_case& c : cases) {
        arb_ptr misses = _arb_vec_init(last + 1);
        testing::weighted_misses_in_balls(classes, c.z, c.at_least, last, misses, 128);
        for (const std::uint64_t k : c.ks) {
            SCOPED_TRACE("K " + std::to_string(k) + ", Z " + std::to_string(c.z));
            real_ball hit;
            arb_sub_ui(hit.v, misses + k, 1, 128);
            arb_neg(hit.v, hit.v);
            const std::optional<std::string> text = probability_text(hit.v, misses + k);
            ASSERT_TRUE(text.has_value()) << "128 bits decide the digits";
            const exact_result r = weighted_probabilities(v, static_cast<std::int32_t>(k), static_cast<std::int32_t>(c.z));
            EXPECT_EQ((c.at_least ? r.at_least : r.exactly).token, command_line_form(*text));
        }
        _arb_vec_clear(misses, last + 1);
    }
}

TEST(weighted_probability, gives_the_published_figure_for_the_gregorian_calendar) {
    // Each date 400 of the 146097 days of 400 years, 29 February 97: two of
    // 23 share a birthday with probability 0.5068761 (seven digits, as
    // published). Independently: no two share where the 23 dates are
    // distinct, 23! (C(365, 23) a^23 + C(365, 22) a^22 b), a = 400/146097,
    // b = 97/146097.
    const weighted_values v = values_of({{400, 365}, {97, 1}});
    fmpz_t ways, term, total;
    fmpz_init(ways);
    fmpz_init(term);
    fmpz_init(total);
    fmpz_bin_uiui(ways, 365, 23);
    fmpz_set_ui(term, 400);
    fmpz_pow_ui(term, term, 23);
    fmpz_mul(ways, ways, term);
    fmpz_bin_uiui(term, 365, 22);
    fmpz_mul_ui(term, term, 97);
    fmpz_t power;
    fmpz_init_set_ui(power, 400);
    fmpz_pow_ui(power, power, 22);
    fmpz_mul(term, term, power);
    fmpz_add(ways, ways, term);
    fmpz_fac_ui(term, 23);
    fmpz_mul(ways, ways, term);
    fmpz_set_ui(total, 146097);
    fmpz_pow_ui(total, total, 23);
    rational hit;
    fmpq_set_fmpz_frac(hit.v, ways, total);
    fmpq_sub(hit.v, hit.v, hit.v);
    fmpq_set_fmpz_frac(hit.v, ways, total);
    rational one;
    fmpq_one(one.v);
    fmpq_sub(hit.v, one.v, hit.v);
    fmpz_clear(ways);
    fmpz_clear(term);
    fmpz_clear(total);
    fmpz_clear(power);
    const std::string token = weighted_probabilities(v, 23, 2).at_least.token;
    EXPECT_EQ(token, token_of(hit.v));
    EXPECT_EQ(token, "0.50687609316527846");
    EXPECT_EQ(token.substr(0, 9), "0.5068760") << "0.50687609... to seven digits: 0.5068761";
}

TEST(weighted_probability, equal_weights_answer_as_equal_values) {
    // The weighted methods themselves, where every weight is the same,
    // against the calculation for N equal values; and what the weighted
    // calculation answers, which is that calculation's own.
    struct equal_case {
        std::uint64_t n;
        std::int32_t k, z;
    };
    const equal_case cases[] = {{365, 23, 2}, {365, 88, 3}, {6, 6, 2},    {100, 50, 3},  {1000, 2000, 2},
                                {10, 100, 4}, {365, 1000, 8}, {2, 30, 16}, {5, 12, 1}};
    for (const equal_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.k) + " " + std::to_string(c.z));
        const weighted_values v = values_of({{7, c.n}});
        const exact_result equal = exact_probabilities(static_cast<std::int32_t>(c.n), c.k, c.z);
        const auto k = static_cast<std::uint64_t>(c.k);
        const auto z = static_cast<std::uint64_t>(c.z);
        if (equal.exactly.known == certainty::computed) {
            EXPECT_EQ(weighted_token(v, occupancy_event::exactly, k, z), equal.exactly.token);
        }
        if (equal.at_least.known == certainty::computed) {
            EXPECT_EQ(weighted_token(v, occupancy_event::at_least, k, z), equal.at_least.token);
        }
        const exact_result weighted = weighted_probabilities(v, c.k, c.z);
        EXPECT_EQ(weighted.exactly.token, equal.exactly.token);
        EXPECT_EQ(weighted.at_least.token, equal.at_least.token);
    }
}

TEST(weighted_probability, finds_the_least_k_as_the_rationals_do) {
    // P(K-1) < P <= P(K) by the rationals for every K up to the answer;
    // P met exactly reaches it.
    struct least_case {
        weight_classes set;
        std::int32_t z;
        const char* p;
    };
    const least_case cases[] = {
        {{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}}, 2, "0.5"},
        {{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}}, 3, "0.9"},
        {{{1, 30}, {5, 2}}, 2, "0.001"},
        {{{1, 30}, {5, 2}}, 4, "0.999"},
        {{{1, 1}, {3, 1}}, 2, "0.625"},  // P(2) = 1/16 + 9/16 exactly
        {{{97, 1}, {400, 365}}, 2, "0.5"},
    };
    for (const least_case& c : cases) {
        SCOPED_TRACE(std::string("P ") + c.p + ", Z " + std::to_string(c.z));
        const weighted_values v = values_of(c.set);
        decimal_probability p;
        ASSERT_EQ(p.read(c.p), probability_reading::in_range);
        const least_draws_answer answer = least_draws(draw_values(v), c.z, p);
        EXPECT_TRUE(answer.proven);
        const std::uint64_t least = answer.draws.to_uint64();
        weighted_hits_for_every_k(c.set, static_cast<std::uint64_t>(c.z), true, least,
                                  [&](std::uint64_t k, const fmpq_t hit, const fmpq_t) {
                                      const bool reaches = p.compare(hit) >= 0 && !fmpq_is_zero(hit);
                                      EXPECT_EQ(reaches, k == least) << "K " << k;
                                      if (k + 1 == least) {
                                          EXPECT_EQ(answer.before.token, token_of(hit));
                                      }
                                      if (k == least) {
                                          EXPECT_EQ(answer.at.token, token_of(hit));
                                      }
                                  });
    }
}

// Unequal weights drawn 2^64 times and more, as equal values are: two
// values of weights 1 and 2, "exactly 2" C(K,2) (1/3)^2 (2/3)^(K-2) with a
// term below 3^-(K-2) beside it, computed apart by log-gamma in 80 digits
// (2^60 draws give 6.2746412655788318e-203019399338590051 already).
TEST(weighted_probability, answers_draws_past_64_bits) {
    struct far_case {
        std::uint64_t bits;
        const char* exactly;
    };
    const far_case cases[] = {
        {60, "6.2746412655788318e-203019399338590051"},
        {64, "7.2781331475007213e-3248310389417441330"},
        {80, "7.5807664544252685e-212881269680861437412378"},
    };
    const weighted_values v = values_of({{1, 1}, {2, 1}});
    for (const far_case& c : cases) {
        SCOPED_TRACE(c.bits);
        const exact_result r = weighted_probabilities(v, power_of_two(c.bits), 2);
        EXPECT_TRUE(r.exactly.proven);
        EXPECT_EQ(r.exactly.token, c.exactly);
        EXPECT_EQ(r.at_least.token, "1");
    }
    // 2^64 - 1, the last machine word, whose K + 1 once wrapped to 0 in log K!
    const exact_result last = weighted_probabilities(v, power_of_two(64) - 1, 2);
    EXPECT_TRUE(last.exactly.proven);
    EXPECT_EQ(last.exactly.token, "1.0917199721251082e-3248310389417441329");
}

}  // namespace
}  // namespace frequenza
