#include "exact/exact_multiple.hpp"

#include <initializer_list>

namespace frequenza {

bool pin_multiple(fmpq_t exact, const arb_t hit, const arb_t miss, const fmpz_t denominator, slong bits) {
    for (arb_srcptr side : {hit, miss}) {
        // side D within 1/4 of its middle: one integer at most.
        if (!arb_is_finite(side) || mag_cmp_2exp_si(arb_radref(side), -(bits + 2)) > 0) continue;
        real_ball scaled;
        arb_mul_fmpz(scaled.v, side, denominator, bits + 64);
        arf_t end;
        arf_init(end);
        fmpz_t low, high;
        fmpz_init(low);
        fmpz_init(high);
        arb_get_lbound_arf(end, scaled.v, bits + 64);
        arf_get_fmpz(low, end, ARF_RND_CEIL);
        arb_get_ubound_arf(end, scaled.v, bits + 64);
        arf_get_fmpz(high, end, ARF_RND_FLOOR);
        const bool one = fmpz_equal(low, high);
        if (one) {
            if (side == miss) fmpz_sub(low, denominator, low);  // the hit's sequences
            fmpq_set_fmpz_frac(exact, low, denominator);
        }
        fmpz_clear(low);
        fmpz_clear(high);
        arf_clear(end);
        if (one) return true;
    }
    return false;
}

}  // namespace frequenza
