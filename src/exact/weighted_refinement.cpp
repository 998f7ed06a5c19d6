/*
 * Steps through a list of methods, enclosing hit and miss at a precision chosen from how the last
 * enclosure turned out. Each call of next() yields one enclosure, then plan_after() either raises
 * the method's own carried bits, doubles the shared goal or moves on. The position, goal and flags
 * persist between calls, so a caller can stop after any of them.
 */
#include "exact/weighted_refinement.hpp"

#include <algorithm>
#include <cmath>

#include "exact/weighted_methods.hpp"

namespace frequenza {

namespace {

constexpr slong first_goal = 64;
constexpr slong last_goal = 1024;
// K times the bits of W at most for the run at the exact value's
// precision, and for pinning it at all.
constexpr slong max_pin_run_bits = slong{1} << 16;
constexpr slong max_pin_bits = slong{1} << 20;

}  // namespace

// Only a reference to e is kept, so the event must outlive this object.
weighted_refinement::weighted_refinement(const weighted_event& e, std::uint64_t k)
    : event_(e), draws_(k), goal_(first_goal), exact_(e.values.total(), whole_number::of_unsigned(k), max_pin_bits) {
    method_count_ = weighted_methods(e, k, methods_, lost_);
    set_unit_interval(hit_.v);
    set_unit_interval(miss_.v);
}

bool weighted_refinement::next() {
    // Filled apart and swapped in on success, so a failed method leaves the previous enclosure
    // standing.
    real_ball hit, miss;
    while (method_index_ < method_count_) {
        const exact_method method = methods_[method_index_];
        const slong bits = pin_due_ ? exact_.bits() + 16 : goal_ + lost_[method_index_];
        if (!enclose_weighted(hit.v, miss.v, method, event_, draws_, bits)) {
            // Left set, this would run the following method at the exact value's precision too.
            pin_due_ = false;
            start_next_method();
            continue;
        }
        arb_swap(hit_.v, hit.v);
        arb_swap(miss_.v, miss.v);
        method_ = method;
        if (exact_.pin(hit_.v, miss_.v)) {
            method_index_ = method_count_;
        } else {
            plan_after(bits);
        }
        return true;
    }
    return false;
}

void weighted_refinement::plan_after(slong bits) {
    if (pin_due_) {
        pin_due_ = false;
        leave_method();
        return;
    }
    // The side near 0, which must have the goal's bits of its own.
    const bool hit_smaller = arf_cmp_2exp_si(arb_midref(hit_.v), -1) <= 0;
    arb_srcptr smaller = hit_smaller ? hit_.v : miss_.v;
    slong raise = 0;
    if (!arb_is_finite(smaller)) {
        raise = bits;
    } else if (!arb_is_positive(smaller)) {
        raise = std::max(bits_below_one(smaller, max_pin_bits), goal_);
    } else {
        const slong deficit = goal_ - arb_rel_accuracy_bits(smaller);
        // At goal 64 with 20 accurate bits the deficit is 44, above 32: the goal is retried with
        // 52 more bits. A deficit of 30 is let pass and the goal doubles.
        if (deficit > goal_ / 2) raise = deficit + 8;
    }
    if (raise > 0) {
        if (bits + raise <= weighted_max_bits(methods_[method_index_], event_, draws_)) {
            lost_[method_index_] += raise;
        } else {
            leave_method();
        }
        return;
    }
    goal_ *= 2;
    const slong most = weighted_max_bits(methods_[method_index_], event_, draws_);
    if (extended_ ? goal_ + lost_[method_index_] > most : goal_ > last_goal) leave_method();
}

void weighted_refinement::leave_method() {
    const bool last = method_index_ + 1 == method_count_;
    const slong pin_bits = exact_.bits();
    if (last && !pin_tried_ && !extended_ && pin_bits >= 0 && pin_bits <= max_pin_run_bits &&
        pin_bits + 16 > last_goal) {
        pin_due_ = pin_tried_ = true;
        method_index_ = 0;  // the first method, at the exact value's precision
        return;
    }
    start_next_method();
}

void weighted_refinement::start_next_method() {
    ++method_index_;
    // The second time the list runs out, the index stays at the end and next() returns false from
    // then on.
    if (method_index_ == method_count_ && !extended_) {
        extended_ = true;
        method_index_ = 0;
    }
    goal_ = extended_ ? 2 * last_goal : first_goal;
}

}  // namespace frequenza
