#include "console/console.hpp"

#include <charconv>
#include <cstring>

namespace frequenza {

namespace {

constexpr int end_of_input = -1;

constexpr char carriage_return = '\r';
constexpr char end_of_file_mark = '\x1A';

// Fills in.buffer from the source with the bytes the parse sees; returns how
// many, 0 at the end of the input. With CR LF rules every CR is dropped, a
// read that held only CRs is followed by another, and a 0x1A keeps the bytes
// before it and ends the input.
std::size_t read_source(console_input& in) {
    for (;;) {
        const std::size_t got = in.source.read(in.source.context, in.buffer.data(), in.buffer.size());
        if (got == 0 || in.text_rules == line_ends::lf) return got;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < got; ++i) {
            const char c = in.buffer[i];
            if (c == end_of_file_mark) {
                in.at_end = true;
                return kept;
            }
            if (c != carriage_return) in.buffer[kept++] = c;
        }
        if (kept > 0) return kept;
    }
}

// The next byte (0..255) without consuming it, or end_of_input; refills the
// buffer from the source when it is empty.
int peek_byte(console_input& in) {
    if (in.next == in.end) {
        if (in.at_end) return end_of_input;
        in.next = 0;
        in.end = read_source(in);
        if (in.end == 0) {
            in.at_end = true;
            return end_of_input;
        }
    }
    return static_cast<unsigned char>(in.buffer[in.next]);
}

// Consumes the byte peek_byte returned; precondition: it was not end_of_input.
void consume_byte(console_input& in) { ++in.next; }

// True for exactly the blanks 0x09..0x0D and 0x20.
bool is_blank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Value of c as a digit of base (8, 10 or 16), or -1 when it is not one.
int digit_value(int c, std::uint32_t base) {
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    return d >= 0 && static_cast<std::uint32_t>(d) < base ? d : -1;
}

// The steps every read starts with: return at once while input_failed is set,
// flush the tied output, skip blanks. True when a non-blank byte is next.
bool start_read(console_input& in) {
    if (in.input_failed) return false;
    if (in.tied_output != nullptr) flush_output(*in.tied_output);
    int c = peek_byte(in);
    while (is_blank(c)) {
        consume_byte(in);
        c = peek_byte(in);
    }
    if (c == end_of_input) {
        in.input_failed = true;
        return false;
    }
    return true;
}

// Buffers data[0..size) unchanged, flushing whenever the buffer is full.
void append_bytes(console_output& out, const char* data, std::size_t size) {
    while (size > 0) {
        if (out.used == out.buffer.size()) flush_output(out);
        const std::size_t room = out.buffer.size() - out.used;
        const std::size_t part = size < room ? size : room;
        std::memcpy(out.buffer.data() + out.used, data, part);
        out.used += part;
        data += part;
        size -= part;
    }
}

// Buffers data[0..size) as text: with CR LF rules each line feed goes out as
// CR LF. Flushes at the end when the output is unit buffered.
void append(console_output& out, const char* data, std::size_t size) {
    if (out.text_rules == line_ends::crlf) {
        for (const char* line_feed; (line_feed = static_cast<const char*>(std::memchr(data, '\n', size))) != nullptr;) {
            const auto before = static_cast<std::size_t>(line_feed - data);
            append_bytes(out, data, before);
            append_bytes(out, "\r\n", 2);
            data += before + 1;
            size -= before + 1;
        }
    }
    append_bytes(out, data, size);
    if (out.unit_buffered) flush_output(out);
}

void append(console_output& out, const std::string& text) { append(out, text.data(), text.size()); }

}  // namespace

console_output make_console_output(byte_sink sink, bool unit_buffered, line_ends text_rules) {
    console_output out{};
    out.sink = sink;
    out.unit_buffered = unit_buffered;
    out.text_rules = text_rules;
    return out;
}

console_input make_console_input(byte_source source, console_output* tied_output, line_ends text_rules) {
    console_input in{};
    in.source = source;
    in.tied_output = tied_output;
    in.text_rules = text_rules;
    return in;
}

bool parse_number(console_input& in, std::int32_t& value) {
    value = 0;
    bool negative = false;
    int c = peek_byte(in);
    if (c == '-' || c == '+') {
        negative = c == '-';
        consume_byte(in);
        c = peek_byte(in);
    }
    std::uint32_t base = 10;
    if (c == '0') {
        consume_byte(in);
        c = peek_byte(in);
        if (c == 'x' || c == 'X') {
            consume_byte(in);
            c = peek_byte(in);
            base = 16;
        } else if (digit_value(c, 8) >= 0) {
            base = 8;
        } else {
            return true;  // a lone 0: the byte after it stays for the next read
        }
    }
    std::uint32_t magnitude = 0;
    bool any_digit = false;
    for (int d = digit_value(c, base); d >= 0; d = digit_value(c, base)) {
        magnitude = magnitude * base + static_cast<std::uint32_t>(d);
        any_digit = true;
        consume_byte(in);
        c = peek_byte(in);
    }
    if (!any_digit) {
        in.input_failed = true;
        return false;
    }
    if (negative) magnitude = 0u - magnitude;
    // Two's complement reinterpretation, well defined for every 32-bit pattern.
    value = static_cast<std::int32_t>(magnitude);
    return true;
}

void read_number_or_zero(console_input& in, std::int32_t& target) {
    if (!start_read(in)) return;
    parse_number(in, target);
}

void read_number_if_valid(console_input& in, std::int32_t& target) {
    if (!start_read(in)) return;
    std::int32_t value = 0;
    if (parse_number(in, value)) target = value;
}

void read_char(console_input& in, char& target) {
    if (!start_read(in)) return;
    target = static_cast<char>(in.buffer[in.next]);
    consume_byte(in);
}

void read_word(console_input& in, std::string& word) {
    if (!start_read(in)) return;
    word.clear();
    for (int c = peek_byte(in); c != end_of_input && !is_blank(c); c = peek_byte(in)) {
        word += static_cast<char>(c);
        consume_byte(in);
    }
}

void write_text(console_output& out, const char* text) { append(out, text, std::strlen(text)); }

void write_int(console_output& out, std::int32_t value) { append(out, format_int(value)); }

void write_double(console_output& out, double value) { append(out, format_double(value)); }

void end_line(console_output& out) {
    append(out, "\n", 1);
    flush_output(out);
}

void flush_output(console_output& out) {
    if (out.used > 0 && !out.failed && !out.sink.write(out.sink.context, out.buffer.data(), out.used)) {
        out.failed = true;
    }
    out.used = 0;
}

std::string format_int(std::int32_t value) {
    char text[16];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string format_double(double value) {
    if (value == 0.0) return "0";  // both zeros; the sign of -0 is not written
    // The general format with precision 6 is the %g rule: six significant
    // digits rounded half to even on the exact binary value, fixed notation
    // for decimal exponents -4..5, trailing zeros and a bare point dropped.
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return std::string(text, result.ptr);
}

}  // namespace frequenza
