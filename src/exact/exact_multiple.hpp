// The exact value of a probability from an enclosure: every probability of
// the calculation is a multiple A/D of 1/D (D = m^K for m equal values,
// W^K for weights summing to W: the draw sequences it counts, each
// weighted, over all of them), so an enclosure of it, or of its
// complement, narrower than 1/D holds one such multiple, which is then the
// value itself. Both refinements (event_refinement.hpp,
// weighted_refinement.hpp) pin their values so.
#pragma once

#include <flint/fmpq.h>
#include <flint/fmpz.h>

#include "exact/ball.hpp"

namespace frequenza {

class exact_multiple {
  public:
    // For multiples of 1/base^draws (base >= 1), pinned only where draws
    // times the bits of base is at most most_bits.
    exact_multiple(const fmpz* base, const whole_number& draws, slong most_bits);
    ~exact_multiple();
    exact_multiple(const exact_multiple&) = delete;
    exact_multiple& operator=(const exact_multiple&) = delete;

    // The bits of base^draws, about: the precision at which an enclosure
    // pins its value; -1 where that is past most_bits.
    slong bits() const { return bits_; }

    // Whether hit or miss, the last enclosure, holds one multiple; where
    // it does, value() is the hit from then on.
    bool pin(const arb_t hit, const arb_t miss);

    // The hit exactly, once pinned; else null.
    const fmpq* value() const { return pinned_ ? exact_ : nullptr; }

  private:
    whole_number base_, draws_;
    slong bits_;
    fmpz_t power_;  // base^draws, once needed
    bool power_set_ = false;
    bool pinned_ = false;
    fmpq_t exact_;
};

}  // namespace frequenza
