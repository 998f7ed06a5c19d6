// The tuned trial engine: the same hit count as count_hits_reference (trial.hpp)
// for every seed, N, K, Z and trial count, and the same generator state after.
//
// Why it can be faster and still exact: a trial's outcome depends only on how
// many times each value was drawn. With m = |N| (m = 2^31 for N = -2^31) the
// draws lie in 0..m-1 and the sentinel N+1 differs from all of them unless
// N = -1, so for every other N a trial is a hit exactly when some value was
// drawn exactly Z times. And every trial takes exactly K generator steps, so
// the state after T trials is the state K*T steps on, whatever was skipped.
//
// The strategies, chosen per (N, K, Z) by choose_trial_strategy:
// - known_answer: K <= 1, Z <= 0, Z > K, N = -1 (never a hit); N = 0 or |N| = 1
//   (every draw is 0), or K = 1: a hit exactly when Z = K. Nothing is drawn.
// - packed_lanes: few values and at most 12 draws, on processors with
//   AVX-512 or AVX2: the counts of 16 (8) trials in bit fields of vector lanes.
// - conflict: at most 16 draws (32 where conflict detection is fast), on
//   processors with AVX-512 conflict detection: each trial in one or two
//   vector registers, no table.
// - pairs: at most 32 draws of at most 2^16 values, on processors with AVX2:
//   a trial's draws in 16-bit vector lanes, each draw compared with them all.
// - packed: few values and at most 63 draws: all counts in bit fields of one
//   64-bit word, tested for a field equal to Z at once.
// - histogram: few values (m <= 16; fewer where its kernel has fewer lanes)
//   and 128 draws or more: blocks of draws counted in byte-wide counters of
//   vector lanes, four values a word.
// - tally: a count per value, the table small next to K (more than 255
//   draws): one increment per draw, the table scanned after the trial or
//   after a block of m draws or more.
// - certified_tally: the same table, where values at Z are common and seldom
//   drawn again: the first half counted, then a value at Z that the second
//   half never draws settles a hit; else the second half counted as in tally.
// - lane_tally: up to 255 draws, fewer than 16 values a draw (up to 2^12
//   values): the counts of eight trials side by side in the bytes of a word
//   per value, one vector pass over the table for the eight.
// - sparse_tally: a table large next to K (fewer than 16 values a draw, up to
//   2^20 values, more than 255 draws): each draw counted, then walked once
//   more to test and reset its count.
// - seen: a table large next to K (at least 16 values a draw, or 8 where
//   values at Z are common; up to 2^20): a byte per value stamped with the
//   trial that drew it last; the repeats it finds alone decide the trial.
// - hash_set: more values than a table may hold (or than seen's table
//   keeps in cache), fewer than 2^13 draws (2^11): a hash set of the values
//   drawn, stamped per trial like seen's table; the repeats it finds alone
//   decide the trial.
// - radix: more values than a table may hold, 2^13 to 2^18 draws, or more
//   than 2^18 values with many repeats (z >= 3): the draws split by their
//   high bits as they are made, each part's values counted through a table
//   of 16-bit slots in the first-level cache.
// - bucket: more values than a table may hold, longer draws, or where its
//   part 0 alone likely decides: a state byte per bucket of values (split
//   into parts that fit the cache for long draws, part 0 first where it
//   alone likely decides) singles out the values drawn once; only the
//   others are sorted.
// Long trials end early: a hit is certain once more values stand at Z than
// draws remain, a miss once no value can still end at Z; the rest of the trial
// is then skipped by a generator jump (checked after blocks of draws).
// Where values at Z are common, certified_tally, seen and hash_set try a
// trial at its middle: a value at Z there that a vector search of the second
// half does not find makes the trial a hit.
// Draws come from draw_stream.hpp: many at a time, remainders by multiplication.
// Each strategy has its file in src/strategies; trial_strategies.hpp lists them.
#pragma once

#include <cstdint>

#include "limits/machine_limits.hpp"
#include "strategies/trial_strategy.hpp"

namespace frequenza {

// The strategy count_hits uses for these parameters: the fastest that fits.
trial_strategy choose_trial_strategy(std::int32_t n, std::int32_t k, std::int32_t z);

// The strategies a race on this processor tries for these parameters
// (strategy_race.hpp), into candidates[0..count), count returned (1 to
// race_max_candidates): the rules' pick first, then up to two of the
// strategies its rule was measured against that fit here.
int race_candidates(std::int32_t n, std::int32_t k, std::int32_t z, trial_strategy* candidates);

// Whether a trial's outcome needs no draw (known_answer): every draw is 0
// (N = 0 or |N| = 1) or there is one draw (K = 1), or no trial can hit
// (K <= 0, Z <= 0, Z > K, N = -1).
bool trial_outcome_known(std::int32_t n, std::int32_t k, std::int32_t z);

// Such a trial's outcome: a hit when a trial can hit at all and z = k (all
// draws equal, or one draw).
bool known_trial_hits(std::int32_t n, std::int32_t k, std::int32_t z);

// Whether few long trials of these parameters may be cut into histogram's
// pieces, the one strategy whose counts add up across threads and
// processes: histogram fits and counts a draw about as fast as the strategy
// chosen (it is the one chosen, or its kernel is vectorised: a seventh
// slower at most, measured), so that threads idle for want of trials cost more.
bool histogram_pieces_pay(std::int32_t n, std::int32_t k, std::int32_t z);

// Whether strategy gives the right answer for these parameters on this
// processor: known_answer only where the answer is known, the others only
// where it is not and their limits on N and K hold.
bool trial_strategy_fits(trial_strategy strategy, std::int32_t n, std::int32_t k, std::int32_t z);

// Memory without a bound: count_hits's default room.
constexpr std::uint64_t unbounded_memory = UINT64_MAX;

// The hit count of trial_count trials, equal to count_hits_reference's, and
// random_state advanced as that would; may use draw_buffer[0..k-1] (k+1 slots,
// slot k untouched) as working memory; 0 when trial_count <= 0. Runs on up to
// `processors` threads (at least 1), as plan_count_hits says: as many as the
// run is long enough for and memory_room (bytes the engine may take besides
// the draw buffer) leaves room for; in the draw buffer alone where the room
// does not hold one thread's tables (engine_threads.cpp). Where the run is
// long enough, its first trials race the candidates the rules name, timed
// by clock (strategy_race.hpp; read by the calling thread alone), and the
// rest go to the winner; with no clock, the rules' pick counts them all.
std::int32_t count_hits(std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                        std::int32_t trial_count, std::int32_t* draw_buffer, unsigned processors,
                        std::uint64_t memory_room = unbounded_memory, nanosecond_clock clock = {});

// How count_hits runs: on the calling thread alone, in the draw buffer
// alone, in chunks of whole trials on `threads` threads (the least chunk
// `least_chunk` trials), or with each trial cut into `threads` pieces.
enum class run_layout { one_thread, in_buffer, chunks, pieces };
struct run_plan {
    run_layout layout;
    unsigned threads;
    std::int32_t least_chunk;
};

// count_hits's plan for these parameters with strategy =
// choose_trial_strategy(n, k, z).
run_plan plan_count_hits(trial_strategy strategy, std::int32_t k, std::int32_t trial_count, unsigned processors,
                         std::uint64_t memory_room);

// The bytes one thread of `strategy` may take for trials of k draws besides
// a draw buffer: its stream and tables, and scratch that grows with k.
std::uint64_t strategy_memory(trial_strategy strategy, std::int32_t k);

// count_hits_with on up to `threads` threads, the calling one among them,
// taking trials in chunks in turn: each the trials left over twice the
// threads, at least least_chunk (>= 1), so that no more threads start than
// there are least chunks. Fewer threads run where a thread or its draw
// buffer cannot be had; the result never changes.
std::int32_t count_hits_spread(trial_strategy strategy, std::uint64_t& random_state, std::int32_t n, std::int32_t k,
                               std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer, unsigned threads,
                               std::int32_t least_chunk);

// count_hits for few long trials of histogram (trial_strategy_fits(
// trial_strategy::histogram, n, k, z)) on up to `threads` threads: each
// trial cut into min(threads, 64) pieces of draws counted apart and added
// up. Where the pieces' memory cannot be had, count_hits_with instead.
std::int32_t count_hits_in_pieces(std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                                  std::int32_t trial_count, std::int32_t* draw_buffer, unsigned threads);

// One piece of a trial of histogram cut into pieces: how many of its draws
// are each value, or that they alone make the trial a miss. Words alike, so
// that pieces travel as they are between processes.
struct piece_count {
    std::uint64_t counts[16];
    std::uint64_t counted;  // 0: not counted, its stream could not be had
    std::uint64_t miss;     // 1: the piece alone shows the trial a miss
};

// Counts pieces first_piece .. first_piece + count - 1 of the trials of k
// draws from start, each cut into `pieces` pieces of draws (piece p of trial
// t is number t * pieces + p), into results[0..count), on up to `threads`
// threads; precondition: trial_strategy_fits(trial_strategy::histogram, n, k, z).
void count_trial_pieces(std::uint64_t start, std::int32_t n, std::int32_t k, std::int32_t z, std::int32_t pieces,
                        std::int32_t first_piece, std::int32_t count, piece_count* results, unsigned threads);

// The hits of trial_count trials from the counts of their pieces
// (trial_count * pieces of them, in order); -1 where one was not counted.
std::int32_t hits_of_pieces(std::int32_t n, std::int32_t z, std::int32_t trial_count, std::int32_t pieces,
                            const piece_count* results);

// count_hits with the given strategy on the calling thread; precondition:
// trial_strategy_fits(strategy, n, k, z). Where the strategy cannot run (its
// tables or stream cannot be allocated), the trials run in draw_buffer
// alone instead (slower, the same result): no allocation failure escapes.
std::int32_t count_hits_with(trial_strategy strategy, std::uint64_t& random_state, std::int32_t n, std::int32_t k,
                             std::int32_t z, std::int32_t trial_count, std::int32_t* draw_buffer);

// count_hits_reference's result and final state, in draw_buffer alone
// (k+1 slots, slot k holding nothing it needs): nothing is allocated.
std::int32_t count_hits_in_buffer(std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                                  std::int32_t trial_count, std::int32_t* draw_buffer);

// The generator state after trial_count trials of k draws of N values from
// `state`: K * trial_count steps on, none when N = 0, K <= 0 or trial_count <= 0.
std::uint64_t state_after_trials(std::uint64_t state, std::int32_t n, std::int32_t k, std::int32_t trial_count);

}  // namespace frequenza
