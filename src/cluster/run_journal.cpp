/*
 * Turns records into checksummed text lines and back, and decides whether a file's lines make a
 * journal that can be resumed. Appending words the record, adds the checksum and passes the line
 * to the file in one call. Reading goes block by block: split_line checks the checksum and finds
 * the fields, parse_record checks the words and numbers, and fits checks the record against the
 * journal_reading gathered so far. Only a record that passes all three changes that reading and
 * reaches the caller's each, so every check can rely on the records before it.
 */
#include "cluster/run_journal.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "trial/random.hpp"

namespace frequenza {

namespace {

constexpr char run_word[] = "frequenza-mpi-journal";
constexpr std::size_t longest_line = 1024;
constexpr int most_fields = 24;
// A piece's counts, one field each.
constexpr int piece_words = sizeof(piece_count::counts) / sizeof(piece_count::counts[0]);

// A line's fields, split at single spaces, the checksum taken off.
struct line_fields {
    // These point into the caller's line and are not terminated, so each goes with its size.
    const char* text[most_fields];
    std::size_t size[most_fields];
    int count;
};

// Splits line (without its newline) into fields and checks its checksum;
// false where it is not a whole line.
bool split_line(const char* line, std::size_t size, line_fields& fields) {
    // The checksum takes a space and 8 digits, and at least one byte of text must come before
    // them; the size test also keeps size - 9 from wrapping round.
    if (size < 10 || line[size - 9] != ' ') return false;
    std::uint32_t written = 0;
    for (std::size_t i = size - 8; i < size; ++i) {
        const char c = line[i];
        // Capital hex digits are refused, since the writer uses only small ones.
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        written = written << 4 | static_cast<std::uint32_t>(digit);
    }
    const std::size_t text_size = size - 9;
    if (crc32_of(line, text_size) != written) return false;
    fields.count = 0;
    // Going on while start equals text_size makes a space at the end of the text show up as an
    // empty field, which is refused like a double space inside it.
    for (std::size_t start = 0; start <= text_size;) {
        std::size_t end = start;
        while (end < text_size && line[end] != ' ') ++end;
        if (end == start || fields.count == most_fields) return false;
        fields.text[fields.count] = line + start;
        fields.size[fields.count] = end - start;
        ++fields.count;
        start = end + 1;
    }
    return true;
}

bool field_is(const line_fields& fields, int i, const char* word) {
    return fields.size[i] == std::strlen(word) && std::memcmp(fields.text[i], word, fields.size[i]) == 0;
}

// Field i as a decimal number in [least, most]; false where it is not one.
bool field_number(const line_fields& fields, int i, std::int64_t least, std::uint64_t most, std::uint64_t& value) {
    const char* text = fields.text[i];
    std::size_t size = fields.size[i];
    // A lone minus sign is not taken as a sign, so it fails the digit test below.
    const bool negative = size > 1 && text[0] == '-';
    if (negative) ++text, --size;
    // UINT64_MAX has 20 digits, so a longer field is refused even if it only has leading zeros.
    if (size == 0 || size > 20) return false;
    std::uint64_t magnitude = 0;
    for (std::size_t j = 0; j < size; ++j) {
        if (text[j] < '0' || text[j] > '9') return false;
        const auto digit = static_cast<std::uint64_t>(text[j] - '0');
        // Tested before multiplying, so that magnitude * 10 + digit cannot wrap.
        if (magnitude > (UINT64_MAX - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        // Adding 1 before negating and after it gives the size of least without overflow: for
        // INT64_MIN it comes to 2^63. Where least is 0 or more, even "-0" is refused.
        if (least >= 0 || magnitude > static_cast<std::uint64_t>(-(least + 1)) + 1) return false;
        // The two's complement: 5 becomes 2^64 - 5, which the caller's cast to a signed type turns
        // back into -5.
        value = ~magnitude + 1;
        return true;
    }
    if (magnitude > most) return false;
    value = magnitude;
    return true;
}

bool field_int32(const line_fields& fields, int i, std::int32_t least, std::int32_t most, std::int32_t& value) {
    std::uint64_t raw = 0;
    if (!field_number(fields, i, least, static_cast<std::uint64_t>(most), raw)) return false;
    value = static_cast<std::int32_t>(static_cast<std::int64_t>(raw));
    // field_number holds only negative numbers to least, so a positive least is enforced here: a
    // trials count of 0 is refused by its least of 1.
    return value >= least;
}

// The record of a whole line; false where its words or numbers are not a record's.
bool parse_record(const line_fields& fields, journal_record& record) {
    record = {};
    // Field 1, the version, is not looked at here; read_journal compares it later, so that a sound
    // line of another version is told apart from a damaged one.
    if (field_is(fields, 0, run_word) && fields.count == 8) {
        record.kind = journal_record::run;
        journal_run& run = record.started;
        std::uint64_t second = 0;
        if (!field_number(fields, 2, INT64_MIN, INT64_MAX, second) ||
            !field_number(fields, 3, 0, UINT64_MAX, run.state) ||
            !field_int32(fields, 4, INT32_MIN, INT32_MAX, run.n) ||
            !field_int32(fields, 5, INT32_MIN, INT32_MAX, run.k) ||
            !field_int32(fields, 6, INT32_MIN, INT32_MAX, run.z) ||
            !field_int32(fields, 7, INT32_MIN, INT32_MAX, run.trial_count)) {
            return false;
        }
        run.second = static_cast<std::int64_t>(second);
        return true;
    }
    if (field_is(fields, 0, "layout") && fields.count == 2) {
        record.kind = journal_record::layout;
        return field_int32(fields, 1, 0, most_trial_pieces, record.pieces);
    }
    if (field_is(fields, 0, "trials") && fields.count == 4) {
        record.kind = journal_record::trials;
        std::uint64_t hits = 0;
        if (!field_int32(fields, 1, 0, INT32_MAX, record.range.first) ||
            !field_int32(fields, 2, 1, INT32_MAX, record.range.count) || !field_number(fields, 3, 0, INT32_MAX, hits)) {
            return false;
        }
        record.hits = static_cast<std::int64_t>(hits);
        // A trial adds at most one hit, so more hits than trials cannot be a true count.
        return record.hits <= record.range.count;
    }
    // The word, the unit, the counts, then counted and miss: with 16 counts that is 20 fields,
    // within most_fields.
    if (field_is(fields, 0, "piece") && fields.count == 2 + piece_words + 2) {
        record.kind = journal_record::piece;
        record.range.count = 1;
        if (!field_int32(fields, 1, 0, INT32_MAX, record.range.first)) return false;
        for (int w = 0; w < piece_words; ++w) {
            if (!field_number(fields, 2 + w, 0, UINT64_MAX, record.counts.counts[w])) return false;
        }
        return field_number(fields, 2 + piece_words, 0, 1, record.counts.counted) &&
               field_number(fields, 3 + piece_words, 0, 1, record.counts.miss);
    }
    if (field_is(fields, 0, "finished") && fields.count == 1) {
        record.kind = journal_record::finished;
        return true;
    }
    return false;
}

// Whether the size bytes at line may begin a run's line (as a write cut
// short leaves it): the run's word, then only what its numbers, version
// and checksum are written with.
bool begins_run_line(const char* line, std::size_t size) {
    // The terminating zero that sizeof counts stands for the space, so word is 22 for the 21
    // letters and hyphens.
    const std::size_t word = sizeof run_word;  // with the space after it
    for (std::size_t i = 0; i < size; ++i) {
        const char c = line[i];
        const bool fits_here = i < word - 1   ? c == run_word[i]
                               : i == word - 1 ? c == ' '
                                               : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-' ||
                                                     c == '.' || c == ' ';
        if (!fits_here) return false;
    }
    return true;
}

// Whether record may follow what reading has seen so far.
bool fits(const journal_reading& reading, const journal_record& record) {
    if (reading.finished) return false;
    if (record.kind == journal_record::run) {
        // The second must be the one the state itself gives. clock_second_of returns -1 for a
        // state no clock seeds, so without the test for a negative second a line with -1 would
        // match such a state.
        return !reading.has_run && record.started.second >= 0 &&
               record.started.second == clock_second_of(record.started.state);
    }
    if (!reading.has_run) return false;
    // A negative trial count is a run with no trials, so no chunk fits it.
    const std::int64_t trials = reading.started.trial_count > 0 ? reading.started.trial_count : 0;
    switch (record.kind) {
        case journal_record::layout:
            // pieces is -1 until a layout is read, so a second layout is refused. The product is
            // taken in 64 bits, and its cap keeps every unit's number within an int32.
            return reading.pieces < 0 && (record.pieces == 0 || trials * record.pieces <= most_run_pieces);
        case journal_record::trials:
            // Trials fit only a layout of 0 and pieces only one above 0, so neither can come
            // before the layout. The sum is widened first, since first + count can pass INT32_MAX.
            return reading.pieces == 0 && std::int64_t{record.range.first} + record.range.count <= trials;
        case journal_record::piece: return reading.pieces > 0 && record.range.first < trials * reading.pieces;
        default: return true;
    }
}

// Writes record's text, without its checksum, into line; its size.
int record_text(const journal_record& record, char* line, std::size_t size) {
    switch (record.kind) {
        case journal_record::run: {
            const journal_run& run = record.started;
            return std::snprintf(line, size,
                                 "%s %s %" PRId64 " %" PRIu64 " %" PRId32 " %" PRId32 " %" PRId32 " %" PRId32, run_word,
                                 FREQUENZA_VERSION, run.second, run.state, run.n, run.k, run.z, run.trial_count);
        }
        case journal_record::layout: return std::snprintf(line, size, "layout %" PRId32, record.pieces);
        case journal_record::trials:
            return std::snprintf(line, size, "trials %" PRId32 " %" PRId32 " %" PRId64, record.range.first,
                                 record.range.count, record.hits);
        case journal_record::piece: {
            int used = std::snprintf(line, size, "piece %" PRId32, record.range.first);
            for (int w = 0; w < piece_words; ++w) {
                // Each count goes where the last one ended, over its terminating zero, with only
                // the room that remains.
                used += std::snprintf(line + used, size - static_cast<std::size_t>(used), " %" PRIu64,
                                      record.counts.counts[w]);
            }
            return used + std::snprintf(line + used, size - static_cast<std::size_t>(used), " %" PRIu64 " %" PRIu64,
                                        record.counts.counted, record.counts.miss);
        }
        case journal_record::finished: return std::snprintf(line, size, "finished");
    }
    return 0;
}

}  // namespace

const char* journal_problem_text(journal_problem problem) {
    switch (problem) {
        case journal_problem::none: return "is sound";
        case journal_problem::unreadable: return "cannot be read";
        case journal_problem::not_a_journal: return "is not a journal of frequenza-mpi";
        case journal_problem::damaged: return "is damaged before its last whole record";
        case journal_problem::other_version: return "was written by another version of frequenza-mpi";
    }
    return "";
}

void tell_journal_refused(byte_sink error, const char* name, const char* what, const char* why) {
    char message[1024];
    const int size =
        std::snprintf(message, sizeof message, "frequenza-mpi: the journal %s %s%s%s%s; it is left as it is\n", name,
                      what, *why != '\0' ? " (" : "", why, *why != '\0' ? ")" : "");
    // snprintf returns the length the whole message would have had, so a long name could give more
    // than the buffer holds; at most the 1023 bytes written are passed on.
    if (size > 0) error.write(error.context, message, std::min(static_cast<std::size_t>(size), sizeof message - 1));
}

std::int64_t clock_second_of(std::uint64_t seeded_state) {
    std::uint64_t other = 0;
    // The state that seconds outside the range share is computed with the generator's own seeding
    // and compared first, so that it gives 0 even if it lies within 1 to 2^31-1.
    seed_random(other, seed_from_clock(0));
    if (seeded_state == other) return 0;
    return seeded_state >= 1 && seeded_state <= INT32_MAX ? static_cast<std::int64_t>(seeded_state) : -1;
}

std::uint32_t crc32_of(const char* bytes, std::size_t size) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<unsigned char>(bytes[i]);
        // One bit at a time, lowest first, with the reflected polynomial. 0u - (crc & 1u) is all
        // ones where the low bit is set and 0 where it is not, so it stands in for a branch. The
        // nine characters 123456789 give cbf43926.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

journal_reading read_journal(const journal_file& file, bool (*each)(void* context, const journal_record& record),
                             void* context) {
    journal_reading reading{journal_problem::none, 0, 0, 0, false, false, {}, -1};
    char block[4096];
    char line[longest_line];
    // Kept outside the loop over blocks, so that a line crossing a 4096-byte boundary is put
    // together from both.
    std::size_t line_size = 0;
    bool line_too_long = false;
    std::uint64_t offset = 0;
    for (;;) {
        const std::int64_t got = file.read_at(file.context, offset, block, sizeof block);
        if (got < 0) {
            reading.problem = journal_problem::unreadable;
            return reading;
        }
        if (got == 0) {  // what follows the last newline is a tear
            reading.bytes = offset;
            // With no record read, a tail is accepted only if it could be the start of a run's
            // line; after a record, whatever follows the last newline is taken as a tear.
            if (reading.records == 0 && line_size > 0 && (line_too_long || !begins_run_line(line, line_size))) {
                reading.problem = journal_problem::not_a_journal;
            }
            return reading;
        }
        for (std::int64_t i = 0; i < got; ++i) {
            const char c = block[i];
            if (c != '\n') {
                if (line_size < longest_line) {
                    line[line_size++] = c;
                } else {
                    // Never reset: the newline that ends the long line also ends the reading.
                    line_too_long = true;
                }
                continue;
            }
            line_fields fields;
            journal_record record;
            const bool whole = !line_too_long && split_line(line, line_size, fields);
            if (!whole || !parse_record(fields, record) || !fits(reading, record)) {
                // A journal's line gone wrong, or a file that never was one.
                const bool journals = reading.records > 0 || whole ||
                                      (!line_too_long && line_size >= sizeof run_word && begins_run_line(line, line_size));
                // A right checksum, an earlier record, or the run's word and its space followed
                // only by fitting characters shows a journal gone wrong. A first line such as
                // "hello" shows none of these, so the file is not a journal.
                reading.problem = journals ? journal_problem::damaged : journal_problem::not_a_journal;
                return reading;
            }
            // Only the length is reset; the bytes stay, so fields can still be read below.
            line_size = 0;
            if (record.kind == journal_record::run && !field_is(fields, 1, FREQUENZA_VERSION)) {
                reading.problem = journal_problem::other_version;
                return reading;
            }
            if (record.kind == journal_record::run) {
                reading.has_run = true;
                reading.started = record.started;
            }
            if (record.kind == journal_record::layout) reading.pieces = record.pieces;
            if (record.kind == journal_record::finished) reading.finished = true;
            // The newline is counted: one at byte 99 of the file makes whole_bytes 100.
            reading.whole_bytes = offset + static_cast<std::uint64_t>(i) + 1;
            ++reading.records;
            // The record is already in whole_bytes and records when each stops the reading, but
            // bytes is still 0, as it is set only at the end of the file.
            if (each != nullptr && !each(context, record)) return reading;
        }
        offset += static_cast<std::uint64_t>(got);
    }
}

bool append_journal_record(const journal_file& file, const journal_record& record) {
    char line[longest_line];
    const int text_size = record_text(record, line, sizeof line - 10);
    if (text_size <= 0 || static_cast<std::size_t>(text_size) >= sizeof line - 10) return false;
    const auto size = static_cast<std::size_t>(text_size);
    // The zeros in front matter, as split_line looks for the space exactly 9 bytes from the end.
    std::snprintf(line + size, 11, " %08" PRIx32 "\n", crc32_of(line, size));
    // The record is only appended here; making it durable takes a separate call of the file's
    // sync.
    return file.append(file.context, line, size + 10);
}

}  // namespace frequenza
