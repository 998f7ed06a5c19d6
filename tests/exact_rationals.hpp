// Exact rational answers for the exact calculation's tests, by methods of
// their own: every draw sequence enumerated for tiny cases, the exponential
// generating function's power in exact rationals (FLINT's fmpq_poly) for
// moderate ones, Feller's sum in exact integers for "exactly Z" with many
// values; and the text a rational's 17 digits make.
#pragma once

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exact/decimal_text.hpp"

namespace frequenza::testing {

// A rational owned for a scope.
struct rational {
    fmpq_t v;
    rational() { fmpq_init(v); }
    ~rational() { fmpq_clear(v); }
    rational(const rational&) = delete;
    rational& operator=(const rational&) = delete;
};

// The probabilities of every draw sequence of k draws from m values: hits
// of "some count == z" and of "some count >= z" (z >= 1), by walking all
// m^k sequences. counts[c] of a sequence's value counts.
inline void enumerate_sequences(std::uint64_t m, std::uint64_t k, std::uint64_t z, fmpq_t exactly, fmpq_t at_least) {
    std::vector<std::uint64_t> sequence(k, 0);
    std::uint64_t exactly_hits = 0;
    std::uint64_t at_least_hits = 0;
    std::uint64_t total = 0;
    for (;;) {
        std::vector<std::uint64_t> counts(m, 0);
        for (std::uint64_t v : sequence) ++counts[v];
        bool some_exactly = false;
        bool some_at_least = false;
        for (std::uint64_t c : counts) {
            some_exactly = some_exactly || c == z;
            some_at_least = some_at_least || c >= z;
        }
        exactly_hits += some_exactly ? 1 : 0;
        at_least_hits += some_at_least ? 1 : 0;
        ++total;
        std::uint64_t i = 0;  // next sequence, as a number in base m
        while (i < k && ++sequence[i] == m) sequence[i++] = 0;
        if (i == k) break;
    }
    fmpq_set_si(exactly, static_cast<slong>(exactly_hits), total);
    fmpq_set_si(at_least, static_cast<slong>(at_least_hits), total);
}

// The hit for every K from 0 to last at once, in exact rationals: with
// (sum over allowed c <= last of x^c/c!)^m = sum_K c_K x^K, allowed meaning
// c != z (exactly) or c < z (at least), P(miss) = K!/m^K c_K; take(K, hit,
// miss) is called for each K.
template <typename Take>
inline void hits_for_every_k(std::uint64_t m, std::uint64_t z, bool at_least, std::uint64_t last, Take take) {
    fmpq_poly_t f, power;
    fmpq_poly_init(f);
    fmpq_poly_init(power);
    rational hit, miss;
    fmpz_t factorial, m_power;
    fmpz_init_set_ui(factorial, 1);
    fmpz_init_set_ui(m_power, 1);
    for (std::uint64_t c = 0; c <= last; ++c) {
        if (c > 0) fmpz_mul_ui(factorial, factorial, c);
        const bool allowed = at_least ? c < z : c != z;
        if (!allowed) continue;
        fmpq_one(miss.v);
        fmpq_div_fmpz(miss.v, miss.v, factorial);
        fmpq_poly_set_coeff_fmpq(f, static_cast<slong>(c), miss.v);
    }
    fmpq_poly_pow_trunc(power, f, m, static_cast<slong>(last + 1));
    fmpz_one(factorial);
    for (std::uint64_t k = 0; k <= last; ++k) {
        if (k > 0) {
            fmpz_mul_ui(factorial, factorial, k);
            fmpz_mul_ui(m_power, m_power, m);
        }
        fmpq_poly_get_coeff_fmpq(miss.v, power, static_cast<slong>(k));
        fmpq_mul_fmpz(miss.v, miss.v, factorial);
        fmpq_div_fmpz(miss.v, miss.v, m_power);
        fmpq_one(hit.v);
        fmpq_sub(hit.v, hit.v, miss.v);
        take(k, hit.v, miss.v);
    }
    fmpz_clear(factorial);
    fmpz_clear(m_power);
    fmpq_poly_clear(f);
    fmpq_poly_clear(power);
}

// The hit for K = k alone (hits_for_every_k).
inline void hit_by_generating_function(std::uint64_t m, std::uint64_t k, std::uint64_t z, bool at_least, fmpq_t hit) {
    hits_for_every_k(m, z, at_least, k, [&](std::uint64_t each, const fmpq_t each_hit, const fmpq_t) {
        if (each == k) fmpq_set(hit, each_hit);
    });
}

// The probability that some value is drawn exactly z times, by Feller's
// inclusion-exclusion in exact integers: with J = min(m, k/z),
//   m^k P = sum_{j=1..J} (-1)^(j+1) C(m, j) k! / ((k-jz)! z!^j) (m-j)^(k-jz),
// every term exact, so that no cancellation loses anything. For k in the
// thousands with many values, where the generating function's power is slow.
inline void exactly_by_inclusion_exclusion(std::uint64_t m, std::uint64_t k, std::uint64_t z, fmpq_t hit) {
    fmpz_t sum, term, ways, power, z_factorial;
    fmpz_init(sum);
    fmpz_init(term);
    fmpz_init_set_ui(ways, 1);  // C(m, j) k! / ((k-jz)! z!^j)
    fmpz_init(power);
    fmpz_init(z_factorial);
    fmpz_fac_ui(z_factorial, z);
    const std::uint64_t last = m < k / z ? m : k / z;
    for (std::uint64_t j = 1; j <= last; ++j) {
        fmpz_mul_ui(ways, ways, m - j + 1);
        for (std::uint64_t d = k - j * z + 1; d <= k - (j - 1) * z; ++d) fmpz_mul_ui(ways, ways, d);
        fmpz_divexact(ways, ways, z_factorial);
        fmpz_divexact_ui(ways, ways, j);
        fmpz_set_ui(power, m - j);
        fmpz_pow_ui(power, power, k - j * z);
        fmpz_mul(term, ways, power);
        if (j % 2 == 1) {
            fmpz_add(sum, sum, term);
        } else {
            fmpz_sub(sum, sum, term);
        }
    }
    fmpz_set_ui(power, m);
    fmpz_pow_ui(power, power, k);
    fmpq_set_fmpz_frac(hit, sum, power);
    fmpz_clear(sum);
    fmpz_clear(term);
    fmpz_clear(ways);
    fmpz_clear(power);
    fmpz_clear(z_factorial);
}

// x (0 < x < 1) to 17 significant digits, rounded half up, exactly.
inline decimal decimal_of(const fmpq_t x) {
    fmpz_t scaled, ten, low, high, twice_denominator;
    fmpz_init(twice_denominator);
    fmpz_mul_2exp(twice_denominator, fmpq_denref(x), 1);
    fmpz_init(scaled);
    fmpz_init_set_ui(ten, 10);
    fmpz_init(low);
    fmpz_init(high);
    fmpz_pow_ui(low, ten, significant_digits - 1);
    fmpz_mul_ui(high, low, 10);
    std::int64_t exponent = -1;  // x in [10^e, 10^(e+1)): digits = floor(x 10^(16-e) + 1/2)
    decimal d;
    for (;;) {
        fmpz_pow_ui(scaled, ten, static_cast<ulong>(16 - exponent));
        fmpz_mul(scaled, scaled, fmpq_numref(x));
        fmpz_mul_2exp(scaled, scaled, 1);
        fmpz_add(scaled, scaled, fmpq_denref(x));
        fmpz_fdiv_q(scaled, scaled, twice_denominator);
        if (fmpz_cmp(scaled, low) >= 0) break;
        --exponent;
    }
    if (fmpz_equal(scaled, high)) {
        fmpz_set(scaled, low);
        ++exponent;
    }
    char* text = fmpz_get_str(nullptr, 10, scaled);
    d.digits = text;
    d.exponent = exponent;
    flint_free(text);
    fmpz_clear(scaled);
    fmpz_clear(ten);
    fmpz_clear(low);
    fmpz_clear(high);
    fmpz_clear(twice_denominator);
    return d;
}

// The token frequenza-esatta writes for the probability p: "0", "1", the
// digits of p up to 0.99, else "1-" and those of 1 - p.
inline std::string token_of(const fmpq_t p) {
    if (fmpq_is_zero(p)) return "0";
    if (fmpq_is_one(p)) return "1";
    const decimal d = decimal_of(p);
    if (d.exponent < -1 || (d.exponent == -1 && d.digits <= "99000000000000000")) return decimal_text(d);
    rational complement;
    fmpq_one(complement.v);
    fmpq_sub(complement.v, complement.v, p);
    return "1-" + decimal_text(decimal_of(complement.v));
}

}  // namespace frequenza::testing
