// Exact rational answers for weighted draws, by a method of their own: the
// product over the classes of each value's exponential generating function
// with its whole weight w, sum over the allowed counts j of (w x)^j / j!,
// raised to the class's count, in exact rationals (FLINT's fmpq_poly);
// then P(miss) = K! [x^K] / W^K, W the weights' sum. The same in Arb's
// balls for draws past what rationals reach.
#pragma once

#include <arb_poly.h>
#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "exact/ball.hpp"
#include "exact_rationals.hpp"

namespace frequenza::testing {

// (weight, count) of each class.
using weight_classes = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Whether a count c is allowed: c != z (exactly), c < z (at least).
inline bool allowed_count(std::uint64_t c, std::uint64_t z, bool at_least) { return at_least ? c < z : c != z; }

// take(K, hit, miss) for every K from 0 to last, in exact rationals.
template <typename Take>
void weighted_hits_for_every_k(const weight_classes& classes, std::uint64_t z, bool at_least, std::uint64_t last,
                               Take take) {
    const slong length = static_cast<slong>(last + 1);
    fmpq_poly_t product, g, power;
    fmpq_poly_init(product);
    fmpq_poly_init(g);
    fmpq_poly_init(power);
    fmpq_poly_one(product);
    rational coefficient, hit, miss;
    fmpz_t w_power, factorial, total, total_power;
    fmpz_init(w_power);
    fmpz_init(factorial);
    fmpz_init(total);
    fmpz_init(total_power);
    for (const auto& [w, n] : classes) {
        fmpz_add_ui(total, total, w * n);
        fmpq_poly_zero(g);
        fmpz_one(w_power);
        fmpz_one(factorial);
        for (std::uint64_t c = 0; c <= last; ++c) {
            if (c > 0) {
                fmpz_mul_ui(w_power, w_power, w);
                fmpz_mul_ui(factorial, factorial, c);
            }
            if (!allowed_count(c, z, at_least)) continue;
            fmpq_set_fmpz_frac(coefficient.v, w_power, factorial);
            fmpq_poly_set_coeff_fmpq(g, static_cast<slong>(c), coefficient.v);
        }
        fmpq_poly_pow_trunc(power, g, n, length);
        fmpq_poly_mullow(product, product, power, length);
    }
    fmpz_one(factorial);
    fmpz_one(total_power);
    for (std::uint64_t k = 0; k <= last; ++k) {
        if (k > 0) {
            fmpz_mul_ui(factorial, factorial, k);
            fmpz_mul(total_power, total_power, total);
        }
        fmpq_poly_get_coeff_fmpq(miss.v, product, static_cast<slong>(k));
        fmpq_mul_fmpz(miss.v, miss.v, factorial);
        fmpq_div_fmpz(miss.v, miss.v, total_power);
        fmpq_one(hit.v);
        fmpq_sub(hit.v, hit.v, miss.v);
        take(k, hit.v, miss.v);
    }
    fmpz_clear(w_power);
    fmpz_clear(factorial);
    fmpz_clear(total);
    fmpz_clear(total_power);
    fmpq_poly_clear(product);
    fmpq_poly_clear(g);
    fmpq_poly_clear(power);
}

// The misses for every K from 0 to last into misses (last + 1 balls,
// initialised), by the same product in balls at wp bits: its coefficients
// are all positive, so the product loses nothing to cancellation.
inline void weighted_misses_in_balls(const weight_classes& classes, std::uint64_t z, bool at_least, std::uint64_t last,
                                     arb_ptr misses, slong wp) {
    const slong length = static_cast<slong>(last + 1);
    arb_poly_t product, g;
    arb_poly_init(product);
    arb_poly_init(g);
    arb_poly_one(product);
    real_ball total, p, term;
    for (const auto& [w, n] : classes) arb_add_ui(total.v, total.v, w * n, wp);
    for (const auto& [w, n] : classes) {
        arb_set_ui(p.v, w);
        arb_div(p.v, p.v, total.v, wp);
        arb_poly_zero(g);
        arb_one(term.v);
        for (std::uint64_t c = 0; c <= last; ++c) {
            if (c > 0) {
                arb_mul(term.v, term.v, p.v, wp);
                arb_div_ui(term.v, term.v, c, wp);
            }
            if (allowed_count(c, z, at_least)) arb_poly_set_coeff_arb(g, static_cast<slong>(c), term.v);
        }
        if (n > 1) arb_poly_pow_ui_trunc_binexp(g, g, n, length, wp);
        arb_poly_mullow(product, product, g, length, wp);
    }
    arb_one(term.v);
    for (std::uint64_t k = 0; k <= last; ++k) {
        if (k > 0) arb_mul_ui(term.v, term.v, k, wp);
        arb_poly_get_coeff_arb(misses + k, product, static_cast<slong>(k));
        arb_mul(misses + k, misses + k, term.v, wp);
    }
    arb_poly_clear(product);
    arb_poly_clear(g);
}

}  // namespace frequenza::testing
