#include "exact/event_refinement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace frequenza {

namespace {

// The precisions a method runs at, in bits, doubling from the first.
constexpr slong first_goal = 64;
constexpr slong last_goal = 1024;
// The most bits an enclosure carries, the smaller side's included.
constexpr slong max_bits = slong{1} << 20;
// The most bits of m^K for the run at the exact value's precision.
constexpr slong max_pin_run_bits = slong{1} << 16;

// Whether method gives the hit (true) or the miss (false) directly, not
// as 1 minus the other; the products give both.
bool gives_directly(exact_method method, bool hit) {
    switch (method) {
        case exact_method::inclusion_exclusion:
        case exact_method::union_bound: return hit;
        case exact_method::contour: return !hit;
        case exact_method::product: return true;
        case exact_method::known: return false;
    }
    return false;
}

// Sets x to [0, 1]: 1/2 +- 1/2.
void set_unit_interval(arb_t x) {
    arb_one(x);
    arb_mul_2exp_si(x, x, -1);
    mag_one(arb_radref(x));
    mag_mul_2exp_si(arb_radref(x), arb_radref(x), -1);
}

// The b for which |x| < 2^-b for every value of x, at least 0.
slong bits_below_one(const arb_t x) {
    mag_t upper;
    mag_init(upper);
    arb_get_mag(upper, x);
    const double log2_upper = mag_is_zero(upper) ? -static_cast<double>(max_bits) : mag_get_d_log2_approx(upper);
    mag_clear(upper);
    if (!(log2_upper < 0.0)) return 0;
    return static_cast<slong>(std::min(-std::ceil(log2_upper), static_cast<double>(max_bits)));
}

}  // namespace

event_refinement::event_refinement(occupancy_event event, const occupancy_question& q)
    : event_(event), question_(q), goal_(first_goal) {
    const exact_method chosen = method_for(event, q);
    methods_[method_count_++] = chosen;
    for (exact_method other :
         {exact_method::inclusion_exclusion, exact_method::contour, exact_method::product, exact_method::union_bound}) {
        if (other != chosen) methods_[method_count_++] = other;
    }
    // K times the bits of m, where that is at most 2^20.
    const std::uint64_t value_bits = std::max<std::uint64_t>(q.values.bits(), 1);
    const bool small = q.draws.fits_uint64() && q.draws.to_uint64() <= static_cast<std::uint64_t>(max_bits) &&
                       value_bits <= static_cast<std::uint64_t>(max_bits);
    const std::uint64_t bits = small ? q.draws.to_uint64() * value_bits : 0;
    pin_bits_ = small && bits <= static_cast<std::uint64_t>(max_bits) ? static_cast<slong>(bits) : -1;
    set_unit_interval(hit_.v);
    set_unit_interval(miss_.v);
    fmpz_init(power_);
    fmpq_init(exact_);
}

event_refinement::~event_refinement() {
    fmpz_clear(power_);
    fmpq_clear(exact_);
}

bool event_refinement::next() {
    real_ball hit, miss;
    while (method_index_ < method_count_) {
        const exact_method method = methods_[method_index_];
        const slong goal = pin_due_ ? pin_bits_ + 16 : goal_;
        if (!enclose_event(hit.v, miss.v, method, event_, question_, goal + lost_)) {
            pin_due_ = false;  // it does not apply, or falls short: the next
            start_next_method();
            continue;
        }
        arb_swap(hit_.v, hit.v);
        arb_swap(miss_.v, miss.v);
        method_ = method;
        if (pin()) {
            pinned_ = true;
            method_index_ = method_count_;
        } else {
            plan_after(goal);
        }
        return true;
    }
    return false;
}

void event_refinement::leave_method() {
    if (!pin_tried_ && !extended_ && pin_bits_ >= 0 && pin_bits_ <= max_pin_run_bits && pin_bits_ + 16 > last_goal) {
        pin_due_ = pin_tried_ = true;
        return;
    }
    start_next_method();
}

void event_refinement::start_next_method() {
    ++method_index_;
    if (method_index_ == method_count_ && !extended_) {
        extended_ = true;
        method_index_ = 0;
    }
    // A method handed over from comes back once: the extension runs it once.
    while (extended_ && method_index_ < method_count_ &&
           std::find(methods_, methods_ + method_index_, methods_[method_index_]) != methods_ + method_index_) {
        ++method_index_;
    }
    goal_ = extended_ ? 2 * last_goal : first_goal;
    lost_ = method_index_ < method_count_ ? start_lost_[method_index_] : 0;
}

bool event_refinement::hand_over(bool hit_smaller, slong lost) {
    const exact_method current = methods_[method_index_];
    if (extended_ || gives_directly(current, hit_smaller) || method_count_ == 8) return false;
    for (int i = method_index_ + 1; i < method_count_; ++i) {
        if (!gives_directly(methods_[i], hit_smaller)) continue;
        const exact_method direct = methods_[i];
        const slong direct_lost = start_lost_[i];
        for (int j = i; j > method_index_ + 1; --j) {  // the direct one next
            methods_[j] = methods_[j - 1];
            start_lost_[j] = start_lost_[j - 1];
        }
        methods_[method_index_ + 1] = direct;
        start_lost_[method_index_ + 1] = direct_lost;
        methods_[method_count_] = current;  // and the current one back last
        start_lost_[method_count_++] = lost;
        start_next_method();
        return true;
    }
    return false;
}

void event_refinement::plan_after(slong goal) {
    if (pin_due_) {
        pin_due_ = false;
        leave_method();
        return;
    }
    // The side near 0, whose bits 1 minus the other loses.
    const bool hit_smaller = arf_cmp_2exp_si(arb_midref(hit_.v), -1) <= 0;
    arb_srcptr smaller = hit_smaller ? hit_.v : miss_.v;
    slong raise = 0;
    if (arb_is_finite(smaller)) {
        if (!arb_is_positive(smaller)) {
            raise = std::max(bits_below_one(smaller), goal);
        } else {
            const slong deficit = goal - arb_rel_accuracy_bits(smaller);
            if (deficit > goal / 2) raise = deficit;
        }
    }
    if (raise > 0) {
        if (hand_over(hit_smaller, lost_ + raise)) return;
        if (goal + lost_ + raise <= max_bits) {
            lost_ += raise;
        } else {
            leave_method();
        }
        return;
    }
    goal_ *= 2;
    if (extended_ ? goal_ + lost_ > max_bits : goal_ > last_goal) leave_method();
}

bool event_refinement::pin() {
    if (pin_bits_ < 0) return false;
    for (arb_srcptr side : {hit_.v, miss_.v}) {
        // side m^K within 1/4 of its middle: one integer at most.
        if (!arb_is_finite(side) || mag_cmp_2exp_si(arb_radref(side), -(pin_bits_ + 2)) > 0) continue;
        if (!power_set_) {
            fmpz_pow_ui(power_, question_.values.get(), question_.draws.to_uint64());
            power_set_ = true;
        }
        real_ball scaled;
        arb_mul_fmpz(scaled.v, side, power_, pin_bits_ + 64);
        arf_t end;
        arf_init(end);
        fmpz_t low, high;
        fmpz_init(low);
        fmpz_init(high);
        arb_get_lbound_arf(end, scaled.v, pin_bits_ + 64);
        arf_get_fmpz(low, end, ARF_RND_CEIL);
        arb_get_ubound_arf(end, scaled.v, pin_bits_ + 64);
        arf_get_fmpz(high, end, ARF_RND_FLOOR);
        const bool one = fmpz_equal(low, high);
        if (one) {
            if (side == miss_.v) fmpz_sub(low, power_, low);  // the hit's sequences
            fmpq_set_fmpz_frac(exact_, low, power_);
        }
        fmpz_clear(low);
        fmpz_clear(high);
        arf_clear(end);
        if (one) return true;
    }
    return false;
}

}  // namespace frequenza
