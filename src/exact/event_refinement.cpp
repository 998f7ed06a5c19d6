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
        case exact_method::product:
        case exact_method::power_series: return true;
        case exact_method::known: return false;
    }
    return false;
}

}  // namespace

event_refinement::event_refinement(occupancy_event event, const occupancy_question& q)
    : event_(event), question_(q), goal_(first_goal), exact_(q.values.get(), q.draws, max_bits) {
    const exact_method chosen = method_for(event, q);
    methods_[method_count_++] = chosen;
    for (exact_method other :
         {exact_method::inclusion_exclusion, exact_method::contour, exact_method::product, exact_method::union_bound}) {
        if (other != chosen) methods_[method_count_++] = other;
    }
    set_unit_interval(hit_.v);
    set_unit_interval(miss_.v);
}

bool event_refinement::next() {
    real_ball hit, miss;
    while (method_index_ < method_count_) {
        const exact_method method = methods_[method_index_];
        const slong goal = pin_due_ ? exact_.bits() + 16 : goal_;
        if (!enclose_event(hit.v, miss.v, method, event_, question_, goal + lost_)) {
            pin_due_ = false;  // it does not apply, or falls short: the next
            start_next_method();
            continue;
        }
        arb_swap(hit_.v, hit.v);
        arb_swap(miss_.v, miss.v);
        method_ = method;
        if (exact_.pin(hit_.v, miss_.v)) {
            method_index_ = method_count_;
        } else {
            plan_after(goal);
        }
        return true;
    }
    return false;
}

void event_refinement::leave_method() {
    const slong pin_bits = exact_.bits();
    if (!pin_tried_ && !extended_ && pin_bits >= 0 && pin_bits <= max_pin_run_bits && pin_bits + 16 > last_goal) {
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
            raise = std::max(bits_below_one(smaller, max_bits), goal);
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

}  // namespace frequenza
