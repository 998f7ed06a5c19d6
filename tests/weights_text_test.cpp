/*
 * Checks that weights given as text become classes of equal weights with counts and a total, or a
 * refusal naming fault, line and field. The first two tests run rows of a table through read_text,
 * which feeds a reader in pieces of a chosen size, then finishes it and fetches its problem.
 * Repeating each row at several piece sizes shows that the result does not depend on where the
 * input is cut. The last test drives the reader directly with a long input of few distinct
 * weights.
 */
#include "exact/weights_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace frequenza {
namespace {

// The classes as (weight, count) pairs, and W.
struct read_values {
    // Weights are kept as decimal text because one row has 123456789012345678901234567890, beyond
    // 64 bits.
    std::vector<std::pair<std::string, std::uint64_t>> classes;
    std::string total;
};

read_values classes_of(const weighted_values& v) {
    read_values r;
    for (std::size_t c = 0; c < v.classes(); ++c) {
        // Given a null buffer, FLINT allocates the string, so it must be released with flint_free
        // once the pair holds its own copy.
        char* text = fmpz_get_str(nullptr, 10, v.weight(c));
        r.classes.emplace_back(text, v.count(c));
        flint_free(text);
    }
    char* text = fmpz_get_str(nullptr, 10, v.total());
    r.total = text;
    flint_free(text);
    return r;
}

// Reads text in pieces of chunk bytes.
bool read_text(const std::string& text, std::size_t chunk, weighted_values& values, weights_problem& problem) {
    // A chunk of 0 would never advance the loop. Empty text skips it, so finish alone must report
    // the fault. After a refusal the loop stops, yet finish is still called and must return false.
    weights_reader reader;
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        if (!reader.take(text.data() + at, std::min(chunk, text.size() - at))) break;
    }
    const bool read = reader.finish(values);
    problem = reader.problem();
    return read;
}

TEST(weights_text, reads_weights_one_a_line_or_the_last_field_of_a_table) {
    struct text_case {
        std::string text;
        std::vector<std::pair<std::string, std::uint64_t>> classes;
        const char* total;
    };
    // Classes are expected in ascending numeric order, not text order: 97 comes before 400.
    // Scaling and dividing work together: 1.5 and 3 become 15 and 30, then 1 and 2, total 3.
    const text_case cases[] = {
        {"3\n1\n4\n1\n5\n", {{"1", 2}, {"3", 1}, {"4", 1}, {"5", 1}}, "14"},
        {"01-01,80185\n01-02,91842\n", {{"80185", 1}, {"91842", 1}}, "172027"},
        {"a,b,7\n,,7", {{"1", 2}}, "2"},  // the last field; the weights divided by their divisor
        {"# a comment\n\n  \t\n   # indented\n2\r\n4\r\n", {{"1", 1}, {"2", 1}}, "3"},  // CR LF, blanks around
        {" 0.1 \n.2\n0.30\n", {{"1", 1}, {"2", 1}, {"3", 1}}, "6"},                       // decimals scaled
        {"1.5\n3\n", {{"1", 1}, {"2", 1}}, "3"},
        {"0\n-0\n0.0\n6\n9\n", {{"2", 1}, {"3", 1}}, "5"},  // weight 0: never drawn, no value
        {"+2\n002\n2.\n", {{"1", 3}}, "3"},
        {"400\n400\n97", {{"97", 1}, {"400", 2}}, "897"},
        {"123456789012345678901234567890\n1\n", {{"1", 1}, {"123456789012345678901234567890", 1}},
         "123456789012345678901234567891"},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.text);
        // One byte at a time splits every CR LF and number; size + 1 passes the whole text at
        // once.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, c.text.size() + 1}) {
            weighted_values values;
            weights_problem problem;
            ASSERT_TRUE(read_text(c.text, chunk, values, problem)) << problem.line;
            const read_values r = classes_of(values);
            EXPECT_EQ(r.classes, c.classes);
            EXPECT_EQ(r.total, c.total);
        }
    }
}

TEST(weights_text, says_which_line_is_refused_and_why) {
    struct refusal_case {
        std::string text;
        weights_fault fault;
        std::uint64_t line;
        std::string field;
    };
    const refusal_case cases[] = {
        {"1\n2\nabc\n4\n", weights_fault::not_a_weight, 3, "abc"},
        {"date,births\n01-01,80185\n", weights_fault::not_a_weight, 1, "births"},  // a heading is no weight
        {"1\n\n# x\n-2\n", weights_fault::negative, 4, "-2"},
        {"1\n-0.5", weights_fault::negative, 2, "-0.5"},
        {"1e5\n", weights_fault::not_a_weight, 1, "1e5"},  // no exponent
        {"1,\n", weights_fault::not_a_weight, 1, ""},
        {"1.2.3\n", weights_fault::not_a_weight, 1, "1.2.3"},
        {".\n", weights_fault::not_a_weight, 1, "."},
        {"1 2\n", weights_fault::not_a_weight, 1, "1 2"},
        {std::string("4\n5\0\n", 5), weights_fault::not_a_weight, 2, std::string("5\0", 2)},
        {"", weights_fault::no_positive_weight, 0, ""},
        {"# nothing\n\n", weights_fault::no_positive_weight, 0, ""},
        {"0\n0.000\n", weights_fault::no_positive_weight, 0, ""},
        {"1\n" + std::string(max_line_bytes + 1, '7') + "\n", weights_fault::too_long, 2, ""},
        {"1\n" + std::string(max_line_bytes + 1, '7'), weights_fault::too_long, 2, ""},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, c.text.size() + 1}) {
            weighted_values values;
            weights_problem problem;
            EXPECT_FALSE(read_text(c.text, chunk, values, problem));
            EXPECT_EQ(problem.fault, c.fault);
            EXPECT_EQ(problem.line, c.line);
            EXPECT_EQ(problem.field, c.field);
        }
    }
    // A line of max_line_bytes (without its line end) is read.
    weighted_values values;
    weights_problem problem;
    // Leading zeros fill the line to exactly the limit while the weight stays 1; the refused rows
    // above are one byte longer.
    EXPECT_TRUE(read_text(std::string(max_line_bytes - 1, '0') + "1\n", 100, values, problem));
}

TEST(weights_text, keeps_memory_for_the_distinct_weights_and_one_line) {
    // A million lines of four weights: four classes.
    weights_reader reader;
    const std::string block = "1\n2\n1\n3\n4\n";
    for (int i = 0; i < 200000; ++i) ASSERT_TRUE(reader.take(block.data(), block.size()));
    weighted_values values;
    ASSERT_TRUE(reader.finish(values));
    EXPECT_EQ(values.classes(), 4u);
    EXPECT_EQ(values.values(), 1000000u);
    // Class 0 is weight 1, which occurs twice in each block: 2 * 200000 = 400000.
    EXPECT_EQ(values.count(0), 400000u);
}

}  // namespace
}  // namespace frequenza
