#include "exact/least_draws.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "exact/estimates.hpp"

namespace frequenza {

namespace {

constexpr std::int32_t max_draws = std::numeric_limits<std::int32_t>::max();

// The least K in [1, 2^31 - 1] whose estimate reaches log2 p, or 2^31 - 1.
std::int32_t estimated_draws(std::int32_t n, std::int32_t z, double log2_p) {
    const auto reaches = [&](std::int32_t k) {
        return log2_at_least_estimate(occupancy_question_for(n, k, z)) >= log2_p;
    };
    std::int32_t low = 1;
    std::int32_t high = max_draws;
    while (low < high) {
        const std::int32_t middle = low + (high - low) / 2;
        if (reaches(middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

// log2 p in floating point.
double log2_of(const decimal_probability& p) {
    real_ball x;
    p.enclose(x.v, false, 64);
    arb_log(x.v, x.v, 64);
    return arf_get_d(arb_midref(x.v), ARF_RND_NEAR) / M_LN2;
}

// Newton's step from the probability proven at k: the least K at which the
// line through it with the estimates' slope meets p; k itself where the
// slope says nothing. The slope is taken over a thousandth of k either
// side, where the estimates' rounding (about 1e-16 of K log m in the
// logarithm) is far below their change.
std::int64_t refined_draws(std::int32_t n, std::int32_t z, std::int64_t k, double proven, double p) {
    const auto estimate = [&](std::int64_t at) {
        return std::exp2(log2_at_least_estimate(occupancy_question_for(n, static_cast<std::int32_t>(at), z)));
    };
    const std::int64_t reach = std::max<std::int64_t>(1, k / 1000);
    if (k - reach < 1 || k + reach > max_draws) return k;
    const double slope = (estimate(k + reach) - estimate(k - reach)) / static_cast<double>(2 * reach);
    const double step = std::ceil((p - proven) / slope);
    if (!(slope > 0.0) || !(std::abs(step) < 1e9)) return k;
    return std::clamp<std::int64_t>(k + static_cast<std::int64_t>(step), 1, max_draws);
}

}  // namespace

least_draws_answer least_draws(std::int32_t n, std::int32_t z, const decimal_probability& p) {
    // low falls short of P (K = 0 does: nothing drawn), high reaches it
    // once one is found.
    std::int64_t low = 0;
    std::int64_t high = 0;
    bool high_found = false;
    reach_result low_result = at_least_reaching(n, 0, z, p);
    reach_result high_result;
    std::int64_t last = 0;  // the K probed last, and its probability
    double last_value = 0.0;
    const auto probe = [&](std::int64_t k) {
        reach_result result = at_least_reaching(n, static_cast<std::int32_t>(k), z, p);
        last = k;
        last_value = result.at_least.value;
        if (result.reaches) {
            high = k;
            high_result = std::move(result);
            high_found = true;
        } else {
            low = k;
            low_result = std::move(result);
        }
    };
    const auto inside = [&](std::int64_t k) { return k > low && (!high_found || k < high); };

    const double log2_p = log2_of(p);
    probe(estimated_draws(n, z, log2_p));
    // The answer the last proven value points at, and the K before it: two
    // or three evaluations where the estimate was near; a few more steps
    // where it was not.
    for (int round = 0; round < 3 && !(high_found && high - low == 1); ++round) {
        const std::int64_t refined = refined_draws(n, z, last, last_value, std::exp2(log2_p));
        const std::int64_t order[] = {high_found ? refined - 1 : refined, high_found ? refined : refined - 1};
        bool probed = false;
        for (const std::int64_t k : order) {
            if (!inside(k)) continue;
            probe(k);
            probed = true;
        }
        if (!probed) break;
    }
    // Past it, doubling steps until the answer is passed, then halving the gap.
    for (std::int64_t step = 1; !high_found; step *= 2) {
        if (low == max_draws) {
            least_draws_answer none;
            none.draws = max_draws;
            none.at = low_result.at_least;
            return none;
        }
        probe(std::min(low + step, std::int64_t{max_draws}));
    }
    for (std::int64_t step = 1; high - step > low; step *= 2) {
        const std::int64_t before = low;
        probe(high - step);
        if (low != before) break;
    }
    while (high - low > 1) probe(low + (high - low) / 2);
    least_draws_answer answer;
    answer.found = true;
    answer.draws = static_cast<std::int32_t>(high);
    answer.before = low_result.at_least;
    answer.at = high_result.at_least;
    return answer;
}

}  // namespace frequenza
