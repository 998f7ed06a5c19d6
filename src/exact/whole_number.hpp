// A whole number of any size, held and copied as a value: frequenza-esatta's
// N and K past 32 bits (2^64 values, 2^128 draws) and the counts the
// calculation derives from them. It owns one FLINT integer (fmpz), which
// Arb's and FLINT's calls take through get(); small numbers take no memory
// of their own.
#pragma once

#include <flint/fmpz.h>

#include <cstdint>
#include <string>

namespace frequenza {

class whole_number {
  public:
    whole_number() { fmpz_init(v_); }
    whole_number(std::int64_t value) {  // NOLINT: a number, as an integer is
        fmpz_init(v_);
        fmpz_set_si(v_, static_cast<slong>(value));
    }
    static whole_number of_unsigned(std::uint64_t value) {
        whole_number w;
        fmpz_set_ui(w.v_, static_cast<ulong>(value));
        return w;
    }
    whole_number(const whole_number& other) {
        fmpz_init(v_);
        fmpz_set(v_, other.v_);
    }
    whole_number(whole_number&& other) noexcept {
        fmpz_init(v_);
        fmpz_swap(v_, other.v_);
    }
    whole_number& operator=(const whole_number& other) {
        fmpz_set(v_, other.v_);
        return *this;
    }
    whole_number& operator=(whole_number&& other) noexcept {
        fmpz_swap(v_, other.v_);
        return *this;
    }
    ~whole_number() { fmpz_clear(v_); }

    fmpz* get() { return v_; }
    const fmpz* get() const { return v_; }

    int sign() const { return fmpz_sgn(v_); }
    // The bits of |v|: 0 for 0, 1 for 1, 65 for 2^64.
    std::uint64_t bits() const { return static_cast<std::uint64_t>(fmpz_bits(v_)); }
    bool fits_uint64() const { return fmpz_sgn(v_) >= 0 && fmpz_abs_fits_ui(v_); }
    // The value where it fits: in 32 bits, in 64 unsigned (fits_uint64).
    std::int32_t to_int32() const { return static_cast<std::int32_t>(fmpz_get_si(v_)); }
    std::uint64_t to_uint64() const { return static_cast<std::uint64_t>(fmpz_get_ui(v_)); }
    // The value in floating point, rounded towards 0 (inf past 2^1023).
    double to_double() const;
    // In decimal: "-2147483648", "18446744073709551616".
    std::string text() const;

    whole_number& operator+=(const whole_number& x) {
        fmpz_add(v_, v_, x.v_);
        return *this;
    }
    whole_number& operator-=(const whole_number& x) {
        fmpz_sub(v_, v_, x.v_);
        return *this;
    }
    whole_number& operator*=(const whole_number& x) {
        fmpz_mul(v_, v_, x.v_);
        return *this;
    }

    friend int compare(const whole_number& a, const whole_number& b) { return fmpz_cmp(a.v_, b.v_); }

  private:
    fmpz_t v_;
};

inline whole_number operator+(whole_number a, const whole_number& b) { return a += b; }
inline whole_number operator-(whole_number a, const whole_number& b) { return a -= b; }
inline whole_number operator*(whole_number a, const whole_number& b) { return a *= b; }
// The quotient rounded towards minus infinity (b > 0).
whole_number floor_divide(const whole_number& a, const whole_number& b);
// 2^e.
whole_number power_of_two(std::uint64_t e);

inline bool operator==(const whole_number& a, const whole_number& b) { return compare(a, b) == 0; }
inline bool operator!=(const whole_number& a, const whole_number& b) { return compare(a, b) != 0; }
inline bool operator<(const whole_number& a, const whole_number& b) { return compare(a, b) < 0; }
inline bool operator<=(const whole_number& a, const whole_number& b) { return compare(a, b) <= 0; }
inline bool operator>(const whole_number& a, const whole_number& b) { return compare(a, b) > 0; }
inline bool operator>=(const whole_number& a, const whole_number& b) { return compare(a, b) >= 0; }

}  // namespace frequenza
