#include "exact/weighted_product.hpp"

#include <algorithm>
#include <cmath>

#include "exact/term_window.hpp"

namespace frequenza {

namespace {

// The smallest point a value's weights are taken at in floating point.
constexpr double least_point = 1e-300;

// The mean count of all values at radius e^u.
double mean_at(const weighted_event& e, double u) {
    const weighted_values& v = e.values;
    double sum = 0.0;
    for (std::size_t c = 0; c < v.classes(); ++c) {
        const double x = std::max(v.probability(c) * std::exp(u), least_point);
        sum += static_cast<double>(v.count(c)) * mean_count_at(e.event, x, e.z);
    }
    return sum;
}

}  // namespace

weighted_saddle find_weighted_saddle(const weighted_event& e, double k) {
    weighted_saddle saddle;
    const double values = static_cast<double>(e.values.values());
    if (!(k > 0.0) || (e.event == occupancy_event::at_least && k >= values * static_cast<double>(e.z - 1))) {
        return saddle;
    }
    // The mean rises with u = log r, from 0 to m (Z-1) or for ever; about
    // r itself where few counts are cut off. A bracket, then Newton's
    // steps inside it (bisection where a step would leave it), the slope
    // by a central difference.
    constexpr double limit = 700.0;  // e^700 is still a double
    const double start = std::log(k);
    double low = start;
    double high = start;
    for (double step = 1.0; mean_at(e, low) >= k; step *= 2.0) {
        if (low <= -limit) return saddle;
        low = std::max(-limit, low - step);
    }
    for (double step = 1.0; mean_at(e, high) < k; step *= 2.0) {
        if (high >= limit) return saddle;
        high = std::min(limit, high + step);
    }
    const double h = 1e-5;
    double u = std::clamp(start, low, high);
    for (int step = 0; step < 200 && high - low > 1e-13 * std::max(1.0, std::abs(u)); ++step) {
        const double mean = mean_at(e, u);
        if (mean < k) {
            low = u;
        } else {
            high = u;
        }
        if (std::abs(mean - k) <= 1e-12 * k) break;
        const double slope = (mean_at(e, u + h) - mean_at(e, u - h)) / (2.0 * h);
        const double next = u + (k - mean) / slope;
        u = slope > 0.0 && next > low && next < high ? next : 0.5 * (low + high);
    }
    saddle.radius = std::exp(u);
    saddle.variance = std::max((mean_at(e, u + h) - mean_at(e, u - h)) / (2.0 * h), 1e-3);
    saddle.found = std::isfinite(saddle.radius) && saddle.radius > 0.0;
    return saddle;
}

double log_product_estimate(const weighted_event& e, double r) {
    const weighted_values& v = e.values;
    double sum = 0.0;
    for (std::size_t c = 0; c < v.classes(); ++c) {
        const double x = std::max(v.probability(c) * r, least_point);
        sum += static_cast<double>(v.count(c)) * (x + log_allowed_at(e.event, x, e.z));
    }
    return sum;
}

void log_weights(arb_t out, const weighted_event& e, const arb_t x, double x_estimate, slong wp) {
    if (e.event == occupancy_event::exactly) {
        // x + log(1 - x^z e^-x / z!)
        real_ball w, factorial;
        arb_log(w.v, x, wp);
        arb_mul_ui(w.v, w.v, e.z, wp);
        log_factorial(factorial.v, e.z, wp);
        arb_sub(w.v, w.v, factorial.v, wp);
        arb_sub(w.v, w.v, x, wp);
        arb_exp(w.v, w.v, wp);
        arb_neg(w.v, w.v);
        arb_log1p(w.v, w.v, wp);
        arb_add(out, w.v, x, wp);
        return;
    }
    // The terms x^j/j!, j < z, that matter, and a bound on the others.
    term_window window;
    choose_term_window(window, e.event, e.z, std::max(x_estimate, least_point), x, wp);
    real_ball log_x, sum;
    arb_log(log_x.v, x, wp);
    walk_term_window(window, x, log_x.v, wp, [&](std::uint64_t, const arb_t t) { arb_add(sum.v, sum.v, t, wp); });
    arb_add(sum.v, sum.v, window.others.v, wp);
    arb_add_error(sum.v, window.others.v);
    arb_log(out, sum.v, wp);
}

void class_points(arb_ptr x, const weighted_event& e, const arb_t r, slong wp) {
    for (std::size_t c = 0; c < e.values.classes(); ++c) {
        e.values.probability(x + c, c, wp);
        arb_mul(x + c, x + c, r, wp);
    }
}

void log_product(arb_t out, const weighted_event& e, const arb_t r, double r_estimate, slong wp) {
    const weighted_values& v = e.values;
    real_ball x, term;
    arb_zero(out);
    for (std::size_t c = 0; c < v.classes(); ++c) {
        v.probability(x.v, c, wp);
        arb_mul(x.v, x.v, r, wp);
        log_weights(term.v, e, x.v, v.probability(c) * r_estimate, wp);
        arb_addmul_ui(out, term.v, v.count(c), wp);
    }
}

}  // namespace frequenza
