// The reference trial loop and the tuned engine side by side, on the same
// cases from the same seed, in one run, beside the floor: the draw kernels
// filling a buffer and nothing else, the least any strategy can cost a draw.
// The tuned engine runs once under each instruction set this processor has
// (AVX-512, AVX2, the portable build), as it would on a processor with no
// wider one, each beside the floor of that build's kernels. Before any
// timing, every engine is run on every case and must give the reference's
// hit count and final generator state.
//
// After the usual report, a summary gives per instruction set and case the
// nanoseconds per draw of both engines (the least of the repetitions when
// they are asked for), the strategy the engine chooses there, the tuned
// engine's multiple of that floor and its speed-up over the reference; and
// for the cases whose strategy changed with radix, the one chosen before
// beside the one chosen now, in the same run:
//
//   ./build/bench/engine_bench --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// A second table, scaling, times whole runs sized as a user waits for them
// (a tenth of a second or more on one thread) on one thread and on every
// processor the process may use (taskset shows there), in wall-clock time,
// with the program's clock, so that the runs long enough race their
// candidates as the program's do, after checking that both give the same
// hits; it gives the speed-up of all threads over one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "main/platform.hpp"
#include "timing.hpp"

namespace {

using namespace frequenza_bench;

const bench_case cases[] = {
    {"birthday", 365, 23, 2, 10'000},
    {"dice", 6, 6, 2, 10'000},
    {"wide", 1000, 1000, 3, 200},
    {"histogram_16", 16, 1000, 60, 200},
    {"long_draw", 3, 1'000'000, 333'333, 1},
    {"sparse", 100'000, 1000, 2, 200},
    {"huge_n", 1'000'000'000, 10'000, 2, 20},
    {"n_min", INT32_MIN, 1000, 2, 200},
    {"huge_n_huge_k", 1'000'000'000, 5'000'000, 2, 1},
    {"settled_early", 2, 1'000'000, 2, 1},
    {"birthday_100_3", 365, 100, 3, 2'000},
    {"million_million", 1'000'000, 1'000'000, 2, 1},
    {"n_max_100000_3", INT32_MAX, 100'000, 3, 2},
    {"past_radix", 1'000'000'000, (1 << 22) + 1, 2, 1},
    {"lanes_widest", 8, 12, 3, 10'000},
    {"seen_edge", 100'000, 6'250, 2, 30},
    {"hash_set_edge", INT32_MAX, 1 << 15, 2, 6},
    {"hash_bound_32", INT32_MAX, 54'562, 2, 4},
    {"k_1", 6, 1, 1, 100'000},
    {"n_1", 1, 100, 100, 1'000},
};

// Whole runs, for the scaling table: the default birthday run, the cases
// above with as many trials as make them last, and fewer trials than twice
// the threads (each cut into pieces).
const bench_case scaling_cases[] = {
    {"birthday", 365, 23, 2, 10'000'000},
    {"dice", 6, 6, 2, 100'000'000},
    {"wide", 1000, 1000, 3, 300'000},
    {"histogram_16", 16, 1000, 60, 300'000},
    {"long_draw", 3, 1'000'000, 333'333, 600},
    {"sparse", 100'000, 1000, 2, 200'000},
    {"huge_n", 1'000'000'000, 10'000, 2, 10'000},
    {"n_min", INT32_MIN, 1000, 2, 100'000},
    {"huge_n_huge_k", 1'000'000'000, 5'000'000, 2, 80},
    {"million_million", 1'000'000, 1'000'000, 2, 200},
    {"few_long_trials", 3, 100'000'000, 33'333'333, 3},
};

// Cases timed also with the strategy the engine chose for them before
// radix, in the same run: what the change gained or lost.
struct compared_case {
    const char* name;  // of a case above
    trial_strategy before;
};

const compared_case compared_cases[] = {
    {"hash_bound_32", trial_strategy::bucket},   {"n_max_100000_3", trial_strategy::bucket},
    {"hash_set_edge", trial_strategy::hash_set}, {"huge_n", trial_strategy::hash_set},
    {"n_min", trial_strategy::hash_set},
};

const bench_case& case_named(const char* name) {
    for (const bench_case& c : cases) {
        if (std::string(c.name) == name) return c;
    }
    std::abort();  // a compared case names a case of the table
}

// What the program may use of this machine: its processors and its clock.
const machine_limits& program_limits() {
    static const machine_limits limits = process_limits();
    return limits;
}

unsigned all_processors() { return program_limits().processors; }

// The tuned engine on one thread.
std::int32_t count_hits_one_thread(std::uint64_t& state, std::int32_t n, std::int32_t k, std::int32_t z,
                                   std::int32_t trial_count, std::int32_t* buffer) {
    return count_hits(state, n, k, z, trial_count, buffer, 1);
}

void run_case(benchmark::State& state, engine_fn engine, const bench_case& c, instruction_set isa) {
    const instruction_set_ceiling ceiling(isa);  // the choice under isa, for the label
    time_engine(state, engine, c, isa, trial_strategy_name(choose_trial_strategy(c.n, c.k, c.z)));
}

// The floor: one build's kernels filling a buffer of draws, and nothing else.
void run_floor(benchmark::State& state, instruction_set isa) {
    constexpr std::size_t block = 4096;
    alignas(64) static std::uint32_t values[block];
    const remainder_by_multiply remainder = make_remainder_by_multiply(365);
    const draw_kernels& kernels = draw_kernels_for(isa);
    std::uint64_t random_state = 1;
    for (auto _ : state) {
        random_state = kernels.fill_draws(random_state, remainder, values, block);
        benchmark::DoNotOptimize(values);
    }
    count_draws(state, static_cast<double>(state.iterations()) * block);
    state.SetLabel(kernels.name);
}

// One whole run on `processors` threads, timed by the wall clock.
void run_scaling(benchmark::State& state, const bench_case& c, unsigned processors) {
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(c.k) + 1);
    buffer.back() = sentinel_for(c.n);
    std::int32_t seed = 1;
    for (auto _ : state) {
        std::uint64_t random_state = 0;
        seed_random(random_state, seed++);
        benchmark::DoNotOptimize(count_hits(random_state, c.n, c.k, c.z, c.trials, buffer.data(), processors,
                                            unbounded_memory, program_limits().clock));
    }
    state.SetLabel(trial_strategy_name(choose_trial_strategy(c.n, c.k, c.z)));
}

bool threads_agree() {
    bool agree = true;
    for (const bench_case& c : scaling_cases) {
        std::vector<std::int32_t> buffer(static_cast<std::size_t>(c.k) + 1);
        std::uint64_t one_state = 0, all_state = 0;
        seed_random(one_state, 1);
        seed_random(all_state, 1);
        const std::int32_t one = count_hits(one_state, c.n, c.k, c.z, c.trials, buffer.data(), 1);
        const std::int32_t all = count_hits(all_state, c.n, c.k, c.z, c.trials, buffer.data(), all_processors(),
                                            unbounded_memory, program_limits().clock);
        if (one != all || one_state != all_state) {
            std::fprintf(stderr, "%s: one thread %d hits, all %d hits\n", c.name, one, all);
            agree = false;
        }
    }
    return agree;
}

bool engines_agree() {
    bool agree = true;
    for (const bench_case& c : cases) {
        std::vector<std::int32_t> buffer(static_cast<std::size_t>(c.k) + 1);
        buffer.back() = sentinel_for(c.n);
        const run_outcome reference = run_engine(count_hits_reference, c, buffer, 1);
        for (instruction_set isa : runnable_instruction_sets()) {
            const instruction_set_ceiling ceiling(isa);
            const run_outcome tuned = run_engine(count_hits_one_thread, c, buffer, 1);
            if (reference.hits != tuned.hits || reference.state != tuned.state) {
                std::fprintf(stderr, "%s: reference %d hits, tuned (%s) %d hits\n", c.name, reference.hits,
                             instruction_set_name(isa), tuned.hits);
                agree = false;
            }
        }
    }
    return agree;
}

// The console report, then the summary table of seconds per draw.
class summary_reporter : public least_reporter {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (instruction_set isa : runnable_instruction_sets()) {
            const instruction_set_ceiling ceiling(isa);
            const std::string suffix = std::string("/") + instruction_set_name(isa);
            const double floor = seconds_per_draw_["floor" + suffix];
            if (floor == 0) continue;  // filtered out
            std::printf("\n%s: floor %.3f ns per draw\n\n", instruction_set_name(isa), floor * 1e9);
            std::printf("%-16s %-15s %14s %14s %10s %10s\n", "case", "strategy", "reference ns", "tuned ns", "x floor",
                        "faster");
            for (const bench_case& c : cases) {
                const double reference = seconds_per_draw_[std::string(c.name) + "/reference"];
                const double tuned = seconds_per_draw_[std::string(c.name) + "/tuned" + suffix];
                if (tuned == 0) continue;  // filtered out
                std::printf("%-16s %-15s %14.3f %14.3f %10.2f %10.1f\n", c.name,
                            trial_strategy_name(choose_trial_strategy(c.n, c.k, c.z)), reference * 1e9, tuned * 1e9,
                            tuned / floor, reference == 0 ? 0.0 : reference / tuned);
            }
        }
        for (instruction_set isa : runnable_instruction_sets()) {
            const std::string suffix = std::string("/") + instruction_set_name(isa);
            const double floor = seconds_per_draw_["floor" + suffix];
            if (floor == 0) continue;
            std::printf("\n%s: beside the strategy chosen before\n\n", instruction_set_name(isa));
            std::printf("%-16s %-15s %14s %-15s %14s %10s\n", "case", "before", "before ns", "now", "now ns", "faster");
            for (const compared_case& compared : compared_cases) {
                const bench_case& c = case_named(compared.name);
                const double before = seconds_per_draw_[std::string(c.name) + "/before" + suffix];
                const double now = seconds_per_draw_[std::string(c.name) + "/tuned" + suffix];
                if (before == 0 || now == 0) continue;  // filtered out
                std::printf("%-16s %-15s %14.3f %-15s %14.3f %10.2f\n", c.name, trial_strategy_name(compared.before),
                            before * 1e9, trial_strategy_name(choose_trial_strategy(c.n, c.k, c.z)), now * 1e9,
                            before / now);
            }
        }
        std::printf("\nscaling: whole runs, wall clock, one thread and %u\n\n", all_processors());
        std::printf("%-16s %-15s %12s %12s %12s %10s\n", "case", "strategy", "trials", "1 thread s", "all s",
                    "speed-up");
        for (const bench_case& c : scaling_cases) {
            const double one = seconds_per_run_["scaling/" + std::string(c.name) + "/threads:1"];
            const double all = seconds_per_run_["scaling/" + std::string(c.name) + "/threads:all"];
            if (one == 0 || all == 0) continue;  // filtered out
            std::printf("%-16s %-15s %12d %12.3f %12.3f %10.2f\n", c.name,
                        trial_strategy_name(choose_trial_strategy(c.n, c.k, c.z)), c.trials, one, all, one / all);
        }
    }

  private:
    void keep(const Run& run) override {
        least_reporter::keep(run);
        if (run.run_name.function_name.rfind("scaling/", 0) == 0) {
            seconds_per_run_[run.run_name.function_name] = run.GetAdjustedRealTime() * 1e-3;  // from ms
        }
    }

    std::map<std::string, double> seconds_per_run_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!engines_agree() || !threads_agree()) return 1;
    for (instruction_set isa : runnable_instruction_sets()) {
        benchmark::RegisterBenchmark((std::string("floor/") + instruction_set_name(isa)).c_str(), run_floor, isa)
            ->Unit(benchmark::kMicrosecond)
            ->ComputeStatistics("least", least);
    }
    for (const bench_case& c : cases) {
        benchmark::RegisterBenchmark((std::string(c.name) + "/reference").c_str(), run_case, count_hits_reference, c,
                                     instruction_set::avx512)
            ->Unit(benchmark::kMicrosecond)
            ->ComputeStatistics("least", least);
        for (instruction_set isa : runnable_instruction_sets()) {
            benchmark::RegisterBenchmark((std::string(c.name) + "/tuned/" + instruction_set_name(isa)).c_str(),
                                         run_case, count_hits_one_thread, c, isa)
                ->Unit(benchmark::kMicrosecond)
                ->ComputeStatistics("least", least);
        }
    }
    for (const compared_case& compared : compared_cases) {
        const bench_case& c = case_named(compared.name);
        for (instruction_set isa : runnable_instruction_sets()) {
            benchmark::RegisterBenchmark((std::string(c.name) + "/before/" + instruction_set_name(isa)).c_str(),
                                         time_strategy, compared.before, c, isa)
                ->Unit(benchmark::kMicrosecond)
                ->ComputeStatistics("least", least);
        }
    }
    for (const bench_case& c : scaling_cases) {
        for (const auto& [label, processors] : {std::pair<const char*, unsigned>{"1", 1}, {"all", all_processors()}}) {
            benchmark::RegisterBenchmark(("scaling/" + std::string(c.name) + "/threads:" + label).c_str(), run_scaling,
                                         c, processors)
                ->Unit(benchmark::kMillisecond)
                ->ComputeStatistics("least", least)
                ->UseRealTime()
                ->MinTime(0.3);
        }
    }
    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
