// Exact rational answers for the exact calculation's tests, by methods of
// their own: every draw sequence enumerated for tiny cases, the exponential
// generating function's power in exact rationals (FLINT's fmpq_poly) for
// moderate ones, Feller's sum in exact integers for "exactly Z" with many
// values; and the text a rational's 17 digits make.
#pragma once

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>
#include <flint/fmpz_vec.h>

#include <cmath>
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

// x (0 < x < 1) to count significant digits, rounded half up, exactly.
inline decimal decimal_of(const fmpq_t x, int count = significant_digits) {
    fmpz_t scaled, ten, low, high, twice_denominator;
    fmpz_init(twice_denominator);
    fmpz_mul_2exp(twice_denominator, fmpq_denref(x), 1);
    fmpz_init(scaled);
    fmpz_init_set_ui(ten, 10);
    fmpz_init(low);
    fmpz_init(high);
    fmpz_pow_ui(low, ten, static_cast<ulong>(count - 1));
    fmpz_mul_ui(high, low, 10);
    std::int64_t exponent = -1;  // x in [10^e, 10^(e+1)): digits = floor(x 10^(count-1-e) + 1/2)
    decimal d;
    for (;;) {
        fmpz_pow_ui(scaled, ten, static_cast<ulong>(count - 1 - exponent));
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

// The token frequenza-esatta writes for the probability p to count digits:
// "0", "1", the digits of p up to 0.99, else "1-" and those of 1 - p.
inline std::string token_of(const fmpq_t p, int count = significant_digits) {
    if (fmpq_is_zero(p)) return "0";
    if (fmpq_is_one(p)) return "1";
    const decimal d = decimal_of(p, count);
    const std::string most = "99" + std::string(static_cast<std::size_t>(count - 2), '0');
    if (d.exponent < -1 || (d.exponent == -1 && d.digits <= most)) return decimal_text(d);
    rational complement;
    fmpq_one(complement.v);
    fmpq_sub(complement.v, complement.v, p);
    return "1-" + decimal_text(decimal_of(complement.v, count));
}

// The significant digits of a token of token_of, and its value exactly.
inline int digits_of_token(const std::string& token) {
    const std::string mantissa = token.substr(token.rfind("1-", 0) == 0 ? 2 : 0);
    const std::string digits = mantissa.substr(0, mantissa.find('e'));
    const std::size_t first = digits.find_first_not_of("0.");
    int count = 0;
    for (std::size_t i = first; i < digits.size(); ++i) count += digits[i] != '.' ? 1 : 0;
    return count;
}

inline void value_of_token(const std::string& token, fmpq_t value) {
    const bool complement = token.rfind("1-", 0) == 0;
    const std::string rest = token.substr(complement ? 2 : 0);
    const std::size_t e = rest.find('e');
    const std::string mantissa = rest.substr(0, e);
    const std::size_t point = mantissa.find('.');
    std::string digits = mantissa.substr(0, point) + mantissa.substr(point + 1);
    long scale = static_cast<long>(mantissa.size() - point - 1) - (e == std::string::npos ? 0 : std::stol(rest.substr(e + 1)));
    fmpz_t number, power;
    fmpz_init(number);
    fmpz_init_set_ui(power, 10);
    fmpz_set_str(number, digits.c_str(), 10);
    fmpz_pow_ui(power, power, static_cast<ulong>(scale < 0 ? -scale : scale));
    if (scale >= 0) {
        fmpq_set_fmpz_frac(value, number, power);
    } else {
        fmpz_mul(number, number, power);
        fmpq_set_fmpz(value, number);
    }
    if (complement) {
        fmpq_neg(value, value);
        fmpq_add_si(value, value, 1);
    }
    fmpz_clear(number);
    fmpz_clear(power);
}

}  // namespace frequenza::testing

namespace frequenza::testing {

// The token of a probability known as a ball: the 17 digits of its
// midpoint, exactly, where the ball is too narrow to change them (its
// radius below 10^-30 of it, and the midpoint's digits past the 17th not
// within 10^-12 of a half); else "undecided".
inline std::string token_of_ball(const arb_t hit) {
    if (!arb_is_finite(hit) || arb_rel_accuracy_bits(hit) < 110) return "undecided";
    rational middle, low, high;
    arf_get_fmpq(middle.v, arb_midref(hit));
    // the digits one below and above the radius's reach give the same token
    arb_t end;
    arb_init(end);
    arb_set_arf(end, arb_midref(hit));
    mag_t shift;
    mag_init(shift);
    mag_mul_2exp_si(shift, arb_radref(hit), 40);
    arb_add_error_mag(end, shift);
    arf_t bound;
    arf_init(bound);
    arb_get_lbound_arf(bound, end, 4096);
    arf_get_fmpq(low.v, bound);
    arb_get_ubound_arf(bound, end, 4096);
    arf_get_fmpq(high.v, bound);
    arf_clear(bound);
    mag_clear(shift);
    arb_clear(end);
    const std::string token = token_of(middle.v);
    return token_of(low.v) == token && token_of(high.v) == token ? token : "undecided";
}

// log(m!/((m-k)! m^k)), the miss of "at least 2", from the power sums
// S_j = sum_{i<k} i^j in exact integers: -sum_{j>=1} S_j / (j m^j), the
// first terms exactly, the rest within k (k/m)^(J+1) / ((J+1)(1 - k/m)),
// for k far below m (k/m <= 2^-16).
inline void log_distinct_by_power_sums(arb_t out, const fmpz_t m, const fmpz_t k, slong wp) {
    const int terms = 1 + static_cast<int>(wp / 16);
    fmpz* sums = _fmpz_vec_init(terms + 1);
    fmpz_t binomial, power, rest;
    fmpz_init(binomial);
    fmpz_init(power);
    fmpz_init(rest);
    fmpz_set(sums, k);  // S_0 = k
    rational sum, term;
    fmpz_one(power);
    for (int j = 1; j <= terms; ++j) {
        // (j+1) S_j = k^(j+1) - sum_{t<j} C(j+1, t) S_t
        fmpz_pow_ui(rest, k, static_cast<ulong>(j + 1));
        for (int t = 0; t < j; ++t) {
            fmpz_bin_uiui(binomial, static_cast<ulong>(j + 1), static_cast<ulong>(t));
            fmpz_submul(rest, binomial, sums + t);
        }
        fmpz_divexact_ui(sums + j, rest, static_cast<ulong>(j + 1));
        fmpz_mul(power, power, m);  // m^j
        fmpz_mul_ui(binomial, power, static_cast<ulong>(j));
        fmpq_set_fmpz_frac(term.v, sums + j, binomial);
        fmpq_sub(sum.v, sum.v, term.v);
    }
    arb_set_fmpq(out, sum.v, wp);
    // the rest: k (k/m)^(J+1) / ((J+1)(1 - k/m)) <= 2 k (k/m)^(J+1)
    arb_t bound;
    arb_init(bound);
    arb_set_fmpz(bound, k);
    arb_div_fmpz(bound, bound, m, wp);
    arb_pow_ui(bound, bound, static_cast<ulong>(terms + 1), wp);
    arb_mul_fmpz(bound, bound, k, wp);
    arb_mul_2exp_si(bound, bound, 1);
    mag_t radius;
    mag_init(radius);
    arb_get_mag(radius, bound);
    arb_add_error_mag(out, radius);
    mag_clear(radius);
    arb_clear(bound);
    _fmpz_vec_clear(sums, terms + 1);
    fmpz_clear(binomial);
    fmpz_clear(power);
    fmpz_clear(rest);
}

// P(some value drawn exactly z times) by Feller's inclusion-exclusion for
// m and k of any size, each term T_j = C(m, j) k!/((k-jz)! z!^j)
// (m-j)^(k-jz)/m^k from log-gamma values at wp bits, summed until a term is
// below 2^-(wp-64) of the sum; by Bonferroni the value lies between the
// last two partial sums, which the ball spans.
inline void exactly_by_feller(arb_t hit, const fmpz_t m, const fmpz_t k, ulong z, slong wp) {
    arb_t term, x, previous;
    arb_init(term);
    arb_init(x);
    arb_init(previous);
    fmpz_t n;
    fmpz_init(n);
    arb_zero(hit);
    for (ulong j = 1;; ++j) {
        fmpz_set_ui(n, j * z);
        if (fmpz_cmp(n, k) > 0 || fmpz_cmp_ui(m, j) < 0) break;
        // log C(m, j) = lgamma(m+1) - lgamma(m-j+1) - lgamma(j+1)
        arb_set_fmpz(x, m);
        arb_add_ui(x, x, 1, wp);
        arb_lgamma(term, x, wp);
        arb_sub_ui(x, x, j, wp);
        arb_lgamma(x, x, wp);
        arb_sub(term, term, x, wp);
        arb_set_ui(x, j + 1);
        arb_lgamma(x, x, wp);
        arb_sub(term, term, x, wp);
        // + lgamma(k+1) - lgamma(k-jz+1) - j lgamma(z+1)
        arb_set_fmpz(x, k);
        arb_add_ui(x, x, 1, wp);
        arb_lgamma(x, x, wp);
        arb_add(term, term, x, wp);
        arb_set_fmpz(x, k);
        arb_sub_ui(x, x, j * z - 1, wp);
        arb_lgamma(x, x, wp);
        arb_sub(term, term, x, wp);
        arb_set_ui(x, z + 1);
        arb_lgamma(x, x, wp);
        arb_mul_ui(x, x, j, wp);
        arb_sub(term, term, x, wp);
        // + (k - jz) log(m - j) - k log m
        arb_set_fmpz(x, m);
        arb_sub_ui(x, x, j, wp);
        arb_log(x, x, wp);
        fmpz_sub(n, k, n);
        arb_mul_fmpz(x, x, n, wp);
        arb_add(term, term, x, wp);
        arb_log_fmpz(x, m, wp);
        arb_mul_fmpz(x, x, k, wp);
        arb_sub(term, term, x, wp);
        arb_exp(term, term, wp);
        arb_set(previous, hit);
        if (j % 2 == 1) {
            arb_add(hit, hit, term, wp);
        } else {
            arb_sub(hit, hit, term, wp);
        }
        mag_t t, s;
        mag_init(t);
        mag_init(s);
        arb_get_mag(t, term);
        arb_get_mag_lower(s, hit);
        mag_mul_2exp_si(s, s, -(wp - 64));
        const bool small = mag_cmp(t, s) < 0;
        mag_clear(t);
        mag_clear(s);
        if (small) {
            arb_union(hit, hit, previous, wp);
            break;
        }
    }
    fmpz_clear(n);
    arb_clear(term);
    arb_clear(x);
    arb_clear(previous);
}

// P(no value drawn three times or more) of k draws from m values, by how
// many values are drawn twice: with j of them and k - 2j drawn once,
//   t_j = m! k! / (j! (k-2j)! (m-k+j)! 2^j m^k),
// whose ratios t_(j+1)/t_j = (k-2j)(k-2j-1) / (2 (j+1) (m-k+j+1)) fall with
// j; summed outwards from the largest (j near k^2/2m) in ball arithmetic
// until the terms fall below 2^-wp of the sum, each side's rest bounded by
// a geometric series. k <= m.
inline void no_triple_by_pairs(arb_t miss, const fmpz_t m, const fmpz_t k, slong wp) {
    const double md = fmpz_get_d(m);
    const double kd = fmpz_get_d(k);
    const double peak = std::floor(kd * kd / (2.0 * md));
    arb_t start, term, ratio, x;
    arb_init(start);
    arb_init(term);
    arb_init(ratio);
    arb_init(x);
    fmpz_t j, a, b;
    fmpz_init(j);
    fmpz_init(a);
    fmpz_init(b);
    fmpz_set_d(j, peak);
    // log t_j at the peak
    const auto lg = [&](const fmpz_t v, slong plus) {
        arb_set_fmpz(x, v);
        arb_add_si(x, x, plus, wp);
        arb_lgamma(x, x, wp);
    };
    lg(m, 1);
    arb_set(start, x);
    lg(k, 1);
    arb_add(start, start, x, wp);
    lg(j, 1);
    arb_sub(start, start, x, wp);
    fmpz_submul_ui(a, j, 2);
    fmpz_add(a, a, k);  // k - 2j
    lg(a, 1);
    arb_sub(start, start, x, wp);
    fmpz_sub(b, m, k);
    fmpz_add(b, b, j);  // m - k + j
    lg(b, 1);
    arb_sub(start, start, x, wp);
    arb_const_log2(x, wp);
    arb_mul_fmpz(x, x, j, wp);
    arb_sub(start, start, x, wp);
    arb_log_fmpz(x, m, wp);
    arb_mul_fmpz(x, x, k, wp);
    arb_sub(start, start, x, wp);
    arb_exp(start, start, wp);
    arb_set(miss, start);
    // ratio = t_(j+1)/t_j = (k-2j)(k-2j-1) / (2 (j+1) (m-k+j+1)); false
    // where k - 2j <= 1 (no further term up)
    const auto up_ratio = [&]() {
        fmpz_set(a, k);
        fmpz_submul_ui(a, j, 2);
        if (fmpz_cmp_ui(a, 1) <= 0) return false;
        arb_set_fmpz(ratio, a);
        fmpz_sub_ui(a, a, 1);
        arb_mul_fmpz(ratio, ratio, a, wp);
        fmpz_add_ui(a, j, 1);
        arb_div_fmpz(ratio, ratio, a, wp);
        fmpz_sub(b, m, k);
        fmpz_add(b, b, j);
        fmpz_add_ui(b, b, 1);
        arb_div_fmpz(ratio, ratio, b, wp);
        arb_mul_2exp_si(ratio, ratio, -1);
        return true;
    };
    for (const int side : {1, -1}) {
        arb_set(term, start);
        fmpz_set_d(j, peak);
        for (;;) {
            // up: t_(j+1) = t_j (k-2j)(k-2j-1) / (2 (j+1) (m-k+j+1)); down the inverse at j-1
            if (side < 0) fmpz_sub_ui(j, j, 1);
            if (fmpz_sgn(j) < 0) break;
            if (!up_ratio()) break;  // no further term up
            if (side > 0) {
                arb_mul(term, term, ratio, wp);
                fmpz_add_ui(j, j, 1);
            } else {
                arb_div(term, term, ratio, wp);
            }
            arb_add(miss, miss, term, wp);
            mag_t t, s;
            mag_init(t);
            mag_init(s);
            arb_get_mag(t, term);
            arb_get_mag_lower(s, miss);
            mag_mul_2exp_si(s, s, -wp);
            const bool small = mag_cmp(t, s) < 0;
            if (small) {
                // the rest: at most term q/(1-q), q the next ratio, which
                // only falls further out
                if (side > 0) {
                    if (!up_ratio()) arb_zero(ratio);  // at the new j
                } else if (fmpz_sgn(j) > 0) {
                    fmpz_set(a, k);
                    fmpz_sub_ui(b, j, 1);  // t_(j-1)/t_j = 2 j (m-k+j) / ((k-2j+2)(k-2j+1))
                    fmpz_submul_ui(a, b, 2);
                    arb_set_fmpz(ratio, a);
                    fmpz_sub_ui(a, a, 1);
                    arb_mul_fmpz(ratio, ratio, a, wp);
                    arb_inv(ratio, ratio, wp);
                    arb_mul_fmpz(ratio, ratio, j, wp);
                    fmpz_sub(b, m, k);
                    fmpz_add(b, b, j);
                    arb_mul_fmpz(ratio, ratio, b, wp);
                    arb_mul_2exp_si(ratio, ratio, 1);
                } else {
                    arb_zero(ratio);
                }
                arb_sub_ui(x, ratio, 1, wp);
                arb_neg(x, x);
                arb_div(ratio, ratio, x, wp);
                arb_mul(ratio, ratio, term, wp);
                arb_get_mag(t, ratio);
                arb_add_error_mag(miss, t);
                mag_clear(t);
                mag_clear(s);
                break;
            }
            mag_clear(t);
            mag_clear(s);
        }
    }
    fmpz_clear(j);
    fmpz_clear(a);
    fmpz_clear(b);
    arb_clear(start);
    arb_clear(term);
    arb_clear(ratio);
    arb_clear(x);
}

}  // namespace frequenza::testing
