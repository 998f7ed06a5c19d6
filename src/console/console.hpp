// Console layer of the dialogue: numbers and the closing entry read from a byte
// source with one byte of look-ahead, texts and numbers written through a buffer.
//
// Design:
// - The streams are plain structs over two callbacks (a byte source and a byte
//   sink), so the whole dialogue runs on in-memory bytes in the tests and on the
//   process's file descriptors in main.
// - The input is tied to the output, as a terminal dialogue needs: every read
//   first flushes the output, so a prompt without a line end is visible before
//   the program waits for its answer.
// - A failed read sets the sticky input_failed; from then on every read returns
//   at once, consuming, storing and flushing nothing.
// - Numbers are parsed with wrap-around modulo 2^32 in unsigned arithmetic, so a
//   too-long number never overflows a signed integer.
// - A sink that refuses a write marks the output failed; later writes are
//   dropped without notice.
// - Where the platform's text line end is CR LF, both streams keep its text
//   rules themselves, on raw bytes: every 0x0A written goes out as 0x0D 0x0A,
//   every 0x0D read is dropped as each read of the source arrives (so a CR is
//   dropped in the middle of a number, and a CR LF split across two reads
//   too), and a 0x1A read ends the input there for good. The parse never sees
//   a CR or a 0x1A. With LF line ends the bytes pass unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace frequenza {

// Reads up to capacity bytes into data; returns how many, 0 at the end of the
// input or on a read error (both end the input).
struct byte_source {
    std::size_t (*read)(void* context, char* data, std::size_t capacity);
    void* context;
};

// Writes size bytes of data; returns false when the destination refuses them.
struct byte_sink {
    bool (*write)(void* context, const char* data, std::size_t size);
    void* context;
};

constexpr std::size_t console_buffer_size = 4096;

// The text line end of the platform the streams belong to.
enum class line_ends { lf, crlf };

struct console_output {
    byte_sink sink;
    bool unit_buffered = false;  // flush after every write (standard output is a terminal)
    line_ends text_rules = line_ends::lf;
    bool failed = false;  // the sink refused a write; later writes are dropped
    std::size_t used = 0;
    std::array<char, console_buffer_size> buffer{};
};

struct console_input {
    byte_source source;
    console_output* tied_output = nullptr;  // flushed at the start of every read
    line_ends text_rules = line_ends::lf;
    bool input_failed = false;  // sticky: set by a failed read, never cleared
    bool at_end = false;        // the input has ended (source end or 0x1A); stays so
    std::size_t next = 0;       // first unconsumed byte in buffer
    std::size_t end = 0;        // one past the last buffered byte
    std::array<char, console_buffer_size> buffer{};
};

// Makes an output stream on sink; unit_buffered flushes after every write;
// text_rules says how a line end goes out.
console_output make_console_output(byte_sink sink, bool unit_buffered, line_ends text_rules = line_ends::lf);

// Makes an input stream on source whose reads first flush tied_output (may be
// null); text_rules says which bytes of the source the parse sees.
console_input make_console_input(byte_source source, console_output* tied_output, line_ends text_rules = line_ends::lf);

// Parses one number starting at the next byte (sign, base prefix, digits) into
// value, wrapping modulo 2^32; the byte that ends it stays unconsumed. A
// malformed entry sets input_failed, gives value 0 and returns false.
bool parse_number(console_input& in, std::int32_t& value);

// Reads one number into target: the number, or 0 for a malformed entry; stores
// nothing when input_failed is already set or the input ends before a non-blank byte.
void read_number_or_zero(console_input& in, std::int32_t& target);

// Reads one number into target only if the read succeeds; otherwise target keeps its value.
void read_number_if_valid(console_input& in, std::int32_t& target);

// Skips blanks (line ends included), then consumes one byte into target; stores
// nothing when input_failed is already set or the input ends first.
void read_char(console_input& in, char& target);

// Skips blanks (line ends included), then consumes the bytes up to the
// next blank or the end into word; stores nothing when input_failed is
// already set or the input ends first.
void read_word(console_input& in, std::string& word);

// Writes the bytes of a zero-terminated text, without the terminating zero
// (each 0x0A as the platform's line end).
void write_text(console_output& out, const char* text);

// Writes value in decimal: '-' for negatives, no sign otherwise, -2147483648 in full.
void write_int(console_output& out, std::int32_t value);

// Writes value with six significant digits in the shortest of fixed and
// exponent notation, trailing zeros dropped; zero of either sign is "0".
void write_double(console_output& out, double value);

// Writes one line end (0x0A, or 0x0D 0x0A with CR LF rules), then flushes.
void end_line(console_output& out);

// Hands everything buffered to the sink.
void flush_output(console_output& out);

// The text write_int writes for value.
std::string format_int(std::int32_t value);

// The text write_double writes for value.
std::string format_double(double value);

}  // namespace frequenza
