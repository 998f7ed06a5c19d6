/*
 * Turns a journal's records back into a hand-out already under way. gather_counted has
 * gather_record collect the ranges and pieces' counts as the journal is read, then sorts the
 * ranges and refuses overlaps. gaps_between and resume_ledger both walk that sorted list, so they
 * rely on its having passed gather_counted.
 */
#include "cluster/journal_resume.hpp"

#include <algorithm>

namespace frequenza {

namespace {

struct gathering {
    std::int32_t units;
    piece_count* piece_counts;
    trial_range* counted;
    std::int64_t room;
    counted_units out;
    bool stray;  // a record past the run's units, or of the other layout
};

// Records of other kinds are passed over. Whether piece_counts is null tells which layout the run
// has, so a record of the other kind is stray.
bool gather_record(void* context, const journal_record& record) {
    auto& g = *static_cast<gathering*>(context);
    if (record.kind != journal_record::trials && record.kind != journal_record::piece) return true;
    const bool pieces = record.kind == journal_record::piece;
    if ((pieces != (g.piece_counts != nullptr)) || g.out.ranges == g.room ||
        std::int64_t{record.range.first} + record.range.count > g.units) {
        g.stray = true;
        return false;
    }
    g.counted[g.out.ranges++] = record.range;
    g.out.units += record.range.count;
    if (pieces) {
        g.piece_counts[record.range.first] = record.counts;
    } else {
        g.out.hits += record.hits;
    }
    return true;
}

}  // namespace

journal_problem gather_counted(const journal_file& file, std::int32_t units, piece_count* piece_counts,
                               trial_range* counted, std::int64_t room, counted_units& out) {
    gathering g{units, piece_counts, counted, room, {0, 0, 0}, false};
    const journal_reading reading = read_journal(file, gather_record, &g);
    if (reading.problem != journal_problem::none) return reading.problem;
    if (g.stray) return journal_problem::damaged;
    // Processes give chunks back in any order, so overlaps only show between neighbours once
    // sorted: 0+4 then 3+2 is damaged (4 > 3), 0+4 then 4+2 is sound.
    std::sort(counted, counted + g.out.ranges,
              [](const trial_range& a, const trial_range& b) { return a.first < b.first; });
    for (std::int64_t i = 1; i < g.out.ranges; ++i) {
        if (std::int64_t{counted[i - 1].first} + counted[i - 1].count > counted[i].first) {
            return journal_problem::damaged;
        }
    }
    // Set only on success; counted and piece_counts may be partly filled after a failure.
    out = g.out;
    return journal_problem::none;
}

// Ranges 2+3, 5+1 and 9+2 leave two gaps, 0-1 and 6-8; whatever follows unit 10 is not a gap.
std::int64_t gaps_between(const trial_range* counted, std::int64_t ranges) {
    std::int64_t gaps = 0;
    std::int32_t next = 0;
    for (std::int64_t i = 0; i < ranges; ++i) {
        if (counted[i].first > next) ++gaps;
        next = counted[i].first + counted[i].count;
    }
    return gaps;
}

// With those same ranges, {0, 2} and {6, 3} wait to be handed and fresh units start at 11. With no
// ranges, nothing waits and they start at 0.
bool resume_ledger(chunk_ledger& ledger, const trial_range* counted, const counted_units& gathered) {
    std::int32_t next = 0;
    for (std::int64_t i = 0; i < gathered.ranges; ++i) {
        if (counted[i].first > next && !wait_to_hand(ledger, {next, counted[i].first - next})) return false;
        next = counted[i].first + counted[i].count;
    }
    ledger.fresh.next_trial = next;
    ledger.units_counted = gathered.units;
    return true;
}

}  // namespace frequenza
