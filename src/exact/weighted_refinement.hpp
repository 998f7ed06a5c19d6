// Ever tighter enclosures of a weighted event's hit and miss, for a caller
// that stops at the first one deciding what it asks, as
// event_refinement.hpp makes them for equal values:
// - each method (weighted_methods.hpp, in its order) runs at 64, 128, ...
//   1024 bits, carrying the bits by which its enclosure of the smaller
//   side falls short of the goal, as each enclosure shows them (the
//   series' cancellation beyond its estimate, a small side), up to the
//   method's most bits; then the next method;
// - each probability is a multiple of 1/W^K, W the weights' sum (the
//   weighted sequences it counts over all of them): an enclosure narrower
//   than that holds one such multiple, the exact value, a rational. Once
//   every method has run to 1024 bits undecided, the first runs once more
//   at K times the bits of W, where that is at most 2^16, so that the
//   exact value decides a half between two 17-digit numbers or a P typed
//   to equal it;
// - still undecided, the methods run again from 2048 bits, doubling up to
//   their most, the exact value pinned on the way where K times the bits
//   of W is below the precision; then the refinement ends undecided, and
//   its caller says so.
#pragma once

#include <cstdint>

#include "exact/ball.hpp"
#include "exact/exact_methods.hpp"
#include "exact/exact_multiple.hpp"
#include "exact/weighted_product.hpp"

namespace frequenza {

class weighted_refinement {
  public:
    // The refinement of a computed event for k draws; hit and miss hold
    // [0, 1] until the first enclosure.
    weighted_refinement(const weighted_event& e, std::uint64_t k);
    weighted_refinement(const weighted_refinement&) = delete;
    weighted_refinement& operator=(const weighted_refinement&) = delete;

    // Makes the next enclosure; false where none is left.
    bool next();

    // The method tried first.
    exact_method first_method() const { return methods_[0]; }

    arb_srcptr hit() const { return hit_.v; }
    arb_srcptr miss() const { return miss_.v; }
    exact_method method() const { return method_; }
    // The hit exactly, where the last enclosure pinned it; else null.
    const fmpq* exact_hit() const { return exact_.value(); }

  private:
    // Sets the next step from the enclosure just made at bits.
    void plan_after(slong bits);
    // Leaves the current method: to the run at the exact value's precision
    // where that is due, else to the next method.
    void leave_method();
    void start_next_method();

    const weighted_event& event_;
    std::uint64_t draws_;
    exact_method methods_[5] = {};
    slong lost_[5] = {};  // the bits each method carries beyond the goal, from weighted_methods on
    int method_count_ = 0;
    int method_index_ = 0;
    exact_method method_ = exact_method::known;
    slong goal_;
    bool pin_due_ = false;
    bool pin_tried_ = false;
    bool extended_ = false;
    real_ball hit_, miss_;
    exact_multiple exact_;  // the multiples of 1/W^K
};

}  // namespace frequenza
