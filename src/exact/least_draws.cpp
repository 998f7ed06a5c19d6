#include "exact/least_draws.hpp"

#include <cmath>
#include <limits>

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

}  // namespace

least_draws_answer least_draws(std::int32_t n, std::int32_t z, const decimal_probability& p) {
    const auto at = [&](std::int64_t k) { return at_least_reaching(n, static_cast<std::int32_t>(k), z, p); };
    // low falls short of P (K = 0 does: nothing drawn), high reaches it.
    std::int64_t low = 0;
    std::int64_t high = 0;
    reach_result low_result, high_result;
    const std::int64_t guess = estimated_draws(n, z, log2_of(p));
    reach_result first = at(guess);
    if (first.reaches) {
        high = guess;
        high_result = first;
        for (std::int64_t step = 1;; step *= 2) {
            low = high > step ? high - step : 0;
            low_result = at(low);
            if (!low_result.reaches) break;
            high = low;
            high_result = low_result;
        }
    } else {
        low = guess;
        low_result = first;
        for (std::int64_t step = 1;; step *= 2) {
            if (low == max_draws) {
                least_draws_answer none;
                none.draws = max_draws;
                none.at = low_result.at_least;
                return none;
            }
            high = low + step < max_draws ? low + step : max_draws;
            high_result = at(high);
            if (high_result.reaches) break;
            low = high;
            low_result = high_result;
        }
    }
    while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        reach_result middle_result = at(middle);
        if (middle_result.reaches) {
            high = middle;
            high_result = middle_result;
        } else {
            low = middle;
            low_result = middle_result;
        }
    }
    least_draws_answer answer;
    answer.found = true;
    answer.draws = static_cast<std::int32_t>(high);
    answer.before = low_result.at_least;
    answer.at = high_result.at_least;
    return answer;
}

}  // namespace frequenza
