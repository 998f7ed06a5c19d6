/*
 * Checks the console's number, word and character input and its buffered output, with strings in
 * place of real streams. Bytes put in a memory_source reach the parser through a console_input,
 * what leaves a console_output's buffer lands in a memory_sink, and unconsumed shows what a read
 * has left behind. The fixture ties its input to its output, so a read first pushes out the
 * pending prompt. Failure is a flag kept in the stream object and obeyed by later calls, so tests
 * that loop over entries build a new console_input for each.
 */
#include "console/console.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "memory_streams.hpp"

namespace frequenza {
namespace {

using testing::memory_sink;
using testing::memory_source;
using testing::unconsumed;

// One entry and its outcome. On failure value is 0, which is what read_number_or_zero stores then,
// while read_number_if_valid stores nothing; left is what both the good and the bad entry must
// leave unread.
struct parse_case {
    const char* entry;
    std::int32_t value;
    bool succeeds;
    const char* left;
};

// Values wrap modulo 2^32 instead of failing: 4294967297 - 2^32 = 1, and -2147483649 + 2^32 =
// 2147483647. A leading 0 means octal, so 017 is 1 * 8 + 7 = 15, while 019 stops at the 9 and
// gives 1. A sign or 0x without a digit after it fails but stays consumed, whereas a first byte
// that cannot start a number is left in place. The byte 0xA0 is not a blank; its literal is split
// because the 5 would otherwise belong to the hex escape.
const parse_case parse_cases[] = {
    {"42\n", 42, true, "\n"},
    {"-17\n", -17, true, "\n"},
    {"+5\n", 5, true, "\n"},
    {"0x1F\n", 31, true, "\n"},
    {"0X1f\n", 31, true, "\n"},
    {"-0x10\n", -16, true, "\n"},
    {"017\n", 15, true, "\n"},
    {"019\n", 1, true, "9\n"},
    {"08\n", 0, true, "8\n"},
    {"0\n", 0, true, "\n"},
    {"0", 0, true, ""},
    {"0z\n", 0, true, "z\n"},
    {"12abc\n", 12, true, "abc\n"},
    {"3.5\n", 3, true, ".5\n"},
    {"4294967295\n", -1, true, "\n"},
    {"2147483648\n", INT32_MIN, true, "\n"},
    {"4294967296\n", 0, true, "\n"},
    {"4294967297\n", 1, true, "\n"},
    {"-2147483649\n", INT32_MAX, true, "\n"},
    {"0xFFFFFFFF\n", -1, true, "\n"},
    {"0x1ffffffff\n", -1, true, "\n"},
    {"037777777777\n", -1, true, "\n"},
    {"\n\n7\n", 7, true, "\n"},
    {" \t\v\f\r 9 x", 9, true, " x"},
    {"5", 5, true, ""},
    {"abc\n", 0, false, "abc\n"},
    {"-\n", 0, false, "\n"},
    {"- 5\n", 0, false, " 5\n"},
    {"+-5\n", 0, false, "-5\n"},
    {"0x\n", 0, false, "\n"},
    {"0xg\n", 0, false, "g\n"},
    {"0x", 0, false, ""},
    {"-", 0, false, ""},
    {"\xA0"
     "5\n",
     0, false,
     "\xA0"
     "5\n"},
};

class console_fixture : public ::testing::Test {
  protected:
    // The streams come before out and in because members are initialised in declaration order and
    // the two initialisers below use them.
    memory_sink sink;
    memory_source source;
    console_output out = make_console_output(sink.as_sink(), false);
    // The pointer to out is what lets a read flush a waiting prompt.
    console_input in = make_console_input(source.as_source(), &out);

    // Replaces only the bytes, not the source's position or anything in has already buffered, so
    // feeding a second time needs a new source and a new input.
    void feed(std::string bytes) { source.data = std::move(bytes); }
};

TEST_F(console_fixture, parses_the_table_of_entries_and_leaves_the_rest) {
    for (const parse_case& c : parse_cases) {
        SCOPED_TRACE(c.entry);
        // Assigning in place drops the old position and settings while the fixture's source keeps
        // its address.
        source = memory_source{};
        feed(c.entry);
        in = make_console_input(source.as_source(), &out);
        // No entry in the table has the value 77, so finding it afterwards proves that nothing was
        // stored.
        std::int32_t kept = 77;
        read_number_if_valid(in, kept);
        EXPECT_EQ(kept, c.succeeds ? c.value : 77);
        EXPECT_EQ(in.input_failed, !c.succeeds);
        EXPECT_EQ(unconsumed(in), c.left);

        // The same bytes are replayed from the start. The input is made anew because the old one
        // may hold the failure flag and buffered bytes of the first read.
        source.position = 0;
        in = make_console_input(source.as_source(), &out);
        std::int32_t zeroed = 77;
        read_number_or_zero(in, zeroed);
        EXPECT_EQ(zeroed, c.value);
    }
}

TEST_F(console_fixture, a_nul_byte_is_not_blank) {
    // The length 3 is passed because a NUL would otherwise end the string, and the literal is
    // split so that the 5 does not become part of the octal escape.
    feed(
        std::string("\0"
                    "5\n",
                    3));
    std::int32_t value = 77;
    read_number_or_zero(in, value);
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(in.input_failed);
    EXPECT_EQ(unconsumed(in), std::string("\0"
                                          "5\n",
                                          3));
}

// Unlike a bad byte, which makes read_number_or_zero store 0, an input with nothing but blanks
// leaves the variable as it was; both set the failure flag.
TEST_F(console_fixture, end_of_input_before_a_number_stores_nothing) {
    for (const char* bytes : {"", " \n\n\t "}) {
        SCOPED_TRACE(bytes);
        source = memory_source{};
        feed(bytes);
        in = make_console_input(source.as_source(), &out);
        std::int32_t value = 77;
        read_number_or_zero(in, value);
        EXPECT_EQ(value, 77);
        EXPECT_TRUE(in.input_failed);
    }
}

TEST_F(console_fixture, numbers_on_one_line_are_read_one_by_one) {
    feed("10 -3 0x20 017 rest\n");
    std::int32_t a = 0, b = 0, c = 0, d = 0;
    read_number_or_zero(in, a);
    read_number_if_valid(in, b);
    read_number_if_valid(in, c);
    read_number_if_valid(in, d);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, -3);
    EXPECT_EQ(c, 32);
    EXPECT_EQ(d, 15);
    char closing = '\0';
    // Skips the blank after 017 and takes a single byte, so the rest of the word stays for the
    // next read.
    read_char(in, closing);
    EXPECT_EQ(closing, 'r');
    EXPECT_EQ(unconsumed(in), "est\n");
}

TEST_F(console_fixture, a_failed_read_is_sticky_and_later_reads_touch_nothing) {
    feed("x 5\n");
    std::int32_t value = 1;
    read_number_if_valid(in, value);
    ASSERT_TRUE(in.input_failed);
    // Leaves text pending in the buffer, so that a flush by one of the failed reads below would
    // show as one more write to the sink.
    write_text(out, "prompt");
    const int writes_before = sink.writes;
    read_number_or_zero(in, value);
    char closing = '?';
    read_char(in, closing);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(closing, '?');
    EXPECT_EQ(unconsumed(in), "x 5\n");
    EXPECT_EQ(sink.writes, writes_before) << "a read after a failure must not flush";
}

// Running out of input ends a number just as a blank would. The flag is set only by the next read,
// which finds nothing to take.
TEST_F(console_fixture, end_of_input_right_after_digits_completes_the_number) {
    feed("12");
    std::int32_t value = 0;
    read_number_if_valid(in, value);
    EXPECT_EQ(value, 12);
    EXPECT_FALSE(in.input_failed);
    char closing = '?';
    read_char(in, closing);
    EXPECT_EQ(closing, '?');
    EXPECT_TRUE(in.input_failed);
}

TEST_F(console_fixture, read_char_skips_blank_lines_and_takes_one_byte) {
    feed("\n\n  \r\nab\n");
    char closing = '\0';
    read_char(in, closing);
    EXPECT_EQ(closing, 'a');
    EXPECT_EQ(unconsumed(in), "b\n");
}

TEST_F(console_fixture, read_word_takes_the_bytes_up_to_the_next_blank) {
    source.chunk = 3;  // a word split across source reads
    feed("\n  0.5e-3\tx\n1e-6");
    std::string word = "unchanged";
    read_word(in, word);
    EXPECT_EQ(word, "0.5e-3");
    read_word(in, word);
    EXPECT_EQ(word, "x");
    read_word(in, word);  // ended by the end of the input
    EXPECT_EQ(word, "1e-6");
    EXPECT_FALSE(in.input_failed);
    read_word(in, word);  // nothing left: stores nothing
    EXPECT_EQ(word, "1e-6");
    EXPECT_TRUE(in.input_failed);
}

TEST_F(console_fixture, a_number_split_across_source_reads_is_whole) {
    // The sign, the 0, the x and each digit now arrive in separate source reads, so the parser's
    // state has to survive every refill.
    source.chunk = 1;
    feed("-0x7fffffff\n");
    std::int32_t value = 0;
    read_number_if_valid(in, value);
    EXPECT_EQ(value, -INT32_MAX);
}

TEST_F(console_fixture, every_read_flushes_the_prompt_before_waiting) {
    source.watched = &sink;
    // The first wait brings "1\n2", so the second number's digit is already buffered. The reader
    // must still ask again to learn whether more digits follow, hence at least two waits.
    source.chunk = 3;
    feed("1\n2\n");
    write_text(out, "first: ");
    std::int32_t value = 0;
    read_number_or_zero(in, value);
    write_text(out, "second: ");
    read_number_if_valid(in, value);
    ASSERT_GE(source.seen_at_each_wait.size(), 2u);
    EXPECT_EQ(source.seen_at_each_wait[0], "first: ");
    EXPECT_EQ(sink.data, "first: second: ") << "the second read flushes even with its bytes buffered";
}

TEST_F(console_fixture, output_waits_in_the_buffer_unless_unit_buffered) {
    write_text(out, "held");
    write_int(out, 5);
    EXPECT_EQ(sink.data, "");
    // Ending the line flushes, so no flush_output is needed for the text to arrive.
    end_line(out);
    EXPECT_EQ(sink.data, "held5\n");

    memory_sink terminal;
    // With true, each write reaches the sink at once; the text grows by "a", "-1" and "0.5"
    // without any line end or flush.
    console_output unit = make_console_output(terminal.as_sink(), true);
    write_text(unit, "a");
    EXPECT_EQ(terminal.data, "a");
    write_int(unit, -1);
    EXPECT_EQ(terminal.data, "a-1");
    write_double(unit, 0.5);
    EXPECT_EQ(terminal.data, "a-10.5");
}

TEST_F(console_fixture, long_output_goes_out_whole) {
    // Overfills the buffer several times and ends on a partly filled one, which only the flush
    // sends out.
    std::string text(3 * console_buffer_size + 17, 'x');
    write_text(out, text.c_str());
    flush_output(out);
    EXPECT_EQ(sink.data, text);
}

TEST_F(console_fixture, a_refused_write_silences_later_writes) {
    sink.refuse = true;
    write_text(out, "lost");
    flush_output(out);
    EXPECT_TRUE(out.failed);
    // The sink accepts bytes again, yet the output stays failed: neither the refused text nor the
    // later one is sent.
    sink.refuse = false;
    write_text(out, "also lost");
    end_line(out);
    EXPECT_EQ(sink.data, "");
}

// The numbers read one after another until a read fails, from bytes handed
// out `chunk` at a time under the given text rules.
std::vector<std::int32_t> numbers_read(const std::string& bytes, line_ends rules, std::size_t chunk) {
    memory_source source;
    source.data = bytes;
    source.chunk = chunk;
    // With a null output there is no prompt to flush before a read.
    console_input in = make_console_input(source.as_source(), nullptr, rules);
    std::vector<std::int32_t> numbers;
    // The comma operator reads first and tests the flag afterwards, so a value is pushed only when
    // its own read succeeded.
    for (std::int32_t value = 0; read_number_if_valid(in, value), !in.input_failed;) numbers.push_back(value);
    return numbers;
}

TEST(text_rules, crlf_input_drops_every_cr_and_ends_at_0x1a) {
    struct input_case {
        const char* what;
        std::string bytes;
        std::vector<std::int32_t> crlf;  // the numbers read with CR LF rules
        std::vector<std::int32_t> lf;    // and with LF rules
    };
    // With CR LF rules a CR vanishes even inside a number, so "1\r00" is 100; with LF rules it is
    // a blank, giving 1 and then 0, and "-\r5" fails at the lone sign. Under LF rules 0x1A is an
    // ordinary byte that starts no number, so the lists come out equal there for a different
    // reason.
    const input_case cases[] = {
        {"CR LF line ends", "1\r\n2\r\n", {1, 2}, {1, 2}},
        {"a CR inside a number", "1\r00\r\n-\r5\r\n", {100, -5}, {1, 0}},
        {"CRs only between two digits", "4\r\r\r2\n", {42}, {4, 2}},
        {"a CR inside a base prefix", "0\rx\r1f\n", {31}, {0}},
        {"0x1A at the start ends the input",
         "\x1a"
         "5\n",
         {},
         {}},
        {"0x1A right after a number",
         "7\x1a"
         "8\n",
         {7},
         {7}},
        {"0x1A after CRs and blanks",
         "3 \r\n\r\x1a"
         "4",
         {3},
         {3}},
        {"a lone CR is no line end but is dropped", "6\r", {6}, {6}},
    };
    for (const input_case& c : cases) {
        // Small reads put each CR and 0x1A at the edge of a refill at some point; the largest
        // hands everything over at once.
        for (std::size_t chunk : {1, 2, 3, 1 << 20}) {
            SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(chunk));
            EXPECT_EQ(numbers_read(c.bytes, line_ends::crlf, chunk), c.crlf);
            EXPECT_EQ(numbers_read(c.bytes, line_ends::lf, chunk), c.lf);
        }
    }
}

TEST(text_rules, crlf_input_reads_nothing_more_after_0x1a) {
    memory_source source;
    source.data =
        "12\x1a"
        "34\n";
    // One byte a read makes the position exact: two digits and the 0x1A are 3 bytes, and read_char
    // must not fetch a fourth.
    source.chunk = 1;
    console_input in = make_console_input(source.as_source(), nullptr, line_ends::crlf);
    std::int32_t value = 0;
    read_number_if_valid(in, value);
    char closing = '?';
    read_char(in, closing);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(closing, '?');
    EXPECT_TRUE(in.input_failed);
    EXPECT_EQ(source.position, 3u) << "the bytes after 0x1A stay in the source";
}

TEST(text_rules, crlf_read_char_never_takes_a_cr) {
    memory_source source;
    source.data = "\r\n\r\r\n\rq\r\n";
    console_input in = make_console_input(source.as_source(), nullptr, line_ends::crlf);
    char closing = '?';
    read_char(in, closing);
    EXPECT_EQ(closing, 'q');
    // The CR after q is gone too, so only the line feed is left.
    EXPECT_EQ(unconsumed(in), "\n");
}

TEST(text_rules, crlf_output_writes_each_line_feed_as_cr_lf) {
    struct output_case {
        std::string text;
        const char* crlf;
    };
    const output_case cases[] = {
        {"", ""},
        {"no line end", "no line end"},
        {"\n", "\r\n"},
        {"a\nb\n\n", "a\r\nb\r\n\r\n"},
        {"\n\n Sto calcolando....... \n\n\n", "\r\n\r\n Sto calcolando....... \r\n\r\n\r\n"},
        {"a CR stays\r as it is", "a CR stays\r as it is"},
    };
    for (const output_case& c : cases) {
        // The translation has to be the same whether the text is collected in the buffer or sent
        // write by write.
        for (bool unit_buffered : {false, true}) {
            SCOPED_TRACE(c.text);
            memory_sink crlf_sink, lf_sink;
            console_output crlf = make_console_output(crlf_sink.as_sink(), unit_buffered, line_ends::crlf);
            console_output lf = make_console_output(lf_sink.as_sink(), unit_buffered, line_ends::lf);
            write_text(crlf, c.text.c_str());
            write_text(lf, c.text.c_str());
            flush_output(crlf);
            flush_output(lf);
            EXPECT_EQ(crlf_sink.data, c.crlf);
            EXPECT_EQ(lf_sink.data, c.text);
        }
    }
}

TEST(text_rules, crlf_output_ends_lines_and_fills_the_buffer_exactly) {
    memory_sink sink;
    console_output out = make_console_output(sink.as_sink(), false, line_ends::crlf);
    std::string text(console_buffer_size - 1, 'x');  // the CR fills the buffer, the LF starts the next
    text += '\n';
    write_text(out, text.c_str());
    write_int(out, -7);
    end_line(out);
    // The sink is compared without a flush_output, since end_line has already flushed, and that
    // line end is written as CR LF as well.
    EXPECT_EQ(sink.data, std::string(console_buffer_size - 1, 'x') + "\r\n-7\r\n");
}

TEST(format_int, writes_decimal_with_sign_only_when_negative) {
    // INT32_MIN is the edge case: its magnitude, 2147483648, does not fit in an int32_t, so
    // negating it as one would overflow.
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "0"}, {-1, "-1"}, {7, "7"}, {1000, "1000"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_int(value), text);
}

TEST(format_double, writes_six_significant_digits_in_the_shorter_notation) {
    // The notation is chosen after rounding: 0.00009999996 rounds up to 0.0001 and stays fixed,
    // while 0.0000999999 keeps its six digits and becomes 9.99999e-05. From 10^6 upwards the
    // exponent form is used. 1/512 is exactly 0.001953125, a tie that goes to the even digit 2.
    // Trailing zeros are dropped, and negative zero loses its sign.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {0.5, "0.5"},
        {0.25, "0.25"},
        {1.0 / 3, "0.333333"},
        {2.0 / 3, "0.666667"},
        {1.0 / 7, "0.142857"},
        {0.012, "0.012"},
        {0.0001, "0.0001"},
        {0.00012345678, "0.000123457"},
        {1.0 / 512, "0.00195312"},
        {1.0 / 1024, "0.000976562"},
        {0.0000999999, "9.99999e-05"},
        {0.00009999996, "0.0001"},
        {0.00001, "1e-05"},
        {0.000015, "1.5e-05"},
        {1.0 / 10'000'000, "1e-07"},
        {1.0 / 2147483647, "4.65661e-10"},
        {0.9999994, "0.999999"},
        {0.9999996, "1"},
        {-0.5, "-0.5"},
        {123456.0, "123456"},
        {1234567.0, "1.23457e+06"},
        {1e100, "1e+100"},
        {2147483647.0 / 3, "7.15828e+08"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(format_double(value), text);
    }
}

TEST(format_double, writes_something_for_values_the_dialogue_never_gives) {
    EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(format_double(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(format_double(std::nan("")), "nan");
}

}  // namespace
}  // namespace frequenza
