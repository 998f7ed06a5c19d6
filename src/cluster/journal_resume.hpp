// A stopped run taken up again from its journal (run_journal.hpp): the
// chunks it counted, their hits and pieces' counts, and the gaps between
// them, which wait in the hand-out's book (chunk_ledger.hpp) to be counted
// before any unit past the last counted one.
#pragma once

#include <cstdint>

#include "cluster/chunk_ledger.hpp"
#include "cluster/run_journal.hpp"

namespace frequenza {

struct counted_units {
    std::int64_t ranges;  // in the caller's room, sorted by first unit
    std::int64_t units;   // counted, in all
    std::int64_t hits;    // of the chunks of whole trials
};

// Gathers the journal's counted chunks of a run of `units` units: ranges
// into counted (room for `room`, at least the journal's records), and each
// piece's counts into piece_counts[unit] where the run is handed out in
// pieces (null where whole trials are). damaged where two overlap or one
// lies past units.
journal_problem gather_counted(const journal_file& file, std::int32_t units, piece_count* piece_counts,
                               trial_range* counted, std::int64_t room, counted_units& out);

// The gaps that ranges sorted ranges leave below the end of the last.
std::int64_t gaps_between(const trial_range* counted, std::int64_t ranges);

// Takes ledger up where the counted ranges leave it: each gap waits to be
// handed, fresh units start past the last range, and their units are
// counted; false where the ledger has no room for every gap.
bool resume_ledger(chunk_ledger& ledger, const trial_range* counted, const counted_units& gathered);

}  // namespace frequenza
