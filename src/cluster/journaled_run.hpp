// A run kept in its journal (run_journal.hpp) as frequenza-mpi's first
// process counts it: checked against the journal read before the dialogue,
// taken up where the journal left it, each chunk written down as the
// coordinator counts it back (through its recorder), and marked finished
// once every unit is in the journal.
//
// The rule that keeps a journal usable whatever happens: "finished" is
// written only after every unit of the run is in the journal under its
// layout, and nothing is ever written after it. A run with nothing to
// count (a known answer, no trials) leaves the journal as it is: so does
// the run of an input that ended at the first prompt, which is what a
// launcher that closes the input before it passes SIGTERM on leaves. Where a run is counted
// some other way (alone, where the room for the hand-out cannot be had) a
// journal that holds no chunk yet is given the run as one chunk; any other
// is left as it was, and the same command takes it up again. And a journal
// that is refused is left as it was: every check that can refuse it (the
// run, chunks that overlap) comes before the first change (a torn tail cut
// off, the run written in a fresh one).
//
// Records are appended one write each and made durable (fdatasync) at most
// once a second, and always at the run's start, stop and end: a kill loses
// at most the last second's chunks, which are counted again.
#pragma once

#include <cstdint>
#include <memory>

#include "cluster/coordinator.hpp"
#include "cluster/run_journal.hpp"
#include "console/console.hpp"

namespace frequenza {

struct journal_keeper {
    const journal_file* file;
    const char* name;  // for messages
    byte_sink error;
    journal_reading reading;  // of the journal, sound, read before the dialogue
    bool writing;             // chunks are written to the journal
    bool unsynced;            // records wait to be made durable
    bool layout_written;      // by this run
    coordinator_time last_sync;
    std::unique_ptr<trial_range[]> counted;  // a resumed run's chunks
};

// A keeper of the journal `file`, read before the dialogue as reading.
journal_keeper keep_journal(const journal_file* file, const char* name, byte_sink error,
                            const journal_reading& reading);

// Whether the journal holds run, or no run yet; where it holds another, it
// is refused (says so on error, the journal as it was) and false.
bool journal_fits_run(const journal_keeper& keeper, const run_parameters& run);

// Takes run up in the journal, every check before any change: where the
// journal holds another run, or counted chunks that overlap, it is refused
// (says so on error, the journal as it was) and false. The chunks it holds
// counted are gathered into resumed, for the coordinator to take up
// (pieces -1 where it holds no layout yet: a fresh run; or where they
// cannot be had for want of room: the run is then counted afresh and
// nothing more is written). Then a torn tail is cut off, and a fresh
// journal is given the run; false, with the journal refused, where that
// cannot be done.
bool take_up_run(journal_keeper& keeper, const run_parameters& run, resumed_chunks& resumed);

// The hits of a run the journal holds as finished, from its chunks taken
// up, or -1 where they cannot be had from them (no room): the run is then
// counted again, and the journal is left as it is.
std::int32_t finished_hits(const run_parameters& run, const resumed_chunks& resumed);

// The coordinator's recorder, writing to the keeper's journal.
run_recorder recorder_of(journal_keeper& keeper);

// A run counted alone, with its hits: a journal with no layout yet gets it
// as one chunk and is finished; any other is left to be taken up again.
void record_whole_run(journal_keeper& keeper, const run_parameters& run, std::int32_t hits);

// The run's end: what waits is made durable, and the journal is marked
// finished where every unit is in it (complete, and every chunk written).
void end_journaled_run(journal_keeper& keeper, bool complete);

}  // namespace frequenza
