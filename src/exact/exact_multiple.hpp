// The exact value of a probability from an enclosure: every probability of
// the calculation is a multiple A/D of 1/D (D = m^K for m equal values,
// W^K for weights summing to W: the draw sequences it counts, each
// weighted, over all of them), so an enclosure of it, or of its
// complement, narrower than 1/D holds one such multiple, which is then the
// value itself.
#pragma once

#include <flint/fmpq.h>
#include <flint/fmpz.h>

#include "exact/ball.hpp"

namespace frequenza {

// Whether hit or miss pins its multiple of 1/denominator, D < 2^bits;
// where one does, exact is set to the hit.
bool pin_multiple(fmpq_t exact, const arb_t hit, const arb_t miss, const fmpz_t denominator, slong bits);

}  // namespace frequenza
