// How the first process of a cluster run hands out trials to the processes
// (itself among them), one chunk at a time as each asks: trial t starts K t
// generator steps after the run's first state, so any process can run any
// range of trials and the hits add up to one thread's.
//
// A chunk is a process's share of the trials left over twice the run's
// processors (its threads over all threads), so a process with more
// threads, or one that is faster or less busy and so asks more often, takes
// more; chunks shrink as the run nears its end, and the last ones are short
// enough for the processes to finish together. A chunk is never less than
// 2^24 draws a thread of the process that takes it (a few milliseconds of
// work, against the fraction of a millisecond a hand-out takes), so that
// the hand-outs stay few; never more than the trials left, nor than the
// caller's most (a few seconds of the process's measured work: a chunk
// lost with a silent process is soon handed again, and a long one would
// take its whole time to count again). Every
// process tells its threads before the first chunk goes: a first chunk
// sized on a guess of the others' threads can be larger than a process's
// whole share.
#pragma once

#include <cstdint>

namespace frequenza {

struct trial_range {
    std::int32_t first, count;  // count 0: none left
};

struct process_chunks {
    std::int32_t k;
    std::int32_t trial_count;
    std::int32_t next_trial;
    std::uint64_t all_threads;  // of every process of the run
};

// The hand-out of trial_count (>= 0) trials of k (>= 1) draws over
// processes that have all_threads (>= 1) threads in all.
process_chunks start_process_chunks(std::int32_t k, std::int32_t trial_count, std::uint64_t all_threads);

// The size of a chunk for a process of `threads` threads (>= 1) where
// `left` units are still to be handed, by the rules above (most as below);
// 0 where none is left.
std::int32_t process_chunk_size(const process_chunks& chunks, std::int64_t left, unsigned threads, std::int32_t most);

// The next chunk for a process of `threads` threads (>= 1), of at most
// `most` trials (>= 1; the least above gives way to it), or of the least
// where most is 0 (the process's speed is not known yet); count 0 when no
// trial is left.
trial_range take_process_chunk(process_chunks& chunks, unsigned threads, std::int32_t most);

}  // namespace frequenza
