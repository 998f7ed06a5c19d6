#include "exact/least_draws.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "exact/estimates.hpp"

namespace frequenza {

namespace {

constexpr std::int32_t max_draws = std::numeric_limits<std::int32_t>::max();

// The search's measure of K's probability (the head of the header), from
// log2 of its hit and miss: complement is P > 1/2.
double measure(bool complement, double log2_hit, double log2_miss) { return complement ? -log2_miss : log2_hit; }

// The estimates' measure of K, for the question.
struct estimated_measure {
    const draws_question& question;
    bool complement;

    double at(double k) const {
        const auto draws = static_cast<std::int32_t>(std::clamp(std::round(k), 1.0, static_cast<double>(max_draws)));
        const at_least_estimate e = question.estimate(question.context, draws);
        return measure(complement, e.log2_hit, e.log2_miss);
    }

    // The least K in [1, 2^31 - 1] whose estimate reaches target, or 2^31 - 1.
    std::int64_t least_reaching(double target) const {
        std::int64_t low = 1;
        std::int64_t high = max_draws;
        while (low < high) {
            const std::int64_t middle = low + (high - low) / 2;
            if (at(static_cast<double>(middle)) >= target) {
                high = middle;
            } else {
                low = middle + 1;
            }
        }
        return low;
    }

    // The K, a real number, at which the estimates cross target, by the
    // secant from start and its neighbour; NaN where they do not show it
    // (flat, or known, near start).
    double crossing(double target, double start) const {
        double x0 = start;
        double f0 = at(x0) - target;
        double x1 = f0 > 0.0 ? start - 1.0 : start + 1.0;
        for (int step = 0; step < 24 && std::isfinite(f0); ++step) {
            double f1 = at(x1) - target;
            for (int halving = 0; halving < 40 && !std::isfinite(f1); ++halving) {  // past a known answer
                x1 = 0.5 * (x0 + x1);
                f1 = at(x1) - target;
            }
            if (!std::isfinite(f1) || f1 == f0) break;
            const double x2 = std::clamp(x1 - f1 * (x1 - x0) / (f1 - f0), 1.0, static_cast<double>(max_draws));
            if (std::abs(x2 - x1) < 0.5) return x2;
            x0 = x1;
            f0 = f1;
            x1 = x2;
        }
        return std::nan("");
    }
};

}  // namespace

least_draws_answer least_draws(const draws_question& question, const decimal_probability& p) {
    const bool complement = p.above_half();
    real_ball side;  // P, or 1 - P (0 for P = 1)
    p.enclose(side.v, complement, 64);
    double log2_side = -HUGE_VAL;
    if (!arb_is_zero(side.v)) {
        arb_log(side.v, side.v, 64);
        log2_side = arf_get_d(arb_midref(side.v), ARF_RND_NEAR) / M_LN2;
    }
    const double target = complement ? -log2_side : log2_side;
    const estimated_measure estimate{question, complement};

    // low falls short of P (K = 0 does: nothing drawn), high reaches it
    // once one is found; each with its measure.
    least_draws_answer answer;
    std::int64_t low = 0;
    std::int64_t high = 0;
    bool high_found = false;
    reach_result low_result = question.reaching(question.context, 0, p);
    reach_result high_result;
    double low_measure = -HUGE_VAL;
    double high_measure = HUGE_VAL;
    const auto probe = [&](std::int64_t k) {
        reach_result result = question.reaching(question.context, static_cast<std::int32_t>(k), p);
        ++answer.evaluations;
        const double measured = measure(complement, result.at_least.log2_hit, result.at_least.log2_miss);
        if (result.reaches) {
            high = k;
            high_result = std::move(result);
            high_measure = measured;
            high_found = true;
        } else {
            low = k;
            low_result = std::move(result);
            low_measure = measured;
        }
    };

    const std::int64_t first = estimate.least_reaching(target);
    double answer_estimated = estimate.crossing(target, static_cast<double>(first));
    if (!std::isfinite(answer_estimated)) answer_estimated = static_cast<double>(first);
    probe(first);
    std::int64_t gallop = 1;
    std::int64_t halved_from = 0;  // the gap when it last halved
    int since_halved = 0;
    while (!(high_found && high - low == 1)) {
        if (!high_found && low == max_draws) {
            answer.draws = max_draws;
            answer.at = low_result.at_least;
            return answer;
        }
        // The estimate's shift at the evaluated K nearest P's measure; none
        // where the estimates do not show it (then the estimate is taken
        // as it is).
        const bool from_high = high_found && (high_measure - target < target - low_measure);
        const std::int64_t from = from_high ? high : low;
        double shift = static_cast<double>(from) -
                       estimate.crossing(from_high ? high_measure : low_measure, static_cast<double>(from));
        if (!std::isfinite(shift)) shift = 0.0;
        const double stepped = std::ceil(answer_estimated + shift);
        std::int64_t next = static_cast<std::int64_t>(std::clamp(stepped, 0.0, static_cast<double>(max_draws)));
        if (high_found) {
            if (since_halved >= 2) next = low + (high - low) / 2;
            next = std::clamp(next, low + 1, high - 1);
        } else {
            next = std::clamp(std::max(next, low + gallop), low + 1, std::int64_t{max_draws});
            gallop *= 2;
        }
        const bool bracketed = high_found;
        probe(next);
        if (!bracketed && high_found) halved_from = high - low;
        if (bracketed && 2 * (high - low) <= halved_from) {
            halved_from = high - low;
            since_halved = 0;
        } else if (bracketed) {
            ++since_halved;
        }
    }
    answer.found = true;
    answer.proven = high_result.decided;
    answer.draws = static_cast<std::int32_t>(high);
    answer.before = low_result.at_least;
    answer.at = high_result.at_least;
    return answer;
}

least_draws_answer least_draws(std::int32_t n, std::int32_t z, const decimal_probability& p) {
    struct inputs {
        std::int32_t n, z;
    } const values{n, z};
    const draws_question question{
        [](const void* context, std::int32_t k, const decimal_probability& target) {
            const auto* v = static_cast<const inputs*>(context);
            return at_least_reaching(v->n, k, v->z, target);
        },
        [](const void* context, std::int32_t k) {
            const auto* v = static_cast<const inputs*>(context);
            return log2_at_least_estimate(occupancy_question_for(v->n, k, v->z));
        },
        &values};
    return least_draws(question, p);
}

}  // namespace frequenza
