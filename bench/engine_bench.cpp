// The reference trial loop and the tuned engine side by side, on the same
// cases from the same seed, in one run. Before any timing, both are run on
// every case and must give the same hit count and final generator state.
//
//   ./build/bench/engine_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "trial/draw_kernels.hpp"
#include "trial/engine.hpp"
#include "trial/random.hpp"
#include "trial/trial.hpp"

namespace {

using namespace frequenza;

struct bench_case {
    const char* name;
    std::int32_t n, k, z;
    std::int32_t trials;  // per timed iteration
};

const bench_case cases[] = {
    {"birthday", 365, 23, 2, 10'000},
    {"dice", 6, 6, 2, 10'000},
    {"wide", 1000, 1000, 3, 200},
    {"huge_n", 1'000'000'000, 10'000, 2, 20},
    {"long_draw", 3, 1'000'000, 333'333, 1},
    {"settled_early", 2, 1'000'000, 2, 1},
    {"k_1", 6, 1, 1, 100'000},
    {"n_1", 1, 100, 100, 1'000},
    {"n_min", INT32_MIN, 1000, 2, 200},
    {"sparse_tally", 100'000, 1000, 2, 200},
    {"histogram_16", 16, 1000, 60, 200},
};

using engine_fn = std::int32_t (*)(std::uint64_t&, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                   std::int32_t*);

struct run_outcome {
    std::int32_t hits;
    std::uint64_t state;
};

run_outcome run_engine(engine_fn engine, const bench_case& c, std::vector<std::int32_t>& buffer, std::int32_t seed) {
    std::uint64_t state = 0;
    seed_random(state, seed);
    const std::int32_t hits = engine(state, c.n, c.k, c.z, c.trials, buffer.data());
    return {hits, state};
}

void run_case(benchmark::State& state, engine_fn engine, const bench_case& c) {
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(c.k) + 1);
    buffer.back() = sentinel_for(c.n);
    std::int32_t seed = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run_engine(engine, c, buffer, seed++));
    }
    const double trials = static_cast<double>(state.iterations()) * c.trials;
    state.counters["trial"] = benchmark::Counter(trials, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["draw"] =
        benchmark::Counter(trials * c.k, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(trial_strategy_name(choose_trial_strategy(c.n, c.k, c.z)));
}

bool engines_agree() {
    bool agree = true;
    for (const bench_case& c : cases) {
        std::vector<std::int32_t> buffer(static_cast<std::size_t>(c.k) + 1);
        buffer.back() = sentinel_for(c.n);
        const run_outcome reference = run_engine(count_hits_reference, c, buffer, 1);
        const run_outcome tuned = run_engine(count_hits, c, buffer, 1);
        if (reference.hits != tuned.hits || reference.state != tuned.state) {
            std::fprintf(stderr, "%s: reference %d hits, tuned %d hits\n", c.name, reference.hits, tuned.hits);
            agree = false;
        }
    }
    return agree;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!engines_agree()) return 1;
    std::printf("draw kernels: %s\n", best_draw_kernels().name);
    for (const bench_case& c : cases) {
        benchmark::RegisterBenchmark((std::string(c.name) + "/reference").c_str(), run_case, count_hits_reference, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string(c.name) + "/tuned").c_str(), run_case, count_hits, c)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
