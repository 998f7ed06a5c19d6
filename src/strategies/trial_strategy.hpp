// The engine's ways of running trials, by name. Each has its file in this
// folder (trial_strategies.hpp declares them); the engine (src/engine)
// chooses one per case and runs it.
#pragma once

namespace frequenza {

enum class trial_strategy {
    known_answer,
    packed_lanes,
    conflict,
    pairs,
    direct_pairs,
    packed,
    histogram,
    tally,
    certified_tally,
    sparse_tally,
    lane_tally,
    seen,
    hash_set,
    radix,
    bucket
};

// Every strategy, for tests and benchmarks that try each.
constexpr trial_strategy every_trial_strategy[] = {
    trial_strategy::known_answer,    trial_strategy::packed_lanes, trial_strategy::conflict,   trial_strategy::pairs,
    trial_strategy::direct_pairs,    trial_strategy::packed,       trial_strategy::histogram,  trial_strategy::tally,
    trial_strategy::certified_tally, trial_strategy::sparse_tally, trial_strategy::lane_tally, trial_strategy::seen,
    trial_strategy::hash_set,        trial_strategy::radix,        trial_strategy::bucket,
};

// A short lower-case name of strategy, for benchmark labels.
inline const char* trial_strategy_name(trial_strategy strategy) {
    switch (strategy) {
        case trial_strategy::known_answer: return "known";
        case trial_strategy::packed: return "packed";
        case trial_strategy::packed_lanes: return "packed_lanes";
        case trial_strategy::histogram: return "histogram";
        case trial_strategy::tally: return "tally";
        case trial_strategy::certified_tally: return "certified_tally";
        case trial_strategy::sparse_tally: return "sparse_tally";
        case trial_strategy::lane_tally: return "lane_tally";
        case trial_strategy::conflict: return "conflict";
        case trial_strategy::pairs: return "pairs";
        case trial_strategy::direct_pairs: return "direct_pairs";
        case trial_strategy::seen: return "seen";
        case trial_strategy::hash_set: return "hash_set";
        case trial_strategy::radix: return "radix";
        case trial_strategy::bucket: return "bucket";
    }
    return "?";
}

}  // namespace frequenza
