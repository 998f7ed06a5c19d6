// The first process's book of a run's hand-out where a process may go
// silent (stopped, swapping, or on a host cut off the network): which
// chunks are out, with whom, and how many units are counted.
//
// A chunk is handed out whole and counted whole: its hits come back under
// its first unit and count. When its holder goes silent the chunk waits to
// be handed again to a live process; the silent holder's copy may still
// come back. Whichever copy comes back first is counted, and the other,
// finding no chunk out under its name, is dropped: nothing is ever added
// twice. A journal's run resumes the same way, its uncounted gaps waiting
// to be handed before any fresh unit.
//
// A waiting chunk is handed in pieces of what the process that asks would
// take of fresh units: one sized for a process of 64 threads may land on
// one of a single thread, which would take 64 times as long over it, and
// the run's end waits for it. The piece handed becomes a chunk of its own,
// the rest waits; a late copy of the whole chunk, matching neither, is
// dropped.
//
// The book's slots are had once, by the caller, before the run: a process
// holds at most two chunks (it asks for the next before counting the last),
// so twice the processes and the gaps a journal left are enough, but for
// pieces of waiting chunks; a hand-out that finds no free slot hands a
// waiting chunk whole, or nothing, and the process asks again.
#pragma once

#include <cstdint>

#include "cluster/process_chunks.hpp"

namespace frequenza {

constexpr int no_holder = -1;

struct held_chunk {
    trial_range range;
    int holder;  // a process, or no_holder: waiting to be handed again
};

struct chunk_ledger {
    process_chunks fresh;  // the units never handed out, from fresh.next_trial on
    held_chunk* slots;
    std::int32_t capacity, used;
    std::int64_t units_counted;
};

// A book of no chunks out over fresh's units, with capacity slots at slots.
chunk_ledger start_chunk_ledger(process_chunks fresh, held_chunk* slots, std::int32_t capacity);

// Adds range (units not yet counted) as a chunk waiting to be handed; false
// where no slot is free.
bool wait_to_hand(chunk_ledger& ledger, trial_range range);

// The next chunk for holder, a process of `threads` threads: a waiting
// chunk first, a piece of it the size of a fresh chunk for holder where a
// slot is free for the piece (the units left, waiting or fresh, sizing it),
// else fresh units; at most `most` of them (0: the least, as
// take_process_chunk); count 0 where nothing can be handed now.
trial_range hand_chunk(chunk_ledger& ledger, int holder, unsigned threads, std::int32_t most);

// Counts range back in: true where it was out (held or waiting), false for a
// late copy of a chunk already counted, or a range never handed out.
bool count_chunk(chunk_ledger& ledger, trial_range range);

// The chunks holder has out wait to be handed again; how many there were.
std::int32_t release_holder(chunk_ledger& ledger, int holder);

// The units holder has out.
std::int64_t held_units(const chunk_ledger& ledger, int holder);

// Whether every unit of the run is counted.
bool ledger_complete(const chunk_ledger& ledger);

}  // namespace frequenza
