#include "exact/least_draws.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "exact/estimates.hpp"

namespace frequenza {

namespace {

// The search's measure of K's probability (the head of the header), from
// log2 of its hit and miss: complement is P > 1/2.
double measure(bool complement, double log2_hit, double log2_miss) { return complement ? -log2_miss : log2_hit; }

// Past this many draws a double no longer holds every K.
constexpr double double_draws = 0x1p52;

// The whole number nearest k >= 0.
whole_number nearest_whole(double k) {
    whole_number w;
    fmpz_set_d(w.get(), std::round(k));
    return w;
}

// The estimates' measure of K, for the values and z, K from 1 to top.
struct estimated_measure {
    const draw_values& values;
    const whole_number& z;
    bool complement;
    double top;

    double at(double k) const {
        const whole_number draws = nearest_whole(std::clamp(k, 1.0, top));
        const at_least_estimate e = values.estimate(draws, z);
        return measure(complement, e.log2_hit, e.log2_miss);
    }

    // The least K in [1, top] whose estimate reaches target, or top: by
    // halving the integers where doubles hold them all, else the doubles
    // themselves.
    double least_reaching(double target) const {
        double low = 1.0;
        double high = top;
        while (low < high) {
            const double middle = std::floor(low + (high - low) / 2.0);
            if (middle <= low || middle >= high) {
                if (high - low <= 1.0) return at(low) >= target ? low : high;
                break;
            }
            if (at(middle) >= target) {
                high = middle;
            } else {
                low = middle + 1.0;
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
            const double x2 = std::clamp(x1 - f1 * (x1 - x0) / (f1 - f0), 1.0, top);
            if (std::abs(x2 - x1) < 0.5) return x2;
            x0 = x1;
            f0 = f1;
            x1 = x2;
        }
        return std::nan("");
    }
};

// The measure of K (complement: -log of the miss, else log of the hit) in
// ball arithmetic from the chosen method's enclosure at goal bits; false
// where it gives none.
bool precise_measure(arb_t out, const draw_values& values, const whole_number& k, const whole_number& z,
                     bool complement, slong goal) {
    real_ball hit, miss;
    if (!values.enclose(hit.v, miss.v, k, z, goal)) return false;
    arb_srcptr side = complement ? miss.v : hit.v;
    if (!arb_is_positive(side)) return false;
    arb_log(out, side, goal);
    if (complement) arb_neg(out, out);
    return true;
}

// Past 2^53 draws, where doubles no longer tell one K from the next: the K
// at which the measure crosses P's, by secant steps on measures enclosed
// at the bits K needs, from the estimate's K. Where the estimate was right
// to a double's digits, three or four steps pin it to a draw or two.
whole_number secant_answer(const draw_values& values, const whole_number& z, bool complement,
                           const decimal_probability& p, const whole_number& start, const whole_number& top) {
    const slong goal = static_cast<slong>(top.bits()) + 64;
    real_ball target, f0, f1, x, y;
    p.enclose(target.v, complement, goal);
    arb_log(target.v, target.v, goal);
    if (complement) arb_neg(target.v, target.v);
    whole_number k0 = start;
    whole_number k1 = start + floor_divide(start, power_of_two(40)) + 1;
    if (!precise_measure(f0.v, values, k0, z, complement, goal)) return start;
    for (int step = 0; step < 8; ++step) {
        if (k1 > top || !precise_measure(f1.v, values, k1, z, complement, goal)) return k0;
        // k2 = k1 - (f1 - target) (k1 - k0) / (f1 - f0)
        arb_sub(x.v, f1.v, f0.v, goal);
        if (!arb_is_nonzero(x.v)) return k1;
        arb_sub(y.v, f1.v, target.v, goal);
        arb_div(y.v, y.v, x.v, goal);
        const whole_number gap = k1 - k0;
        arb_mul_fmpz(y.v, y.v, gap.get(), goal);
        arb_neg(y.v, y.v);
        arb_add_fmpz(y.v, y.v, k1.get(), goal);
        whole_number k2;
        arf_get_fmpz(k2.get(), arb_midref(y.v), ARF_RND_CEIL);
        k2 = std::clamp(k2, whole_number(1), top);
        if (k2 == k1) return k1;
        k0 = k1;
        arb_swap(f0.v, f1.v);
        k1 = k2;
    }
    return k1;
}

// The least K known to put Z on some value: Z for one value, 1 for Z <= 1,
// else m (Z-1) + 1.
whole_number certain_draws(const whole_number& n, const whole_number& z) {
    const occupancy_question q = occupancy_question_for(n, 1, z);
    const whole_number one = 1;
    if (z <= one) return one;
    if (q.values == one) return z;
    return q.values * (z - one) + one;
}

}  // namespace

least_draws_answer least_draws(const draw_values& values, const whole_number& z, const decimal_probability& p) {
    const bool complement = p.above_half();
    real_ball side;  // P, or 1 - P (0 for P = 1)
    p.enclose(side.v, complement, 64);
    double log2_side = -HUGE_VAL;
    if (!arb_is_zero(side.v)) {
        arb_log(side.v, side.v, 64);
        log2_side = arf_get_d(arb_midref(side.v), ARF_RND_NEAR) / M_LN2;
    }
    const double target = complement ? -log2_side : log2_side;
    const whole_number top = certain_draws(values.n(), z);
    const estimated_measure estimate{values, z, complement, top.to_double()};
    const whole_number one = 1;

    // low falls short of P (K = 0 does: nothing drawn), high reaches it
    // once one is found (top does); each with its measure.
    least_draws_answer answer;
    whole_number low = 0;
    whole_number high = top;
    bool high_found = false;
    bool low_found = false;  // a K evaluated falls short (K = 0 does without evaluation)
    reach_result low_result = values.reaching(0, z, p);
    reach_result high_result;
    double low_measure = -HUGE_VAL;
    double high_measure = HUGE_VAL;
    const auto probe = [&](const whole_number& k) {
        reach_result result = values.reaching(k, z, p);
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
            low_found = true;
        }
    };

    // A Z no method takes among two values or more: fewer than Z draws put
    // Z nowhere, and from Z on every K is undecided, so the answer is Z,
    // unproven, at once (the estimates' sums would take seconds a K there).
    if (top > z && z >= whole_number::of_unsigned(untaken_run)) {
        probe(z - one);
        probe(z);
    }
    const double first = high_found ? 0.0 : estimate.least_reaching(target);
    if (first > double_draws) {
        // From the secant's K: steps of 1, 2, 4, ... towards P until one K
        // falls short of it and the next reaches it, halving the gap once
        // there are both.
        probe(secant_answer(values, z, complement, p, nearest_whole(first), top));
        whole_number stride = 1;
        while (!(high_found && high - low == one)) {
            whole_number next;
            if (!high_found) {
                next = std::min(low + stride, top);
            } else if (!low_found) {
                next = high > stride ? high - stride : one;
            } else {
                next = low + floor_divide(high - low, 2);
            }
            stride *= 2;
            probe(next);
        }
    }
    const bool settled = high_found && high - low == one;
    double answer_estimated = settled ? first : estimate.crossing(target, first);
    if (!std::isfinite(answer_estimated)) answer_estimated = first;
    if (!settled) probe(nearest_whole(first));
    whole_number gallop = 1;
    whole_number halved_from = 0;  // the gap when it last halved
    int since_halved = 0;
    while (!(high_found && high - low == one)) {
        if (!high_found && low + one == top) {
            probe(top);  // certain
            continue;
        }
        // The estimate's shift at the evaluated K nearest P's measure; none
        // where the estimates do not show it (then the estimate is taken
        // as it is).
        const bool from_high = high_found && (high_measure - target < target - low_measure);
        const double from = (from_high ? high : low).to_double();
        double shift = from - estimate.crossing(from_high ? high_measure : low_measure, from);
        if (!std::isfinite(shift)) shift = 0.0;
        whole_number next = nearest_whole(std::clamp(std::ceil(answer_estimated + shift), 0.0, top.to_double()));
        if (high_found) {
            if (since_halved >= 2) next = low + floor_divide(high - low, 2);
            next = std::clamp(next, low + one, high - one);
        } else {
            next = std::clamp(std::max(next, low + gallop), low + one, top);
            gallop *= 2;
        }
        const bool bracketed = high_found;
        probe(next);
        if (!bracketed && high_found) halved_from = high - low;
        if (bracketed && (high - low) * 2 <= halved_from) {
            halved_from = high - low;
            since_halved = 0;
        } else if (bracketed) {
            ++since_halved;
        }
    }
    answer.proven = high_result.decided;
    answer.draws = high;
    answer.before = low_result.at_least;
    answer.at = high_result.at_least;
    // Where 17 digits hide the step across P, as many as show it.
    const auto shows = [&](const event_result& result, bool reaches) {
        const std::optional<probability_digits> digits = digits_of_text(result.token);
        if (!digits) return true;  // 0, 1, bounds
        const int where = p.compare_text(digits->d, digits->complement);
        return reaches ? where >= 0 : where < 0;
    };
    if (!shows(answer.before, false)) answer.before = values.beside(low, z, p, false);
    if (answer.proven && !shows(answer.at, true)) answer.at = values.beside(high, z, p, true);
    return answer;
}

}  // namespace frequenza
