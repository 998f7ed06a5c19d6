// The question the exact calculation answers, in the engine's terms: K draws
// with replacement from m = |N| values (2^31 for N = -2^31), and the two
// events "some value drawn exactly Z times" (the one frequenza counts) and
// "some value drawn at least Z times" (the classic birthday question).
//
// The answers frequenza's engine knows without drawing are known here too,
// from the engine itself (trial_outcome_known, known_trial_hits): K <= 1,
// Z <= 0, Z > K and N = -1 never give an exact-Z hit (N = -1's draws are
// never closed by a different value), and where every draw is the same value
// (N = 0, |N| = 1) or K = 1, the hit is certain exactly when Z = K. "At least Z" counts the draws
// themselves: a value must be drawn (so K <= 0 never, Z <= 1 always when
// something is drawn), N = -1 draws one value like N = 1, and more draws than
// m*(Z-1) put Z on some value for certain.
#pragma once

#include <cstdint>

namespace frequenza {

enum class certainty { computed, never, always };

struct occupancy_question {
    std::uint64_t values = 0;  // m, from 1 to 2^31
    std::uint64_t draws = 0;   // K, when neither event is certain
    std::uint64_t run = 0;     // Z, when neither event is certain
    certainty exactly = certainty::never;   // "exactly Z": known, or computed
    certainty at_least = certainty::never;  // "at least Z": known, or computed
};

// The question that frequenza's inputs n, k, z ask.
occupancy_question occupancy_question_for(std::int32_t n, std::int32_t k, std::int32_t z);

}  // namespace frequenza
