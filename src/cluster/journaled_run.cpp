/*
 * Ties a run to its journal, so that a run stopped part way can be taken up again and what it
 * counts next is appended. take_up_run comes before recorder_of: it checks the journal against the
 * run, gathers the chunks already counted and decides whether keeper.writing is set. The
 * recorder's callbacks then append through append and sync, which both do nothing once writing is
 * off. A failed write during the count ends the journal, not the run; end_journaled_run makes the
 * last records durable.
 */
#include "cluster/journaled_run.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>

namespace frequenza {

namespace {

// The least time between two syncs that are not forced, so that a tick does not cost a sync each
// time.
constexpr std::chrono::milliseconds sync_period{1000};

void refuse(const journal_keeper& keeper, const char* what) {
    tell_journal_refused(keeper.error, keeper.name, what, "");
}

// Stops writing the journal, saying so; the run goes on.
void writing_failed(journal_keeper& keeper) {
    char message[512];
    const int size = std::snprintf(message, sizeof message,
                                   "frequenza-mpi: the journal %s cannot be written; the run goes on without it\n",
                                   keeper.name);
    // snprintf gives the length the whole message would have had, so a long name can make size
    // exceed the buffer; the write is held to the 511 characters kept.
    if (size > 0) {
        keeper.error.write(keeper.error.context, message, std::min(static_cast<std::size_t>(size), sizeof message - 1));
    }
    keeper.writing = false;
}

// False both where writing had already ended and where this record fails; the failure is told
// once, since it clears writing.
bool append(journal_keeper& keeper, const journal_record& record) {
    if (!keeper.writing) return false;
    if (!append_journal_record(*keeper.file, record)) {
        writing_failed(keeper);
        return false;
    }
    keeper.unsynced = true;
    return true;
}

// Makes what was appended durable, where records wait and a period has
// passed since the last time, or always where forced.
void sync(journal_keeper& keeper, coordinator_time now, bool forced) {
    // last_sync moves only when records were waiting, so after a quiet spell of a second or more
    // the next record is synced at the first tick.
    if (!keeper.writing || !keeper.unsynced) return;
    if (!forced && now - keeper.last_sync < sync_period) return;
    if (!keeper.file->sync(keeper.file->context)) writing_failed(keeper);
    keeper.unsynced = false;
    keeper.last_sync = now;
}

journal_run journal_run_of(const run_parameters& run) {
    return {clock_second_of(run.start), run.start, run.n, run.k, run.z, run.trial_count};
}

// The clock second is not compared: it is derived from the start state, which is.
bool same_run(const journal_run& had, const journal_run& wanted) {
    return had.state == wanted.state && had.n == wanted.n && had.k == wanted.k && had.z == wanted.z &&
           had.trial_count == wanted.trial_count;
}

// Gathers the journal's chunks of run (laid out as the journal says) into
// keeper.counted, and pieces' counts into piece_counts where it is laid out
// in pieces; false where the room cannot be had, or (problem set) where the
// journal is damaged.
bool gather(journal_keeper& keeper, const run_parameters& run, piece_count* piece_counts, counted_units& gathered,
            journal_problem& problem) {
    problem = journal_problem::none;
    // One more than the records, so the array is never empty even for a journal without any.
    const std::int64_t room = keeper.reading.records + 1;
    keeper.counted.reset(new (std::nothrow) trial_range[static_cast<std::size_t>(room)]);
    if (keeper.counted == nullptr) return false;
    problem = gather_counted(*keeper.file, units_of(run), piece_counts, keeper.counted.get(), room, gathered);
    return problem == journal_problem::none;
}

// The run with the journal's layout.
run_parameters laid_out(const journal_keeper& keeper, run_parameters run) {
    run.pieces = std::max(keeper.reading.pieces, 0);
    return run;
}

// The room for every piece's counts of run, zeroed; null where it cannot be had.
std::unique_ptr<piece_count[]> piece_room(const run_parameters& run) {
    return std::unique_ptr<piece_count[]>(new (std::nothrow) piece_count[static_cast<std::size_t>(units_of(run))]());
}

bool record_layout(void* context, std::int32_t pieces) {
    auto& keeper = *static_cast<journal_keeper*>(context);
    keeper.layout_written = append(keeper, layout_record(pieces));
    // Forced, so the layout is durable before any chunk counted under it is recorded; a failed
    // sync clears writing, and the false returned makes the coordinator drop the recorder.
    sync(keeper, coordinator_clock::now(), true);
    return keeper.writing;
}

void record_counted(void* context, trial_range range, std::int64_t hits, const piece_count* counts) {
    auto& keeper = *static_cast<journal_keeper*>(context);
    if (counts == nullptr) {
        append(keeper, trials_record(range, hits));
        return;
    }
    // counts starts at the range's own first unit: a range of 3 from unit 8 writes units 8, 9 and
    // 10 from counts[0] to counts[2]. The append in the condition ends the loop at the first
    // failure.
    for (std::int32_t i = 0; i < range.count && append(keeper, piece_record(range.first + i, counts[i])); ++i) {
    }
}

void record_tick(void* context, coordinator_time now) { sync(*static_cast<journal_keeper*>(context), now, false); }

}  // namespace

journal_keeper keep_journal(const journal_file* file, const char* name, byte_sink error,
                            const journal_reading& reading) {
    return {file, name, error, reading, false, false, false, coordinator_clock::now(), nullptr};
}

bool journal_fits_run(const journal_keeper& keeper, const run_parameters& run) {
    const journal_reading& reading = keeper.reading;
    if (!reading.has_run || same_run(reading.started, journal_run_of(run))) return true;
    const journal_run& had = reading.started;
    char what[256];
    std::snprintf(what, sizeof what,
                  "is for another run (%" PRId32 " trials of N %" PRId32 ", K %" PRId32 ", Z %" PRId32 ", clock %" PRId64
                  ")",
                  had.trial_count, had.n, had.k, had.z, had.second);
    refuse(keeper, what);
    return false;
}

// True with resumed.pieces at -1 means the run is counted from its start. resumed.counted points
// into keeper.counted, so the keeper must stay in place until the coordinator has settled its
// ledger.
bool take_up_run(journal_keeper& keeper, const run_parameters& run, resumed_chunks& resumed) {
    resumed = {-1, nullptr, {0, 0, 0}, nullptr};
    if (!journal_fits_run(keeper, run)) return false;
    journal_reading& reading = keeper.reading;
    if (reading.pieces >= 0) {
        const run_parameters laid = laid_out(keeper, run);
        std::unique_ptr<piece_count[]> counts;
        journal_problem problem = journal_problem::none;
        counted_units gathered{};
        // Where room is lacking, problem stays none and the run is not refused. Its chunks must
        // then stay out of the journal, as they would overlap those already there, which a later
        // gathering takes for damage.
        if ((laid.pieces == 0 || (counts = piece_room(laid)) != nullptr) &&
            gather(keeper, laid, counts.get(), gathered, problem)) {
            resumed = {laid.pieces, keeper.counted.get(), gathered, std::move(counts)};
        } else if (problem != journal_problem::none) {
            refuse(keeper, journal_problem_text(problem));
            return false;
        }
    }
    // Every check is behind: from here on the journal is changed.
    if (reading.bytes > reading.whole_bytes && !keeper.file->cut(keeper.file->context, reading.whole_bytes)) {
        refuse(keeper, "cannot be cut to its last whole record");
        return false;
    }
    // Where the room to take it up could not be had, the run is counted
    // afresh and the journal left to be taken up again.
    keeper.writing = !reading.finished && (reading.pieces < 0 || resumed.pieces >= 0);
    if (!reading.has_run) {
        const journal_run wanted = journal_run_of(run);
        // Not through append: a journal that cannot even name its run refuses it, rather than
        // letting it go on unrecorded.
        if (!append_journal_record(*keeper.file, run_record(wanted)) || !keeper.file->sync(keeper.file->context)) {
            refuse(keeper, "cannot be written");
            return false;
        }
        reading.has_run = true;
        reading.started = wanted;
    }
    keeper.last_sync = coordinator_clock::now();
    return true;
}

std::int32_t finished_hits(const run_parameters& run, const resumed_chunks& resumed) {
    if (resumed.pieces < 0) return -1;
    run_parameters laid = run;
    laid.pieces = resumed.pieces;
    // Every unit must be there: of 1000 units, 999 gathered give -1.
    if (resumed.gathered.units != std::max(units_of(laid), 0)) return -1;
    if (laid.pieces == 0) return static_cast<std::int32_t>(resumed.gathered.hits);
    return hits_of_pieces(laid.n, laid.z, laid.trial_count, laid.pieces, resumed.piece_counts.get());
}

// The recorder holds the keeper's address, so the keeper must outlive it and not move.
run_recorder recorder_of(journal_keeper& keeper) {
    if (!keeper.writing) return {nullptr, nullptr, nullptr, nullptr};
    return {&keeper, record_layout, record_counted, record_tick};
}

void record_whole_run(journal_keeper& keeper, const run_parameters& run, std::int32_t hits) {
    // A journal that already has a layout, read or written now, may hold chunks that one range
    // over the whole run would overlap.
    if (!keeper.writing || keeper.reading.pieces >= 0 || keeper.layout_written) return;
    if (!append(keeper, layout_record(0))) return;
    if (run.trial_count > 0 && !append(keeper, trials_record({0, run.trial_count}, hits))) return;
    end_journaled_run(keeper, true);
}

void end_journaled_run(journal_keeper& keeper, bool complete) {
    // A stopped run gets no finished record, so it can be taken up again, but its chunks are still
    // synced.
    if (complete && keeper.writing) append(keeper, finished_record());
    sync(keeper, coordinator_clock::now(), true);
}

}  // namespace frequenza
