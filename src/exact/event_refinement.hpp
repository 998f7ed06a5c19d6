// Ever tighter enclosures of a computed event's hit and miss, for a caller
// that stops at the first one deciding what it asks (the 17 digits, or
// whether the hit reaches a given probability).
//
// - The method chosen first (exact_methods.hpp) runs at 64, 128, ... 1024
//   bits. A method gives one of hit and miss directly and the other as 1
//   minus it, which loses the bits by which that other is small: "exactly
//   1" among many values misses by far less than the e^-lambda that
//   inclusion-exclusion's working precision allows for (1e-1767 for 500
//   draws from 2^31 - 1 values). So the precision also carries the bits by
//   which the smaller side is found to be small, as each enclosure shows
//   them: below 2^-b where its ball is positive, or within 2^-b of 0 where
//   it still holds 0 (then the next carries b more, and the next reads
//   further down). Up to 2^20 bits.
// - A method that has not decided at its last precision hands over to the
//   others that apply (inclusion-exclusion, the contour, the products, the
//   union bound), each from 64 bits again. One that finds the side it gives
//   as 1 minus the other small hands over at once to one that gives that
//   side directly, where one applies (the contour gives the miss of
//   "exactly 1" above in 7 ms at 64 bits, where inclusion-exclusion needs
//   17000 bits and 400 ms); it comes back after the others, with the bits
//   it found.
// - Each probability is a multiple of 1/m^K: the sequences it counts, over
//   m^K. An enclosure narrower than 1/m^K holds one such multiple, which is
//   then the exact value, a rational. A value equal to what a caller weighs
//   it against (a finite decimal: a half between two 17-digit numbers, a P
//   typed in decimal) is decided by no ball, and one near it only at the
//   bits that part them, which can be far more than 1024 (a P typed with
//   400 digits). So once the chosen method has run to its last precision
//   undecided, it runs once more at K times the bits of m (m^K's size),
//   as long as that is at most 2^16, and the exact value decides where the
//   enclosure pins it, whatever m's factors.
// - Still undecided after every method, the methods run again in their
//   order from 2048 bits, doubling up to 2^20 with the smaller side's bits,
//   the exact value pinned on the way where K times the bits of m is below
//   that; past that the refinement ends undecided (next() is false), and
//   its caller says so.
#pragma once

#include "exact/ball.hpp"
#include "exact/exact_methods.hpp"
#include "exact/exact_multiple.hpp"

namespace frequenza {

class event_refinement {
  public:
    // The refinement of a computed event of q; no enclosure is made yet, and
    // hit and miss hold [0, 1].
    event_refinement(occupancy_event event, const occupancy_question& q);
    event_refinement(const event_refinement&) = delete;
    event_refinement& operator=(const event_refinement&) = delete;

    // Makes the next enclosure: at a higher precision than the last, or by
    // the next method from its first; or the exact value. False where none
    // is left (after the exact value, or past 2^20 bits in every method).
    bool next();

    // The last enclosure of the hit and of the miss.
    arb_srcptr hit() const { return hit_.v; }
    arb_srcptr miss() const { return miss_.v; }
    // The method that made it.
    exact_method method() const { return method_; }
    // The hit exactly, where the last enclosure pinned it; else null.
    const fmpq* exact_hit() const { return exact_.value(); }

  private:
    // Leaves the current method: to its run at the exact value's precision
    // where that is due, else to the next method from its first precision.
    void leave_method();
    // Starts the method after the current one, from its first precision;
    // after the last, the first again past 1024 bits, once.
    void start_next_method();
    // Sets the next step's precision from the enclosure just made at goal.
    void plan_after(slong goal);

    // Hands over to the first method after the current one that gives the
    // smaller side directly, the current one coming back last with lost
    // bits more; false where there is none.
    bool hand_over(bool hit_smaller, slong lost);

    occupancy_event event_;
    occupancy_question question_;
    // The methods in the order they run, and the bits each starts with; a
    // method handed over from comes back once, at the end.
    exact_method methods_[8] = {};
    slong start_lost_[8] = {};
    int method_count_ = 0;
    int method_index_ = 0;
    exact_method method_ = exact_method::known;
    slong goal_;
    slong lost_ = 0;         // bits carried for the smaller side
    bool pin_due_ = false;   // the next enclosure is at the exact value's precision
    bool extended_ = false;  // the methods run again past 1024 bits
    bool pin_tried_ = false;
    real_ball hit_, miss_;
    exact_multiple exact_;  // the multiples of 1/m^K
};

}  // namespace frequenza
