#include "exact/weighted_contour.hpp"

#include <acb_dft.h>
#include <flint/fmpq.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "exact/exact_threads.hpp"
#include "exact/term_window.hpp"
#include "exact/value_log_series.hpp"

namespace frequenza {

namespace {

// Points on the circle at most: past this the aliases' bound is taken as it
// stands, and the enclosure is wider.
constexpr std::uint64_t max_points = std::uint64_t{1} << 22;

slong bits_of(std::uint64_t v) { return static_cast<slong>(64 - __builtin_clzll(v | 1)); }

// The working precision for k draws at goal bits.
slong circle_precision(const weighted_event& e, std::uint64_t k, slong goal) {
    const weighted_values& v = e.values;
    return goal + 40 + bits_of(v.values()) + bits_of(k) + bits_of(e.z) + bits_of(v.classes());
}

// The longest series of log(1 - u) the grouped classes take.
constexpr double max_group_series = 2048.0;

// The classes summed as one: those of x = p r at most half of rho, where
// |u|(rho) = 9/10 (value_log_series.hpp), are the first ones (the classes
// rise), and where they outnumber the J + 1 coefficients of their series
// (at most 2048), their log(g(x e^it) / g(x)) is taken at each point at
// once as
//   X (e^it - 1) + sum_{j = z}^{J} b_j T_j (e^ijt - 1),
// X = sum n_c x_c and T_j = sum n_c x_c^j over them; by Cauchy's bound
// |b_j| <= M / rho^j, M = -log(1 - |u|(rho)), the rest is at most
//   2 M T_(J+1) / rho^(J+1) / (1 - s),  s = (their largest x) / rho <= 1/2,
// and J is the least that puts it below 2^-wp.
struct grouping {
    std::size_t classes = 0;  // the first ones, summed as one; 0 for none
    slong last = 0;           // J
    double rho = 0.0;
};

// The grouping at radius r and working precision wp.
grouping plan_grouping(const weighted_event& e, double r, slong wp) {
    const weighted_values& v = e.values;
    grouping g;
    g.rho = absolute_u_radius(e, 0.9);
    double mass = 0.0, largest = 0.0;
    std::size_t count = 0;
    while (count < v.classes() && v.probability(count) * r <= 0.5 * g.rho) {
        largest = v.probability(count) * r;
        mass += static_cast<double>(v.count(count)) * largest;
        ++count;
    }
    if (count == 0 || largest <= 0.0) return g;
    const double s = largest / g.rho;
    // log(2 M X / (rho (1 - s))) + J log s <= -wp log 2, M = log 10
    const double log_scale = std::log(2.0 * std::log(10.0) * mass / (g.rho * (1.0 - s)));
    const double terms = std::ceil((static_cast<double>(wp) * M_LN2 + log_scale) / -std::log(s));
    g.last = std::max(static_cast<slong>(e.z), static_cast<slong>(std::max(terms, 0.0)));
    // b_0 to b_J come from the log of a series that long, some n^2
    // products: at most max_group_series of them, fewer than the classes.
    const double length = static_cast<double>(g.last) + 1.0;
    if (length > max_group_series || static_cast<double>(count) <= length) return g;
    g.classes = count;
    return g;
}

// One class on the circle: x = p r, log g(x), and for exactly Z log(x^z/z!)
// and log(1 - w(x)); for at least Z the terms x^j/j! that matter, times
// 1/g(x), and the turn d, the mean count rounded.
struct class_on_circle {
    class_on_circle() = default;
    ~class_on_circle() {
        _arb_vec_clear(terms, term_count);
        _acb_vec_clear(at_points, point_count);
    }
    class_on_circle(const class_on_circle&) = delete;
    class_on_circle& operator=(const class_on_circle&) = delete;

    real_ball x;
    double x_estimate = 0.0;
    real_ball log_g;
    real_ball log_power;    // exactly: log(x^z / z!)
    real_ball log_allowed;  // exactly: log(1 - w(x))
    std::int64_t turn = 0;
    std::uint64_t first = 0;  // at least: the first term's count
    arb_ptr terms = nullptr;  // at least: (x^j/j!) / g(x) from first on, term_count of them
    slong term_count = 0;
    real_ball others;       // at least: the others' bound, times 1/g(x)
    double neighbours = 0.0;  // at least: sum of q_j q_(j+1) over the terms, at most
    acb_ptr at_points = nullptr;  // at least, where transformed: the turned sum at the points 0, 1, ...
    slong point_count = 0;
};

struct weighted_circle {
    const weighted_event& e;
    std::uint64_t k;
    slong wp;
    weighted_saddle saddle;
    real_ball r, log_r, log_f;
    std::vector<std::unique_ptr<class_on_circle>> classes;
    std::int64_t lowest = 0, highest = 0;  // at least: the turned terms' counts j - d
    fmpz_t turns;                          // at least: sum n_c d_c - K (the classes not grouped)
    grouping group;
    real_ball mass;                        // the grouped classes' X
    arb_ptr group_terms = nullptr;         // b_j T_j for j from z to J, at index j - z
    mag_t group_error;                     // the rest's bound
    double group_spread = 0.0;             // 2 sum |b_j T_j| and that bound, at most
    real_ball group_rest;                  // M T_(J+1) / rho^(J+1)
    real_ball group_reach;                 // s, the largest grouped x over rho
};

// Sets the grouped classes' X, b_j T_j, the rest's bound and their
// bound for the cut, and adds their log g to log F: X + sum b_j T_j, its
// rest within half the bound. False, with nothing set, where the balls do
// not show |u|(rho) below 1 and the largest x below rho.
bool place_group(weighted_circle& c) {
    const weighted_values& v = c.e.values;
    const slong wp = c.wp;
    const slong z = static_cast<slong>(c.e.z);
    const slong last = c.group.last;
    real_ball rho, m, s, x, power;
    arb_set_d(rho.v, c.group.rho);
    absolute_u(m.v, c.e, rho.v, wp);
    arb_neg(m.v, m.v);
    arb_log1p(m.v, m.v, wp);
    arb_neg(m.v, m.v);  // M = -log(1 - |u|(rho))
    v.probability(s.v, c.group.classes - 1, wp);
    arb_mul(s.v, s.v, c.r.v, wp);
    arb_div(s.v, s.v, rho.v, wp);
    arb_sub_ui(s.v, s.v, 1, wp);
    arb_neg(s.v, s.v);  // 1 - s
    if (!arb_is_finite(m.v) || !arb_is_positive(s.v)) return false;
    // T_j for j from z to J + 1: the weights' exact power sums times
    // (r/W)^j where every class is grouped and they are kept, else each
    // class's powers.
    arb_ptr sums = _arb_vec_init(last - z + 2);
    bool exact = false;
    if (c.group.classes == v.classes()) {
        v.with_power_sums(static_cast<std::size_t>(last + 1), wp, [&](const fmpz* sum) {
            exact = sum != nullptr;
            if (!exact) return;
            arb_div_fmpz(x.v, c.r.v, v.total(), wp);
            arb_pow_ui(power.v, x.v, static_cast<ulong>(z), wp);
            for (slong j = z; j <= last + 1; ++j) {
                if (j > z) arb_mul(power.v, power.v, x.v, wp);
                arb_mul_fmpz(sums + (j - z), power.v, sum + j, wp);
            }
        });
    }
    arb_zero(c.mass.v);
    for (std::size_t i = 0; i < c.group.classes; ++i) {
        v.probability(x.v, i, wp);
        arb_mul(x.v, x.v, c.r.v, wp);
        arb_addmul_ui(c.mass.v, x.v, v.count(i), wp);
        if (exact) continue;
        arb_pow_ui(power.v, x.v, static_cast<ulong>(z), wp);
        for (slong j = z; j <= last + 1; ++j) {
            if (j > z) arb_mul(power.v, power.v, x.v, wp);
            arb_addmul_ui(sums + (j - z), power.v, v.count(i), wp);
        }
    }
    arb_poly_t b;
    arb_poly_init(b);
    value_log_series(b, c.e, last + 1, wp);
    c.group_terms = _arb_vec_init(last - z + 1);
    real_ball spread, rest;
    arb_add(c.log_f.v, c.log_f.v, c.mass.v, wp);
    for (slong j = z; j <= last; ++j) {
        arb_ptr term = c.group_terms + (j - z);
        arb_mul(term, b->coeffs + j, sums + (j - z), wp);
        arb_add(c.log_f.v, c.log_f.v, term, wp);
        arb_abs(x.v, term);
        arb_add(spread.v, spread.v, x.v, wp);
    }
    arb_poly_clear(b);
    // M T_(J+1) / rho^(J+1) / (1 - s) bounds the rest of one sum, twice
    // that of a difference of two.
    arb_pow_ui(rest.v, rho.v, static_cast<ulong>(last + 1), wp);
    arb_div(rest.v, sums + (last + 1 - z), rest.v, wp);
    arb_mul(c.group_rest.v, rest.v, m.v, wp);
    arb_sub_ui(c.group_reach.v, s.v, 1, wp);
    arb_neg(c.group_reach.v, c.group_reach.v);
    arb_div(rest.v, c.group_rest.v, s.v, wp);
    arb_add_error(c.log_f.v, rest.v);
    arb_mul_2exp_si(rest.v, rest.v, 1);
    arb_get_mag(c.group_error, rest.v);
    // |h| of the group past t: X (cos t - 1) + 2 sum |b_j T_j| + the rest
    arb_mul_2exp_si(spread.v, spread.v, 1);
    arb_add(spread.v, spread.v, rest.v, wp);
    c.group_spread = upper_bound_of(spread.v);
    _arb_vec_clear(sums, last - z + 2);
    return true;
}

// Sets up the classes at the saddle point.
void place_classes(weighted_circle& c) {
    const weighted_values& v = c.e.values;
    const slong wp = c.wp;
    c.lowest = std::numeric_limits<std::int64_t>::max();
    c.highest = std::numeric_limits<std::int64_t>::min();
    fmpz_set_ui(c.turns, c.k);
    fmpz_neg(c.turns, c.turns);
    for (std::size_t i = c.group.classes; i < v.classes(); ++i) {
        auto one = std::make_unique<class_on_circle>();
        v.probability(one->x.v, i, wp);
        arb_mul(one->x.v, one->x.v, c.r.v, wp);
        one->x_estimate = v.probability(i) * c.saddle.radius;
        log_weights(one->log_g.v, c.e, one->x.v, one->x_estimate, wp);
        arb_addmul_ui(c.log_f.v, one->log_g.v, v.count(i), wp);
        if (c.e.event == occupancy_event::exactly) {
            real_ball factorial;
            arb_log(one->log_power.v, one->x.v, wp);
            arb_mul_ui(one->log_power.v, one->log_power.v, c.e.z, wp);
            log_factorial(factorial.v, c.e.z, wp);
            arb_sub(one->log_power.v, one->log_power.v, factorial.v, wp);
            arb_sub(one->log_allowed.v, one->log_g.v, one->x.v, wp);
        } else {
            one->turn = static_cast<std::int64_t>(
                std::llround(mean_count_at(c.e.event, std::max(one->x_estimate, 1e-300), c.e.z)));
            fmpz_t n;
            fmpz_init_set_ui(n, v.count(i));
            fmpz_addmul_ui(c.turns, n, static_cast<ulong>(one->turn));
            fmpz_clear(n);
            term_window window;
            choose_term_window(window, c.e.event, c.e.z, std::max(one->x_estimate, 1e-300), one->x.v, wp);
            real_ball log_x, inverse;
            arb_log(log_x.v, one->x.v, wp);
            arb_neg(inverse.v, one->log_g.v);
            arb_exp(inverse.v, inverse.v, wp);
            one->first = window.first;
            one->term_count = static_cast<slong>(window.last - window.first + 1);
            one->terms = _arb_vec_init(one->term_count);
            walk_term_window(window, one->x.v, log_x.v, wp, [&](std::uint64_t j, const arb_t t) {
                arb_mul(one->terms + static_cast<slong>(j - window.first), t, inverse.v, wp);
            });
            arb_mul(one->others.v, window.others.v, inverse.v, wp);
            real_ball pairs;
            if (one->term_count > 1) {
                arb_dot(pairs.v, nullptr, 0, one->terms, 1, one->terms + 1, 1, one->term_count - 1, wp);
            }
            arf_t lower;
            arf_init(lower);
            arb_get_lbound_arf(lower, pairs.v, wp);
            one->neighbours = std::max(0.0, arf_get_d(lower, ARF_RND_DOWN));
            arf_clear(lower);
            const std::int64_t low = static_cast<std::int64_t>(window.first) - one->turn;
            c.lowest = std::min(c.lowest, low);
            c.highest = std::max(c.highest, low + one->term_count - 1);
        }
        c.classes.push_back(std::move(one));
    }
}

// An upper bound on log |h| over [from, pi]: the sum over the classes of
// n log min(1, (e^(-x (1 - cos from)) + q) / (1 - q)); for at least Z also
// sqrt(1 - 2 (1 - cos from) A), A the sum of q_j q_(j+1) over the counts'
// chances q_j = (x^j/j!) / g(x): |sum_j q_j e^ijt|^2 is 1 less the sum
// over all pairs of counts of q_j q_k (1 - cos (j-k)t), at least the
// neighbours' 2 A (1 - cos t). Both fall with t; the second is the sharper
// where the counts are cut off near Z, the first where they are not. The
// grouped classes' log |h| is at most X (cos from - 1) + 2 sum |b_j T_j|
// and the rest's bound (|e^ijt - 1| <= 2), which falls with t too.
double falling_tail_bound(const weighted_circle& c, double from) {
    const slong wp = 64 + bits_of(c.k);
    real_ball fall, allowed, bound, sum, pairs;
    arb_set_d(fall.v, from);
    arb_cos(fall.v, fall.v, wp);
    arb_sub_ui(fall.v, fall.v, 1, wp);  // cos from - 1
    for (std::size_t i = 0; i < c.classes.size(); ++i) {
        const class_on_circle& one = *c.classes[i];
        arb_sub(allowed.v, one.log_g.v, one.x.v, wp);
        arb_exp(allowed.v, allowed.v, wp);  // 1 - q
        arb_mul(bound.v, fall.v, one.x.v, wp);
        arb_exp(bound.v, bound.v, wp);
        arb_add_ui(bound.v, bound.v, 1, wp);
        arb_sub(bound.v, bound.v, allowed.v, wp);
        arb_div(bound.v, bound.v, allowed.v, wp);
        arb_log(bound.v, bound.v, wp);
        double upper = upper_bound_of(bound.v);  // +inf where not finite
        if (one.neighbours > 0.0) {
            arb_set_d(pairs.v, one.neighbours);
            arb_mul(pairs.v, pairs.v, fall.v, wp);
            arb_mul_2exp_si(pairs.v, pairs.v, 1);
            arb_add_ui(pairs.v, pairs.v, 1, wp);  // 1 - 2 A (1 - cos from)
            if (arb_is_positive(pairs.v)) {
                arb_log(pairs.v, pairs.v, wp);
                arb_mul_2exp_si(pairs.v, pairs.v, -1);
                upper = std::min(upper, upper_bound_of(pairs.v));
            }
        }
        if (upper < 0.0) {  // else the class's factor is bounded by 1
            arb_set_d(bound.v, upper);
            arb_addmul_ui(sum.v, bound.v, c.e.values.count(c.group.classes + i), wp);
        }
    }
    if (c.group.classes > 0) {  // X (cos from - 1) + the group's spread, where below 0
        arb_set_d(bound.v, c.group_spread);
        arb_addmul(bound.v, c.mass.v, fall.v, wp);
        if (upper_bound_of(bound.v) < 0.0) arb_add(sum.v, sum.v, bound.v, wp);
    }
    return upper_bound_of(sum.v);
}

// Encloses log F at radius rho (rho_estimate in floating point): the
// classes not grouped one by one, the grouped ones as their series at
// lambda = rho / r, X lambda + sum b_j T_j lambda^j, the rest within
// M T_(J+1) lambda^(J+1) / rho^(J+1) / (1 - s lambda) where s lambda < 1;
// else every class one by one.
void log_product_at(arb_t out, const weighted_circle& c, const arb_t rho, double rho_estimate, slong wp) {
    const weighted_values& v = c.e.values;
    real_ball lambda, reach, x, term, power;
    arb_div(lambda.v, rho, c.r.v, wp);
    arb_mul(reach.v, c.group_reach.v, lambda.v, wp);
    arb_sub_ui(reach.v, reach.v, 1, wp);
    arb_neg(reach.v, reach.v);  // 1 - s lambda
    if (c.group.classes == 0 || !arb_is_positive(reach.v)) {
        log_product(out, c.e, rho, rho_estimate, wp);
        return;
    }
    const slong z = static_cast<slong>(c.e.z);
    arb_mul(out, c.mass.v, lambda.v, wp);
    arb_pow_ui(power.v, lambda.v, static_cast<ulong>(z), wp);
    for (slong j = z; j <= c.group.last; ++j) {
        if (j > z) arb_mul(power.v, power.v, lambda.v, wp);
        arb_addmul(out, c.group_terms + (j - z), power.v, wp);
    }
    arb_mul(power.v, power.v, lambda.v, wp);  // lambda^(J+1)
    arb_mul(term.v, c.group_rest.v, power.v, wp);
    arb_div(term.v, term.v, reach.v, wp);
    arb_add_error(out, term.v);
    for (std::size_t i = c.group.classes; i < v.classes(); ++i) {
        v.probability(x.v, i, wp);
        arb_mul(x.v, x.v, rho, wp);
        log_weights(term.v, c.e, x.v, v.probability(i) * rho_estimate, wp);
        arb_addmul_ui(out, term.v, v.count(i), wp);
    }
}

// An upper bound on the aliases with n points, by Chernoff's bounds at
// K + n and K - n, each at the radius whose mean count is that.
void alias_bound(arb_t alias, const weighted_circle& c, std::uint64_t n) {
    const slong wp = 64 + 2 * bits_of(c.k) + bits_of(c.e.values.values());
    arb_zero(alias);
    const double top = c.e.event == occupancy_event::at_least
                           ? static_cast<double>(c.e.values.values()) * static_cast<double>(c.e.z - 1)
                           : HUGE_VAL;
    real_ball rho, x, exponent;
    for (const double side : {1.0, -1.0}) {
        const double at = static_cast<double>(c.k) + side * static_cast<double>(n);
        if (at < 0.0 || at > top) continue;  // no coefficients there
        if (at == 0.0) {                     // c_0 = 1 alone
            arb_neg(x.v, c.log_f.v);
            arb_exp(x.v, x.v, wp);
            arb_add(alias, alias, x.v, wp);
            continue;
        }
        const weighted_saddle shifted = find_weighted_saddle(c.e, at);
        if (!shifted.found) {  // every coefficient is below F(r)
            arb_add_ui(alias, alias, 1, wp);
            continue;
        }
        arb_set_d(rho.v, shifted.radius);
        log_product_at(x.v, c, rho.v, shifted.radius, wp);
        arb_sub(x.v, x.v, c.log_f.v, wp);
        arb_log(exponent.v, rho.v, wp);
        arb_sub(exponent.v, exponent.v, c.log_r.v, wp);
        arb_mul_ui(exponent.v, exponent.v, static_cast<ulong>(at), wp);
        arb_sub(x.v, x.v, exponent.v, wp);
        arb_exp(x.v, x.v, wp);
        arb_add(alias, alias, x.v, wp);
    }
}

// Adds the class's log(g(x e^it) / g(x)) to the sums, or multiplies the
// ratio itself into product where its logarithm cannot be told; for
// exactly Z. cos_t, sin_t and t are those of the point.
void add_exactly(const weighted_circle& c, const class_on_circle& one, std::uint64_t count, const arb_t t,
                 const arb_t cos_t, const arb_t sin_t, arb_t real_sum, arb_t imaginary_sum, acb_t product) {
    const slong wp = c.wp;
    real_ball shift, turn, a;
    complex_ball w, log_w;
    // x (e^it - 1) = x (cos t - 1) + i x sin t
    arb_sub_ui(shift.v, cos_t, 1, wp);
    arb_mul(shift.v, shift.v, one.x.v, wp);
    arb_mul(turn.v, sin_t, one.x.v, wp);
    // w(x e^it) = e^(log(x^z/z!) - x e^it) e^(izt)
    arb_sub(acb_realref(w.v), one.log_power.v, one.x.v, wp);
    arb_sub(acb_realref(w.v), acb_realref(w.v), shift.v, wp);
    arb_mul_ui(a.v, t, c.e.z, wp);
    arb_sub(acb_imagref(w.v), a.v, turn.v, wp);
    acb_exp(w.v, w.v, wp);
    acb_neg(w.v, w.v);
    acb_add_ui(w.v, w.v, 1, wp);  // 1 - w
    acb_log(log_w.v, w.v, wp);
    const bool told = acb_is_finite(log_w.v) && mag_cmp_2exp_si(arb_radref(acb_imagref(log_w.v)), -2) < 0;
    arb_sub(shift.v, shift.v, one.log_allowed.v, wp);
    if (told) {
        arb_add(shift.v, shift.v, acb_realref(log_w.v), wp);
        arb_add(turn.v, turn.v, acb_imagref(log_w.v), wp);
    } else {
        acb_pow_ui(w.v, w.v, count, wp);
        acb_mul(product, product, w.v, wp);
    }
    arb_addmul_ui(real_sum, shift.v, count, wp);
    arb_addmul_ui(imaginary_sum, turn.v, count, wp);
}

// The same for at least Z: sum_j (x^j/j!) e^(i(j-d)t) / g(x) from the
// turned roots roots[j - d - lowest] = e^(i(j-d)t), or the class's values
// at the points where it has them.
void add_at_least(const weighted_circle& c, const class_on_circle& one, std::uint64_t count, std::uint64_t point,
                  acb_srcptr roots, arb_t real_sum, arb_t imaginary_sum, acb_t product) {
    const slong wp = c.wp;
    complex_ball ratio, log_ratio;
    if (one.at_points != nullptr) {
        acb_set(ratio.v, one.at_points + point);
    } else {
        acb_srcptr from = roots + (static_cast<std::int64_t>(one.first) - one.turn - c.lowest);
        arb_dot(acb_realref(ratio.v), nullptr, 0, one.terms, 1, acb_realref(from), 2, one.term_count, wp);
        arb_dot(acb_imagref(ratio.v), nullptr, 0, one.terms, 1, acb_imagref(from), 2, one.term_count, wp);
    }
    arb_add_error(acb_realref(ratio.v), one.others.v);
    arb_add_error(acb_imagref(ratio.v), one.others.v);
    acb_log(log_ratio.v, ratio.v, wp);
    if (acb_is_finite(log_ratio.v) && mag_cmp_2exp_si(arb_radref(acb_imagref(log_ratio.v)), -2) < 0) {
        arb_addmul_ui(real_sum, acb_realref(log_ratio.v), count, wp);
        arb_addmul_ui(imaginary_sum, acb_imagref(log_ratio.v), count, wp);
    } else {
        acb_pow_ui(ratio.v, ratio.v, count, wp);
        acb_mul(product, product, ratio.v, wp);
    }
}

// A class's turned sums at the points 0 to last of n (a power of two) at
// once: the discrete Fourier transform of its terms folded modulo n gives
// their conjugates (as contour.hpp takes g at every point), in n log2 n
// products where each point would take all the terms; its balls turn
// log2 n times.
void transform_class(class_on_circle& one, std::uint64_t n, std::uint64_t last, slong wp) {
    const slong length = static_cast<slong>(n);
    acb_ptr folded = _acb_vec_init(length);
    acb_ptr values = _acb_vec_init(length);
    const std::int64_t period = static_cast<std::int64_t>(n);
    for (slong j = 0; j < one.term_count; ++j) {
        const std::int64_t turned = static_cast<std::int64_t>(one.first) + j - one.turn;
        const std::int64_t at = ((turned % period) + period) % period;
        arb_add(acb_realref(folded + at), acb_realref(folded + at), one.terms + j, wp);
    }
    acb_dft(values, folded, length, wp);
    one.point_count = static_cast<slong>(last) + 1;
    one.at_points = _acb_vec_init(one.point_count);
    for (slong j = 0; j < one.point_count; ++j) acb_conj(one.at_points + j, values + j);
    _acb_vec_clear(folded, length);
    _acb_vec_clear(values, length);
}

// Adds the grouped classes' log(g(x e^it) / g(x)) at t = 2 pi j/n to the
// sums: X (e^it - 1) + sum b_j T_j (e^ijt - 1), the rest as its bound.
void add_group(const weighted_circle& c, const arb_t t, std::uint64_t j, std::uint64_t n, arb_t real_sum,
               arb_t imaginary_sum) {
    const slong wp = c.wp;
    const slong z = static_cast<slong>(c.e.z);
    real_ball cos_t, sin_t;
    arb_sin_cos(sin_t.v, cos_t.v, t, wp);
    arb_sub_ui(cos_t.v, cos_t.v, 1, wp);
    arb_addmul(real_sum, c.mass.v, cos_t.v, wp);
    arb_addmul(imaginary_sum, c.mass.v, sin_t.v, wp);
    // e^izt, then each next power by one product (a ball widened by some
    // ulps a step)
    complex_ball root, turn;
    fmpq_t angle;
    fmpq_init(angle);
    const std::uint64_t period = 2 * n;
    fmpq_set_si(angle, static_cast<slong>(static_cast<std::uint64_t>(z) % period * 2 * j % period), n);
    arb_sin_cos_pi_fmpq(acb_imagref(root.v), acb_realref(root.v), angle, wp);
    fmpq_clear(angle);
    arb_add_ui(acb_realref(turn.v), cos_t.v, 1, wp);
    arb_set(acb_imagref(turn.v), sin_t.v);
    for (slong i = z; i <= c.group.last; ++i) {
        if (i > z) acb_mul(root.v, root.v, turn.v, wp);
        arb_sub_ui(cos_t.v, acb_realref(root.v), 1, wp);
        arb_addmul(real_sum, c.group_terms + (i - z), cos_t.v, wp);
        arb_addmul(imaginary_sum, c.group_terms + (i - z), acb_imagref(root.v), wp);
    }
    arb_add_error_mag(real_sum, c.group_error);
    arb_add_error_mag(imaginary_sum, c.group_error);
}

// h(2 pi j/n), in out.
void integrand_at(acb_t out, const weighted_circle& c, std::uint64_t j, std::uint64_t n, acb_ptr roots) {
    const slong wp = c.wp;
    real_ball t, cos_t, sin_t, real_sum, imaginary_sum;
    complex_ball product;
    acb_one(product.v);
    arb_const_pi(t.v, wp);
    arb_mul_ui(t.v, t.v, 2 * j, wp);
    arb_div_ui(t.v, t.v, n, wp);
    const weighted_values& v = c.e.values;
    if (c.e.event == occupancy_event::exactly) {
        arb_sin_cos(sin_t.v, cos_t.v, t.v, wp);
        for (std::size_t i = 0; i < c.classes.size(); ++i) {
            add_exactly(c, *c.classes[i], v.count(c.group.classes + i), t.v, cos_t.v, sin_t.v, real_sum.v, imaginary_sum.v,
                        product.v);
        }
        arb_submul_ui(imaginary_sum.v, t.v, c.k, wp);
    } else {
        // e^(ilt) = e^(2 pi i l j / n) for the turned counts l
        fmpq_t angle;
        fmpq_init(angle);
        const std::int64_t span = c.highest >= c.lowest ? c.highest - c.lowest + 1 : 0;
        const std::int64_t period = 2 * static_cast<std::int64_t>(n);
        for (std::int64_t l = 0; l < span; ++l) {
            const std::int64_t count = c.lowest + l;
            // 2 l j / n modulo 2, as a fraction of n
            const std::uint64_t magnitude = static_cast<std::uint64_t>(count < 0 ? -count : count);
            const auto turns_at = static_cast<std::int64_t>(
                (magnitude % static_cast<std::uint64_t>(period)) * 2 * j % static_cast<std::uint64_t>(period));
            fmpq_set_si(angle, count < 0 ? -turns_at : turns_at, n);
            arb_sin_cos_pi_fmpq(acb_imagref(roots + l), acb_realref(roots + l), angle, wp);
        }
        fmpq_clear(angle);
        for (std::size_t i = 0; i < c.classes.size(); ++i) {
            add_at_least(c, *c.classes[i], v.count(c.group.classes + i), j, roots, real_sum.v, imaginary_sum.v, product.v);
        }
        real_ball phase;
        arb_mul_fmpz(phase.v, t.v, c.turns, wp);
        arb_add(imaginary_sum.v, imaginary_sum.v, phase.v, wp);
    }
    if (c.group.classes > 0) add_group(c, t.v, j, n, real_sum.v, imaginary_sum.v);
    acb_set_arb_arb(out, real_sum.v, imaginary_sum.v);
    acb_exp(out, out, wp);
    acb_mul(out, out, product.v, wp);
}

// The first n for the variance and goal, before the aliases are bounded.
double first_points(double variance, double budget) { return std::ceil(1.25 * std::sqrt(2.0 * variance * budget)) + 16.0; }

double budget_for(double variance, slong goal) {
    return static_cast<double>(goal + 8) * M_LN2 + 0.5 * std::log(2.0 * M_PI * variance + 1.0);
}

}  // namespace

bool weighted_miss_by_contour(arb_t miss, const weighted_event& e, std::uint64_t k, slong goal) {
    weighted_circle c{e, k, circle_precision(e, k, goal),
                      find_weighted_saddle(e, static_cast<double>(k)), {}, {}, {}, {}, 0, 0, {}, {}, {}, nullptr, {}, 0.0, {}, {}};
    if (!c.saddle.found) return false;
    fmpz_init(c.turns);
    mag_init(c.group_error);
    arb_set_d(c.r.v, c.saddle.radius);
    arb_log(c.log_r.v, c.r.v, c.wp);
    c.group = plan_grouping(e, c.saddle.radius, c.wp);
    if (c.group.classes > 0 && !place_group(c)) c.group.classes = 0;
    place_classes(c);

    // Everything left out must stay below 2^-(goal+8) of the average, about
    // 1/sqrt(2 pi V): e^-budget.
    const double budget = budget_for(c.saddle.variance, goal);
    std::uint64_t n = static_cast<std::uint64_t>(first_points(c.saddle.variance, budget));
    real_ball alias, sum, x;
    for (;;) {
        alias_bound(alias.v, c, n);
        if (upper_bound_of(alias.v) <= std::exp(-budget) || n > max_points) break;
        n *= 2;
    }
    // The cut, past about 1.5 widths of the peak's budget, moved out until
    // the bound past it is below the budget (while that is short of pi).
    double cut = 1.5 * std::sqrt(2.0 * budget / c.saddle.variance);
    double tail = cut < 3.0 ? falling_tail_bound(c, cut) : 0.0;
    while (cut < 3.0 && tail > -budget) {
        cut *= 1.25;
        if (cut < 3.0) tail = falling_tail_bound(c, cut);
    }
    const auto last_point = [&](std::uint64_t points) {
        return cut < 3.0 ? std::min<std::uint64_t>(
                               points / 2, static_cast<std::uint64_t>(cut * static_cast<double>(points) / (2.0 * M_PI)) + 1)
                         : points / 2;
    };
    std::uint64_t last = last_point(n);
    // Classes whose terms are many beside the points are transformed: n
    // then a power of two, its aliases bounded again.
    if (c.e.event == occupancy_event::at_least) {
        const std::uint64_t power = std::uint64_t{1} << (64 - __builtin_clzll(n - 1));
        const double transform = 3.0 * static_cast<double>(power) * std::log2(static_cast<double>(power));
        const auto pays = [&](const class_on_circle& one) {
            return static_cast<double>(one.term_count) * static_cast<double>(last) > transform;
        };
        if (std::any_of(c.classes.begin(), c.classes.end(), [&](const auto& one) { return pays(*one); })) {
            n = power;
            alias_bound(alias.v, c, n);
            last = last_point(n);
            // The roots the others take: their turned counts alone.
            c.lowest = std::numeric_limits<std::int64_t>::max();
            c.highest = std::numeric_limits<std::int64_t>::min();
            for (auto& one : c.classes) {
                if (pays(*one)) {
                    transform_class(*one, n, last, c.wp);
                    continue;
                }
                const std::int64_t low = static_cast<std::int64_t>(one->first) - one->turn;
                c.lowest = std::min(c.lowest, low);
                c.highest = std::max(c.highest, low + one->term_count - 1);
            }
        }
    }

    const slong span = c.e.event == occupancy_event::at_least && c.highest >= c.lowest
                           ? static_cast<slong>(c.highest - c.lowest + 1)
                           : 0;
    // The points over the processors, each into its own slot (with its own
    // roots), then summed in order: the same balls whatever their number.
    constexpr std::uint64_t chunk = 4096;
    arb_one(sum.v);  // h(0)
    const slong slots = static_cast<slong>(std::min(last, chunk));
    acb_ptr values = _acb_vec_init(slots);
    for (std::uint64_t from = 1; from <= last; from += chunk) {
        const std::uint64_t count = std::min(chunk, last - from + 1);
        for_each_split(count, [&](std::size_t i) {
            acb_ptr roots = _acb_vec_init(span);
            integrand_at(values + static_cast<slong>(i), c, from + i, n, roots);
            _acb_vec_clear(roots, span);
        });
        for (std::uint64_t i = 0; i < count; ++i) {
            arb_ptr real = acb_realref(values + static_cast<slong>(i));
            if (2 * (from + i) != n) arb_mul_2exp_si(real, real, 1);  // and h(-t), its conjugate
            arb_add(sum.v, sum.v, real, c.wp);
        }
    }
    _acb_vec_clear(values, slots);
    const std::uint64_t skipped = n - 1 - 2 * last + (2 * last == n ? 1 : 0);
    if (skipped > 0) {
        arb_set_d(x.v, tail);
        arb_exp(x.v, x.v, 64);
        arb_mul_ui(x.v, x.v, skipped, 64);
        arb_add_error(sum.v, x.v);
    }
    arb_div_ui(sum.v, sum.v, n, c.wp);
    // average - [0, alias] = (average - alias/2) +- alias/2
    arb_mul_2exp_si(alias.v, alias.v, -1);
    arb_sub(sum.v, sum.v, alias.v, c.wp);
    arb_add_error(sum.v, alias.v);

    // K!/r^K F(r)
    real_ball scale;
    log_factorial(scale.v, k, c.wp);
    arb_submul_ui(scale.v, c.log_r.v, k, c.wp);
    arb_add(scale.v, scale.v, c.log_f.v, c.wp);
    arb_exp(scale.v, scale.v, c.wp);
    arb_mul(miss, sum.v, scale.v, c.wp);
    fmpz_clear(c.turns);
    mag_clear(c.group_error);
    if (c.group_terms != nullptr) _arb_vec_clear(c.group_terms, c.group.last - static_cast<slong>(e.z) + 1);
    return true;
}

double contour_cost(const weighted_event& e, std::uint64_t k, slong goal) {
    const weighted_saddle saddle = find_weighted_saddle(e, static_cast<double>(k));
    if (!saddle.found) return HUGE_VAL;
    const weighted_values& v = e.values;
    const double budget = budget_for(saddle.variance, goal);
    const double n = first_points(saddle.variance, budget);
    // The cut as the contour finds it, from the same bound in floating point.
    const auto tail_at = [&](double t) {
        double sum = 0.0;
        for (std::size_t c = 0; c < v.classes(); ++c) {
            const double x = v.probability(c) * saddle.radius;
            const double allowed = std::exp(log_allowed_at(e.event, std::max(x, 1e-300), e.z));
            const double bound = std::log((std::exp(x * (std::cos(t) - 1.0)) + 1.0 - allowed) / allowed);
            if (bound < 0.0) sum += static_cast<double>(v.count(c)) * bound;
        }
        return sum;
    };
    double cut = 1.5 * std::sqrt(2.0 * budget / saddle.variance);
    while (cut < 3.0 && tail_at(cut) > -budget) cut *= 1.25;
    const double points = cut < 3.0 ? std::min(n / 2.0, cut * n / (2.0 * M_PI) + 1.0) : n / 2.0;
    // A grouped class costs nothing at a point, each term of the group's
    // sum about a quarter of a class (one complex product for two).
    const grouping group = plan_grouping(e, saddle.radius, circle_precision(e, k, goal));
    double per_point = group.classes > 0 ? static_cast<double>(group.last - static_cast<slong>(e.z) + 1) : 0.0;
    for (std::size_t c = group.classes; c < v.classes(); ++c) {
        const double x = v.probability(c) * saddle.radius;
        const double width =
            e.event == occupancy_event::exactly
                ? 0.0
                : std::min(static_cast<double>(e.z), 2.0 * std::sqrt(2.0 * (x + 1.0) * static_cast<double>(goal + 30)));
        per_point += 4.0 + width / 4.0;
    }
    return points * per_point;
}

}  // namespace frequenza
