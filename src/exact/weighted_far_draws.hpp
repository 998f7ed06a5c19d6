// "Exactly Z" for weighted values drawn more times than a machine word
// holds (K of 2^64 and more, Z below 2^32), where the other methods count
// draws in 64 bits: then every value of a file's weights is expected far
// more than Z times and the hit is rare, so that Bonferroni's first two
// inequalities, as weighted_union_bound.hpp takes them, give it to any
// accuracy, T1 = sum_i P(Bin(K, p_i) = Z) and T2 <= T1 T1' / 2, with K a
// whole number: log C(K, Z) as lgamma(K + 1) - lgamma(K - Z + 1) - log Z!,
// at as many bits more as K has. Value j's chance of Z given value i's is
// that of Bin(K - Z, p_j / (1 - p_i)), the probability anywhere from p_j to
// 1 (two values: 1 for the other), so that T1' sums over j the most of
// P(Bin(K - Z, q) = Z) for q from p_j: at p_j itself where Z/(K - Z) is
// below it, as it is for a value drawn far more than Z times. Where a
// value is not (a weight below about Z 2^-64 of the sum), T1' is not small
// and the event is left unproven, as the bounds [0, 1].
#pragma once

#include <cstdint>

#include "exact/ball.hpp"
#include "exact/exact_methods.hpp"
#include "exact/weighted_values.hpp"

namespace frequenza {

// Encloses hit and miss of "exactly z" for k >= z draws to about 2^-goal
// relative and returns true, or false where the bound does not reach that.
bool weighted_far_draws_exactly(arb_t hit, arb_t miss, const weighted_values& v, const whole_number& k, std::uint64_t z,
                                slong goal);

// Ever tighter enclosures of "exactly z" for k draws by that bound, at 64,
// 128, ... 4096 bits, for refined_event (refined_event.hpp); hit and miss
// hold [0, 1] until the first. No exact value is pinned: its denominator,
// W^K, has K times the bits of W.
class far_draws_refinement {
  public:
    far_draws_refinement(const weighted_values& v, const whole_number& k, std::uint64_t z);
    far_draws_refinement(const far_draws_refinement&) = delete;
    far_draws_refinement& operator=(const far_draws_refinement&) = delete;

    // Makes the next enclosure; false where none is left.
    bool next();

    arb_srcptr hit() const { return hit_.v; }
    arb_srcptr miss() const { return miss_.v; }
    exact_method method() const { return exact_method::union_bound; }
    const fmpq* exact_hit() const { return nullptr; }

  private:
    const weighted_values& values_;
    const whole_number& draws_;
    std::uint64_t z_;
    slong goal_ = 64;
    real_ball hit_, miss_;
};

}  // namespace frequenza
