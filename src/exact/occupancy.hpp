// The question the exact calculation answers, in the engine's terms: K draws
// with replacement from m = |N| values (2^31 for N = -2^31, any number past
// 32 bits), and the two events "some value drawn exactly Z times" (the one
// frequenza counts) and "some value drawn at least Z times" (the classic
// birthday question).
//
// The answers frequenza's engine knows without drawing are known here too,
// by its rules (engine.hpp: trial_outcome_known, known_trial_hits), which
// the tests hold this against: K <= 0, Z <= 0, Z > K and N = -1 never give
// an exact-Z hit (N = -1's draws are never closed by a different value),
// and where every draw is the same value (N = 0, |N| = 1) or K = 1, the hit
// is certain exactly when Z = K. "At least Z" counts the draws themselves:
// a value must be drawn (so K <= 0 never, Z <= 1 always when something is
// drawn), N = -1 draws one value like N = 1, and more draws than m (Z-1)
// put Z on some value for certain.
#pragma once

#include <cstdint>

#include "exact/whole_number.hpp"

namespace frequenza {

// The least Z no method takes, for equal values or weighted ones: their
// counts (the weights' windows, the binomial tails' terms, the falling
// factorials) are machine words. A computed question of such a Z is given
// as the bounds [0, 1].
inline constexpr std::uint64_t untaken_run = std::uint64_t{1} << 32;

enum class certainty { computed, never, always };

struct occupancy_question {
    whole_number values = 1;  // m, at least 1
    whole_number draws;       // K, when positive (else 0)
    whole_number run;         // Z, when positive (else 0)
    certainty exactly = certainty::never;   // "exactly Z": known, or computed
    certainty at_least = certainty::never;  // "at least Z": known, or computed
};

// The question that the inputs n, k, z ask, each meaning what it means to
// frequenza (within 32 bits frequenza's own numbers; past them, the same
// rules).
occupancy_question occupancy_question_for(const whole_number& n, const whole_number& k, const whole_number& z);

}  // namespace frequenza
