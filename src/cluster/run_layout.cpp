/*
 * Decides whether trials are handed out whole or cut into pieces, and gives the number and size of
 * the units that follow from it.
 */
#include "cluster/run_layout.hpp"

#include <algorithm>

namespace frequenza {

namespace {

constexpr std::uint64_t least_piece_draws = std::uint64_t{1} << 22;

}  // namespace

std::int32_t units_of(const run_parameters& run) {
    return run.pieces == 0 ? run.trial_count : run.trial_count * run.pieces;
}

std::int32_t unit_draws(const run_parameters& run) { return run.pieces == 0 ? run.k : std::max(run.k / run.pieces, 1); }

std::int32_t pieces_for(const run_parameters& run, std::uint64_t all_threads) {
    const bool few_trials = static_cast<std::uint64_t>(run.trial_count) < 2 * all_threads;
    const std::uint64_t most = static_cast<std::uint64_t>(run.k) / least_piece_draws;
    // Above most_run_pieces / 2 trials, not even 2 pieces each would stay within the run's cap.
    if (run.trial_count <= 0 || !histogram_pieces_pay(run.n, run.k, run.z) || !few_trials || most < 2 ||
        run.trial_count > most_run_pieces / 2) {
        return 0;
    }
    // For 3 trials of 2^30 draws this is the least of 256, 4096 and 5592405: 256 pieces of 2^22
    // draws.
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>({most, static_cast<std::uint64_t>(most_trial_pieces),
                                 static_cast<std::uint64_t>(most_run_pieces / run.trial_count)}));
}

}  // namespace frequenza
