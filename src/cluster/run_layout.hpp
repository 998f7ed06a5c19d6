// What a run spread over the processes of an MPI job hands out, shared by
// the messages, the first process's hand-out, the other processes' side and
// the journal: the run's parameters, and its units. A unit is a trial, or,
// for few long histogram trials, a piece of a trial's draws: where whole
// trials would leave threads idle (3 trials on 2 processes take as long as
// 4), each trial is cut into pieces of at least 2^22 draws, counted apart,
// and a trial's pieces summed decide it (engine.hpp). At most 4096 pieces a
// trial and 2^24 a run, so that a chunk's counts stay one message within an
// int of words, and the journal's layout within what it accepts.
#pragma once

#include <cstdint>

#include "engine/engine.hpp"

namespace frequenza {

struct run_parameters {
    std::uint64_t start;  // the generator's state before the run's first trial
    std::int32_t n, k, z, trial_count;
    std::int32_t pieces;  // of a trial; 0: whole trials are handed out
};

constexpr std::int32_t most_trial_pieces = 4096;
constexpr std::int32_t most_run_pieces = std::int32_t{1} << 24;

// The 64-bit words of one piece's counts in a message.
constexpr int piece_count_words = sizeof(piece_count) / sizeof(std::uint64_t);

// The units run hands out: its trials, or their pieces.
std::int32_t units_of(const run_parameters& run);

// The draws of one unit of run, at least 1.
std::int32_t unit_draws(const run_parameters& run);

// How many pieces each trial of run is cut into across a job of
// all_threads threads: 0 where whole trials keep every thread busy.
std::int32_t pieces_for(const run_parameters& run, std::uint64_t all_threads);

}  // namespace frequenza
