#include "dialogue/number_argument.hpp"

#include <cmath>

namespace frequenza {

namespace {

// The console's blanks: 0x09..0x0D and 0x20.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Value of c as a digit of base (8, 10 or 16), or -1 when it is not one.
int digit_value(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') {
        d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
    }
    return d >= 0 && d < base ? d : -1;
}

// A magnitude by frequenza's rule: 0x and hexadecimal digits, 0 and octal
// digits, a lone 0, or decimal digits.
struct magnitude {
    std::string digits;  // "" where none were read
    int base = 10;
    bool hexadecimal_prefix = false;
};

magnitude read_magnitude(const std::string& text, std::size_t& at) {
    magnitude m;
    if (at < text.size() && text[at] == '0') {
        ++at;
        if (at < text.size() && (text[at] == 'x' || text[at] == 'X')) {
            ++at;
            m.base = 16;
            m.hexadecimal_prefix = true;
        } else if (at < text.size() && digit_value(text[at], 8) >= 0) {
            m.base = 8;
        } else {
            m.digits = "0";  // a lone 0
            return m;
        }
    }
    while (at < text.size() && digit_value(text[at], m.base) >= 0) m.digits += text[at++];
    return m;
}

// log2 of a magnitude's value, about (digits past the leading zeros).
double log2_of(const magnitude& m) {
    const std::size_t first = m.digits.find_first_not_of('0');
    if (first == std::string::npos) return -HUGE_VAL;
    const double lead = digit_value(m.digits[first], m.base);
    return std::log2(lead) + static_cast<double>(m.digits.size() - first - 1) * std::log2(m.base);
}

void set_magnitude(whole_number& out, const magnitude& m) {
    fmpz_set_str(out.get(), m.digits.c_str(), m.base);
}

}  // namespace

std::string read_number_argument(const std::string& text, const char* name, whole_number& value) {
    const std::string problem = std::string(name) + " non valido: '" + text + "', ";
    const std::string too_large = problem + "oltre 2^" + std::to_string(max_number_bits);
    const double most = static_cast<double>(max_number_bits);
    std::size_t at = 0;
    while (at < text.size() && is_blank(text[at])) ++at;
    if (at == text.size()) return problem + "vuoto";
    const bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+') ++at;
    const magnitude base = read_magnitude(text, at);
    if (base.digits.empty()) return problem + (base.hexadecimal_prefix ? "nessuna cifra dopo 0x" : "nessuna cifra");
    // The limits below are a bit past 2^1000, so that nothing huge is made;
    // the exact one is the last.
    if (log2_of(base) > most + 1.0) return too_large;
    whole_number read;
    set_magnitude(read, base);
    const double log2_base = log2_of(base);
    if (at < text.size() && text[at] == '^') {
        ++at;
        const magnitude power = read_magnitude(text, at);
        if (power.digits.empty()) return problem + (power.hexadecimal_prefix ? "nessuna cifra dopo 0x" : "nessuna cifra dopo ^");
        // 0 and 1 keep their value whatever the power; any other base
        // doubles at least with each step of it.
        if (log2_base > 0.0) {
            if (log2_of(power) >= 13.0) return too_large;
            whole_number exponent;
            set_magnitude(exponent, power);
            if (log2_base * exponent.to_double() > most + 1.0) return too_large;
            fmpz_pow_ui(read.get(), read.get(), static_cast<ulong>(exponent.to_uint64()));
        } else if (read.sign() == 0 && log2_of(power) == -HUGE_VAL) {
            read = 1;  // 0^0
        }
    } else if (at < text.size() && (text[at] == 'e' || text[at] == 'E') && base.base == 10) {
        ++at;
        if (at < text.size() && text[at] == '+') ++at;  // 1e+9, as printf writes it
        std::string digits;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') digits += text[at++];
        if (digits.empty()) return problem + "nessuna cifra dopo e";
        whole_number exponent;
        fmpz_set_str(exponent.get(), digits.c_str(), 10);
        if (read.sign() != 0) {
            if (exponent.bits() > 13 || log2_base + std::log2(10.0) * exponent.to_double() > most + 1.0) {
                return too_large;
            }
            whole_number scale;
            fmpz_set_ui(scale.get(), 10);
            fmpz_pow_ui(scale.get(), scale.get(), static_cast<ulong>(exponent.to_uint64()));
            read *= scale;
        }
    }
    while (at < text.size() && is_blank(text[at])) ++at;
    if (at != text.size()) return problem + "'" + text.substr(at) + "' dopo il numero";
    if (read > power_of_two(max_number_bits)) return too_large;
    value = negative ? whole_number(0) - read : read;
    return "";
}

}  // namespace frequenza
