// One trial of the estimator, as the program defines it: draw K values from
// {0..|N|-1} into the caller's buffer, sort them in place, and look for a run
// of exactly Z equal values. These functions are the definition of a trial's
// outcome; the tuned engine (engine.hpp) is checked against them.
//
// The buffer holds K+1 slots. Slots 0..K-1 hold the draw; slot K holds the
// sentinel N+1, stored once by the caller, which closes the last run. Nothing
// here writes slot K, and nothing reads or writes beyond it.
//
// The sort is a recursive partition around the middle slot whose every step is
// fixed (partition_range), so that its intermediate states are reproducible.
// sort_range recurses into the smaller side and loops on the larger, so its
// stack depth stays below log2(K) whatever the values. Slot indexes are
// std::ptrdiff_t, wide enough for any K the dialogue can allocate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace frequenza {

// Slot k of a draw of k values receives N+1, formed with 32-bit wrap-around.
std::int32_t sentinel_for(std::int32_t n);

// buffer[0..k-1] = next_random31() % n, one generator step per slot in slot
// order; for n == 0 every slot is 0 and the generator does not step; k <= 0 writes nothing.
void draw_values(std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t* buffer);

// One partition of buffer[lo..hi] (hi - lo >= 1) around the value of the middle
// slot (lo + hi) / 2; returns the pivot's final slot p, with buffer[lo..p-1] <= v
// <= buffer[p+1..hi]. Precondition: 0 <= lo < hi.
std::ptrdiff_t partition_range(std::ptrdiff_t lo, std::ptrdiff_t hi, std::int32_t* buffer);

// Sorts buffer[lo..hi] (both included) ascending in place; no-op when hi - lo <= 0.
void sort_range(std::ptrdiff_t lo, std::ptrdiff_t hi, std::int32_t* buffer);

// True when some run of equal neighbours in buffer[0..k-1] has length exactly z
// and is followed by a different value (buffer[k], the sentinel, follows slot
// k-1); reads buffer[0..k] at most; false for k <= 0.
bool has_run_of(std::int32_t z, std::int32_t k, const std::int32_t* buffer);

// Runs trial_count reference trials (draw, sort, run test) on buffer, whose
// slot k must hold sentinel_for(n); returns how many were hits; 0 when trial_count <= 0.
std::int32_t count_hits_reference(std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                                  std::int32_t trial_count, std::int32_t* buffer);

}  // namespace frequenza
