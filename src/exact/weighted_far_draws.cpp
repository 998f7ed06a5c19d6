#include "exact/weighted_far_draws.hpp"

#include "exact/weighted_union_bound.hpp"

namespace frequenza {

namespace {

constexpr slong first_goal = 64;
constexpr slong last_goal = 4096;

// out = P(Bin(n, q) = z), z <= n, n a whole number.
void binomial_at(arb_t out, const whole_number& n, const arb_t q, std::uint64_t z, slong wp) {
    const whole_number zw = whole_number::of_unsigned(z);
    const whole_number rest = n - zw;
    real_ball x, left;
    log_factorial(out, n, wp);
    log_factorial(x.v, zw, wp);
    arb_sub(out, out, x.v, wp);
    log_factorial(x.v, rest, wp);
    arb_sub(out, out, x.v, wp);
    arb_log(x.v, q, wp);
    arb_addmul_ui(out, x.v, z, wp);
    arb_neg(x.v, q);
    arb_log1p(x.v, x.v, wp);
    arb_set_fmpz(left.v, rest.get());
    arb_addmul(out, x.v, left.v, wp);
    arb_exp(out, out, wp);
}

// Value j's bound given another drawn exactly z times: the most of
// P(Bin(n, q) = z), n = k - z, over q from p up to 1 (p_j / (1 - p_i) for
// any other value i), at p where z/n is below it (the chance falls past
// z/n), else at z/n, where it is largest over every q.
void second_value_bound(arb_t out, const whole_number& n, std::uint64_t z, const arb_t p, slong wp) {
    real_ball peak;
    arb_set_ui(peak.v, z);
    arb_div_fmpz(peak.v, peak.v, n.get(), wp);
    binomial_at(out, n, arb_lt(peak.v, p) ? p : peak.v, z, wp);
}

}  // namespace

bool weighted_far_draws_exactly(arb_t hit, arb_t miss, const weighted_values& v, const whole_number& k, std::uint64_t z,
                                slong goal) {
    const whole_number zw = whole_number::of_unsigned(z);
    if (k < zw + zw) return false;  // no second value at z: not this bound's question
    const slong wp = goal + 64 + static_cast<slong>(k.bits());
    const whole_number n = k - zw;
    real_ball first, second, p, term;
    for (std::size_t c = 0; c < v.classes(); ++c) {
        v.probability(p.v, c, wp);
        binomial_at(term.v, k, p.v, z, wp);
        arb_addmul_ui(first.v, term.v, v.count(c), wp);
        second_value_bound(term.v, n, z, p.v, wp);
        arb_addmul_ui(second.v, term.v, v.count(c), wp);
    }
    return union_bound_close(hit, miss, first.v, second.v, goal, wp);
}

far_draws_refinement::far_draws_refinement(const weighted_values& v, const whole_number& k, std::uint64_t z)
    : values_(v), draws_(k), z_(z), goal_(first_goal) {
    set_unit_interval(hit_.v);
    set_unit_interval(miss_.v);
}

bool far_draws_refinement::next() {
    if (goal_ > last_goal) return false;
    real_ball hit, miss;
    if (!weighted_far_draws_exactly(hit.v, miss.v, values_, draws_, z_, goal_)) {
        goal_ = last_goal + 1;
        return false;
    }
    arb_swap(hit_.v, hit.v);
    arb_swap(miss_.v, miss.v);
    goal_ *= 2;
    return true;
}

}  // namespace frequenza
