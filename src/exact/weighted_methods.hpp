// The methods for a weighted question and the order they are tried in:
// - at least Z with K = m (Z-1), every value drawn Z-1 times: the product
//   K! prod over the classes of (p^(Z-1) / (Z-1)!)^(n), the hit as -expm1
//   of its logarithm (product);
// - where the hit is estimated rare, the union bound
//   (weighted_union_bound.hpp), first, then for "exactly Z" among few
//   values inclusion-exclusion over their sets
//   (weighted_inclusion_exclusion.hpp), which is exact however small the
//   hit; where it is not rare, inclusion-exclusion comes last;
// - the power series (weighted_series.hpp), both sides directly to an
//   absolute accuracy, for few draws a value;
// - the coefficient on the saddle-point circle (weighted_contour.hpp), the
//   miss to its own relative accuracy, for many.
// The series and the contour are both tried, the one the estimates say
// costs less first: the series' cost is the classes times the power sums
// that count plus its two series operations, some n^2 products each for
// its n terms, at the precision its cancellation and a small side take;
// the contour's its points times the classes (times the terms that
// matter, for at least Z; its grouped classes' series in their place), at
// the precision a small hit takes.
#pragma once

#include <cstdint>

#include "exact/exact_methods.hpp"
#include "exact/weighted_product.hpp"

namespace frequenza {

// The methods for k draws of a computed event, in the order to try them
// (at most 5),
// and the bits each is first run at beyond the goal: those by which the
// side it gives as 1 minus the other is small (the contour's hit), or by
// which the smaller side is (the series' absolute accuracy); returns how
// many.
int weighted_methods(const weighted_event& e, std::uint64_t k, exact_method (&order)[5], slong (&extra)[5]);

// Encloses hit and miss for k draws by method to about 2^-bits (the series
// at bits plus the cancellation it expects); false where the method does
// not apply, or does not at that precision (past weighted_max_bits).
bool enclose_weighted(arb_t hit, arb_t miss, exact_method method, const weighted_event& e, std::uint64_t k,
                      slong bits);

// The most bits method is run at for k draws: 2^16 for the product, the
// union bound and inclusion-exclusion, the
// series where K + classes is at most 2^12 and the contour where it has at
// most 2^12 classes; 2^13 past that, each run being slower than the last
// by more than twice.
slong weighted_max_bits(exact_method method, const weighted_event& e, std::uint64_t k);

}  // namespace frequenza
