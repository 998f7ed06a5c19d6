// A run's journal: frequenza-mpi's first process writes down the run and
// every chunk as it is counted, so that a run stopped (a batch system's
// time limit, a kill, a power cut) resumes where it was, with the same
// generator state and the same bytes.
//
// Why text lines, each with its own checksum: a record is appended with
// one write, and a process killed in the middle of it leaves at most that
// line torn, without its newline. So only the bytes after the last newline
// may be a tear, and are dropped; every line before them must be a record
// in its place, its CRC-32 right, or the file is refused and left as it is:
// a file named by mistake (a text, a table, a picture) is never taken for
// an empty journal and written over. A new journal is started only in an
// empty file, or one that holds nothing but the torn beginning of a run's
// line. The lines, numbers in decimal and the checksum as 8 hex digits of
// the text before it:
//   frequenza-mpi-journal VERSION SECOND STATE N K Z TRIALS CRC   the run
//   layout PIECES CRC                        0: whole trials are handed out
//   trials FIRST COUNT HITS CRC              a counted chunk of trials
//   piece UNIT COUNTS[16] COUNTED MISS CRC   a counted piece (engine.hpp)
//   finished CRC                             every unit is in the journal
// The run comes first, the layout before any chunk, finished last.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cluster/process_chunks.hpp"
#include "cluster/run_layout.hpp"
#include "console/console.hpp"

namespace frequenza {

// The journal's file as the first process reaches it; main gives the real one.
struct journal_file {
    void* context;
    // Up to size bytes from offset: how many were read, 0 at the end, -1 where it cannot be read.
    std::int64_t (*read_at)(void* context, std::uint64_t offset, char* bytes, std::size_t size);
    // Appends the size bytes with one write; false where they were refused.
    bool (*append)(void* context, const char* bytes, std::size_t size);
    // Makes what was appended durable; false where it could not.
    bool (*sync)(void* context);
    // Cuts the file to size bytes; false where it could not.
    bool (*cut)(void* context, std::uint64_t size);
};

struct journal_run {
    std::int64_t second;  // of the clock that seeded the run
    std::uint64_t state;  // the generator's, seeded, before the first trial
    std::int32_t n, k, z, trial_count;
};

struct journal_record {
    enum kind_t { run, layout, trials, piece, finished } kind;
    journal_run started;  // run
    std::int32_t pieces;  // layout
    trial_range range;    // trials; a piece's unit and 1
    std::int64_t hits;    // trials
    piece_count counts;   // piece
};

// The records, each of its kind.
inline journal_record run_record(const journal_run& run) {
    journal_record record{};
    record.kind = journal_record::run;
    record.started = run;
    return record;
}

inline journal_record layout_record(std::int32_t pieces) {
    journal_record record{};
    record.kind = journal_record::layout;
    record.pieces = pieces;
    return record;
}

inline journal_record trials_record(trial_range range, std::int64_t hits) {
    journal_record record{};
    record.kind = journal_record::trials;
    record.range = range;
    record.hits = hits;
    return record;
}

inline journal_record piece_record(std::int32_t unit, const piece_count& counts) {
    journal_record record{};
    record.kind = journal_record::piece;
    record.range = {unit, 1};
    record.counts = counts;
    return record;
}

inline journal_record finished_record() {
    journal_record record{};
    record.kind = journal_record::finished;
    return record;
}

enum class journal_problem {
    none,
    unreadable,     // the file cannot be read
    not_a_journal,  // its first line is no journal's
    damaged,        // a line that is no record, or out of its place
    other_version,  // written by another version of the program
};

// What is wrong with a journal, for a message: "cannot be read", ...
const char* journal_problem_text(journal_problem problem);

// Says on error that the journal named name `what` (a problem's text, or
// another reason), adding why (the system's word) where it is not empty,
// and that it is left as it is.
void tell_journal_refused(byte_sink error, const char* name, const char* what, const char* why);

// What read_journal found.
struct journal_reading {
    journal_problem problem;
    std::uint64_t whole_bytes;  // the length of the whole lines; any rest is a torn tail
    std::uint64_t bytes;        // the length read
    std::int64_t records;       // whole ones
    bool has_run, finished;
    journal_run started;
    std::int32_t pieces;  // the layout's, -1 where there is none yet
};

// Reads the journal's lines in order, checking their order, ranges and
// version; each (when given) is called for every record and may stop the
// reading by returning false. An empty file is a journal with no record,
// and so is one that holds only the torn beginning of the run's line.
journal_reading read_journal(const journal_file& file, bool (*each)(void* context, const journal_record& record),
                             void* context);

// Appends record as one line; false where the file refused it.
bool append_journal_record(const journal_file& file, const journal_record& record);

// The clock second that seeds state (random.hpp) where one does (1 to
// 2^31-1: the state itself); 0 for the state every other second seeds, and
// -1 for a state no clock second seeds.
std::int64_t clock_second_of(std::uint64_t seeded_state);

// The CRC-32 (IEEE 802.3) of size bytes.
std::uint32_t crc32_of(const char* bytes, std::size_t size);

}  // namespace frequenza
