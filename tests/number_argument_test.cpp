#include "dialogue/number_argument.hpp"

#include <gtest/gtest.h>

#include <string>

namespace frequenza {
namespace {

// The value a text reads as, in decimal.
std::string read_as(const std::string& text) {
    whole_number value = 7;
    const std::string problem = read_number_argument(text, "N", value);
    return problem.empty() ? value.text() : problem;
}

// Within the 32 bits of frequenza's signed numbers, what frequenza reads
// (decimal, octal, hexadecimal, a sign, blanks around); past them, the
// number as written, in every form, never wrapped; powers and exponents.
TEST(number_argument, reads_frequenzas_numbers_and_larger_ones_as_written) {
    struct reading_case {
        const char* text;
        std::string value;
    };
    const reading_case cases[] = {
        {"365", "365"},
        {"0x16D", "365"},
        {"0X16d", "365"},
        {"0555", "365"},
        {"+365", "365"},
        {"-2147483648", "-2147483648"},
        {" 23\t", "23"},
        {"0", "0"},
        {"-0", "0"},
        {"2147483648", "2147483648"},  // 1.8 wrapped it to -2147483648
        {"4294967295", "4294967295"},  // and this to -1
        {"4294967296", "4294967296"},  // and this to 0
        {"0x10000000000000000", "18446744073709551616"},
        {"2^64", "18446744073709551616"},
        {"16^32", "340282366920938463463374607431768211456"},
        {"0x10^8", "4294967296"},
        {"36^6", "2176782336"},
        {"2^0x10", "65536"},
        {"-2^31", "-2147483648"},  // the sign before the power
        {"0^0", "1"},
        {"0^5", "0"},
        {"1^99999999999999999999", "1"},
        {"0^99999999999999999999", "0"},
        {"1e9", "1000000000"},
        {"1e+9", "1000000000"},
        {"5E12", "5000000000000"},
        {"0e99999", "0"},
        {"2^1000", power_of_two(1000).text()},
        {"-2^1000", (whole_number(0) - power_of_two(1000)).text()},
    };
    for (const reading_case& c : cases) {
        EXPECT_EQ(read_as(c.text), c.value) << c.text;
    }
}

// Each refusal says which number and why; the value is left as it was.
TEST(number_argument, says_which_number_and_why_it_is_refused) {
    struct refusal_case {
        const char* text;
        const char* why;
    };
    const refusal_case cases[] = {
        {"", "vuoto"},
        {"  ", "vuoto"},
        {"abc", "nessuna cifra"},
        {"-", "nessuna cifra"},
        {"+-1", "nessuna cifra"},
        {"0x", "nessuna cifra dopo 0x"},
        {"2^", "nessuna cifra dopo ^"},
        {"2^-1", "nessuna cifra dopo ^"},
        {"2^0x", "nessuna cifra dopo 0x"},
        {"1e", "nessuna cifra dopo e"},
        {"1e-6", "nessuna cifra dopo e"},
        {"1e+", "nessuna cifra dopo e"},
        {"23x", "'x' dopo il numero"},
        {"08", "'8' dopo il numero"},  // a lone 0, as frequenza reads it
        {"1.5", "'.5' dopo il numero"},
        {"2^3^2", "'^2' dopo il numero"},
        {"017e2", "'e2' dopo il numero"},  // octal takes no exponent
        {"365 2", "'2' dopo il numero"},
        {"2^1001", "oltre 2^1000"},
        {"3^631", "oltre 2^1000"},
        {"2^99999999999999999999", "oltre 2^1000"},
        {"1e302", "oltre 2^1000"},
        {"1e99999999999999999999", "oltre 2^1000"},
    };
    for (const refusal_case& c : cases) {
        whole_number value = 7;
        EXPECT_EQ(read_number_argument(c.text, "K", value), std::string("K non valido: '") + c.text + "', " + c.why);
        EXPECT_EQ(value, whole_number(7)) << c.text;
    }
    // a number of 2000 digits past the limit, refused without being made
    whole_number value;
    EXPECT_EQ(read_number_argument(std::string(2000, '9'), "N", value).substr(0, 14), "N non valido: ");
}

}  // namespace
}  // namespace frequenza
