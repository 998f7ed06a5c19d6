// What the benchmarks share: a case to time, the engine timed on it under one
// instruction set, the least of the repetitions, and seconds per draw as the
// counter every report reads.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "draws/draw_kernels.hpp"
#include "engine/engine.hpp"
#include "trial/random.hpp"
#include "trial/trial.hpp"

namespace frequenza_bench {

using namespace frequenza;

struct bench_case {
    const char* name;
    std::int32_t n, k, z;
    std::int32_t trials;  // per timed iteration
};

using engine_fn = std::int32_t (*)(std::uint64_t&, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                   std::int32_t*);

struct run_outcome {
    std::int32_t hits;
    std::uint64_t state;
};

// engine on case c from the state seed gives, in buffer (c.k + 1 slots).
template <class Engine>
run_outcome run_engine(Engine engine, const bench_case& c, std::vector<std::int32_t>& buffer, std::int32_t seed) {
    std::uint64_t state = 0;
    seed_random(state, seed);
    const std::int32_t hits = engine(state, c.n, c.k, c.z, c.trials, buffer.data());
    return {hits, state};
}

// The least of a benchmark's repetitions: what a case costs when nothing
// else on the machine gets in its way, which moves far less between runs
// than the median on a shared machine.
inline double least(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// Counters per draw, as seconds per draw (the reports read "draw").
inline void count_draws(benchmark::State& state, double draws) {
    state.counters["draw"] = benchmark::Counter(draws, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The instruction sets this processor runs, plainest first.
inline std::vector<instruction_set> runnable_instruction_sets() {
    std::vector<instruction_set> sets;
    for (instruction_set isa : every_instruction_set) {
        if (uses_instruction_set(isa)) sets.push_back(isa);
    }
    return sets;
}

// The engine as on a processor whose widest instruction set is isa, while it lives.
struct instruction_set_ceiling {
    explicit instruction_set_ceiling(instruction_set isa) { assume_instruction_sets_up_to(isa); }
    ~instruction_set_ceiling() { assume_instruction_sets_up_to(instruction_set::avx512); }
    instruction_set_ceiling(const instruction_set_ceiling&) = delete;
    instruction_set_ceiling& operator=(const instruction_set_ceiling&) = delete;
};

// Times engine (called as an engine_fn) on case c under isa, a new seed an
// iteration; label: the strategy it runs.
template <class Engine>
void time_engine(benchmark::State& state, Engine engine, const bench_case& c, instruction_set isa, const char* label) {
    const instruction_set_ceiling ceiling(isa);
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(c.k) + 1);
    buffer.back() = sentinel_for(c.n);
    std::int32_t seed = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run_engine(engine, c, buffer, seed++));
    }
    const double trials = static_cast<double>(state.iterations()) * c.trials;
    state.counters["trial"] = benchmark::Counter(trials, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    count_draws(state, trials * c.k);
    state.SetLabel(label);
}

// Times the engine on one thread with `strategy` rather than its choice;
// precondition: trial_strategy_fits(strategy, c.n, c.k, c.z) under isa.
inline void time_strategy(benchmark::State& state, trial_strategy strategy, const bench_case& c, instruction_set isa) {
    const auto engine = [strategy](std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                                   std::int32_t trial_count, std::int32_t* buffer) {
        return count_hits_with(strategy, random_state, n, k, z, trial_count, buffer);
    };
    time_engine(state, engine, c, isa, trial_strategy_name(strategy));
}

// The console report, keeping each benchmark's seconds per draw (the least
// of its repetitions where they are asked for) for a summary at the end.
class least_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "least") continue;
            keep(run);
        }
    }

  protected:
    // Keeps what the summary needs of run (a run alone or the least).
    virtual void keep(const Run& run) {
        const auto draw = run.counters.find("draw");
        if (draw != run.counters.end()) seconds_per_draw_[run.run_name.function_name] = draw->second.value;
    }

    std::map<std::string, double> seconds_per_draw_;
};

}  // namespace frequenza_bench
