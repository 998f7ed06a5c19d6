// Whether the chooser picks the fastest strategy. On a grid of cases at
// every strategy's edges (K around each limit, |N| around 16, 2^16 and 2^20,
// Z from 2 to large, the long-trial and hash-collision families), every
// strategy that fits runs on one thread under each instruction set this
// processor has, as on a processor with no wider one. Before any timing,
// each of them must give the hits and final generator state of the trials
// in the draw buffer alone.
//
// Before the timings, each cell's candidates (race_candidates) race as a
// long run would race them (strategy_race.hpp), five times, on the steady
// clock. After the usual report, a table per instruction set gives each
// case's pick by the rules and the races' picks beside the fastest strategy
// there, in nanoseconds per draw (the least of the repetitions), and the
// slowest of the races' picks over the fastest; cells past 1.10 are
// marked. Pinned to one processor:
//
//   taskset -c 1 ./build/bench/chooser_audit --benchmark_repetitions=3
//     --benchmark_min_time=0.05 --benchmark_enable_random_interleaving=true
//     --benchmark_report_aggregates_only=true
//
// (--benchmark_filter=/portable/ and the like time one instruction set.)
// Cases given as arguments, N,K,Z each (2147483647,54562,2), replace the grid.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/strategy_race.hpp"
#include "timing.hpp"

namespace {

using namespace frequenza_bench;

struct grid_case {
    std::int32_t n, k, z;
};

// N, K, Z at the chooser's edges, by family.
// clang-format off
const grid_case grid[] = {
    // Few values: packed_lanes, conflict, pairs, packed, histogram, the tallies.
    {6, 6, 2}, {8, 12, 3}, {9, 12, 3}, {8, 13, 3}, {16, 16, 2}, {16, 32, 3}, {16, 33, 3},
    {4, 63, 16}, {16, 63, 4}, {16, 64, 4}, {16, 127, 8}, {16, 128, 8}, {10, 200, 20}, {6, 1000, 167},
    {4, 1000, 250}, {5, 1000, 200}, {8, 1000, 125}, {12, 1000, 83}, {13, 1000, 77},
    {15, 1000, 60}, {16, 1000, 60}, {17, 1000, 60}, {16, 1000, 2}, {16, 10'000, 625}, {16, 100'000, 6250},
    {3, 1'000'000, 333'333}, {2, 1'000'000, 2},
    // Hundreds to thousands of values: pairs, conflict, tally, certified_tally, seen.
    {365, 23, 2}, {365, 32, 2}, {365, 33, 2}, {365, 64, 2}, {365, 100, 3}, {365, 1000, 5}, {400, 400, 2},
    {1000, 100, 2}, {1000, 1000, 2}, {1000, 1000, 3}, {1000, 10'000, 10}, {1000, 100'000, 100}, {5000, 1000, 2},
    // Around 2^16 values: pairs' limit, seen at 16 values a draw.
    {65'536, 32, 2}, {65'537, 32, 2}, {65'536, 1000, 2}, {65'536, 4096, 2}, {65'536, 4097, 2},
    {65'536, 65'536, 2}, {65'536, 65'536, 4},
    // Sparse tables.
    {100'000, 1000, 2}, {100'000, 6250, 2}, {100'000, 6251, 2}, {100'000, 20'000, 2}, {100'000, 100'000, 3},
    // Around 2^18 and 2^20 values: the tables leave the caches, then their limit.
    {1 << 20, 1000, 2}, {1 << 20, 1 << 16, 2}, {1 << 20, (1 << 16) + 1, 2}, {1 << 20, 1 << 20, 2},
    {(1 << 20) + 1, 1000, 2}, {(1 << 20) + 1, 1 << 16, 2}, {(1 << 20) + 1, 1 << 20, 2}, {1'000'000, 1'000'000, 2},
    {1'000'000, 100'000, 3}, {1 << 18, 1 << 16, 2}, {1 << 19, 1 << 16, 3}, {1 << 19, 1 << 18, 3},
    // Hash collisions: hash_set, radix, bucket.
    {INT32_MAX, 32, 2}, {INT32_MAX, 1000, 2}, {INT32_MIN, 1000, 2}, {1'000'000'000, 10'000, 2},
    {INT32_MAX, (1 << 13) - 1, 2}, {INT32_MAX, 1 << 13, 2}, {INT32_MAX, 1 << 15, 2}, {INT32_MAX, (1 << 15) + 1, 2},
    {INT32_MAX, 54'562, 2}, {INT32_MAX, 100'000, 3}, {INT32_MAX, 1 << 18, 2}, {INT32_MAX, 1 << 18, 3},
    {10'000'000, 1 << 17, 2}, {10'000'000, 1 << 18, 2}, {1 << 21, 1 << 18, 2}, {1 << 22, 1 << 18, 2},
    {INT32_MAX, 1 << 16, 1},
};
// clang-format on

// About 2^20 draws an iteration, at least one trial.
constexpr std::int32_t draws_per_iteration = 1 << 20;

std::string case_label(const grid_case& g) {
    return "(" + std::to_string(g.n) + ", " + std::to_string(g.k) + ", " + std::to_string(g.z) + ")";
}

bench_case timed_case(const grid_case& g) { return {"", g.n, g.k, g.z, std::max(1, draws_per_iteration / g.k)}; }

constexpr int races_a_cell = 5;

// A cell of the table: one case under one instruction set, its strategies.
struct cell {
    grid_case g;
    instruction_set isa;
    trial_strategy chosen;
    std::vector<trial_strategy> fitting;
    std::vector<trial_strategy> raced;  // each race's winner
};

std::uint64_t steady_nanoseconds(void*) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A long run's trials from one seed, counted as a race asks.
struct race_run {
    std::uint64_t state;
    grid_case g;
    std::vector<std::int32_t> buffer;

    static std::int32_t count(void* context, trial_strategy strategy, std::int32_t trials, bool& ran) {
        auto& run = *static_cast<race_run*>(context);
        ran = true;
        benchmark::DoNotOptimize(
            count_hits_with(strategy, run.state, run.g.n, run.g.k, run.g.z, trials, run.buffer.data()));
        return trials;
    }
};

// The winners of races_a_cell races of c's candidates, as a long run on
// one thread would race them.
std::vector<trial_strategy> race_winners(const cell& c) {
    const instruction_set_ceiling ceiling(c.isa);
    trial_strategy candidates[race_max_candidates];
    const int count = race_candidates(c.g.n, c.g.k, c.g.z, candidates);
    const race_plan plan = plan_race(candidates, count, c.g.k, INT32_MAX, {steady_nanoseconds, nullptr});
    std::vector<trial_strategy> winners;
    race_run run{0, c.g, std::vector<std::int32_t>(static_cast<std::size_t>(c.g.k) + 1)};
    seed_random(run.state, 1);
    for (int race = 0; race < races_a_cell; ++race) {
        winners.push_back(plan.count < 2 ? candidates[0]
                                         : run_race(plan, {race_run::count, &run}, {steady_nanoseconds, nullptr}));
    }
    return winners;
}

std::string benchmark_name(const cell& c, trial_strategy strategy) {
    return "audit/" + case_label(c.g) + "/" + instruction_set_name(c.isa) + "/" + trial_strategy_name(strategy);
}

// The cases named by the arguments left after Google Benchmark's own, as
// N,K,Z; the grid where there are none. False where one is not N,K,Z.
bool cases_to_audit(int argc, char** argv, std::vector<grid_case>& cases) {
    for (int i = 1; i < argc; ++i) {
        long long n = 0, k = 0, z = 0;
        char end = 0;
        if (std::sscanf(argv[i], "%lld,%lld,%lld%c", &n, &k, &z, &end) != 3 || n < INT32_MIN || n > INT32_MAX ||
            k < 1 || k > INT32_MAX || z < INT32_MIN || z > INT32_MAX) {
            std::fprintf(stderr, "%s: not a case N,K,Z\n", argv[i]);
            return false;
        }
        cases.push_back({static_cast<std::int32_t>(n), static_cast<std::int32_t>(k), static_cast<std::int32_t>(z)});
    }
    if (cases.empty()) cases.assign(std::begin(grid), std::end(grid));
    return true;
}

std::vector<cell> audit_cells(const std::vector<grid_case>& cases) {
    std::vector<cell> cells;
    for (instruction_set isa : runnable_instruction_sets()) {
        const instruction_set_ceiling ceiling(isa);
        for (const grid_case& g : cases) {
            cell c{g, isa, choose_trial_strategy(g.n, g.k, g.z), {}, {}};
            for (trial_strategy strategy : every_trial_strategy) {
                if (trial_strategy_fits(strategy, g.n, g.k, g.z)) c.fitting.push_back(strategy);
            }
            cells.push_back(c);
        }
    }
    return cells;
}

// Every strategy of every cell gives count_hits_in_buffer's hits and state.
bool strategies_agree(const std::vector<cell>& cells) {
    bool agree = true;
    for (const cell& c : cells) {
        const instruction_set_ceiling ceiling(c.isa);
        const bench_case timed = timed_case(c.g);
        std::vector<std::int32_t> buffer(static_cast<std::size_t>(c.g.k) + 1);
        buffer.back() = sentinel_for(c.g.n);
        const run_outcome plain = run_engine(count_hits_in_buffer, timed, buffer, 1);
        for (trial_strategy strategy : c.fitting) {
            const auto engine = [strategy](std::uint64_t& state, std::int32_t n, std::int32_t k, std::int32_t z,
                                           std::int32_t trials, std::int32_t* draws) {
                return count_hits_with(strategy, state, n, k, z, trials, draws);
            };
            const run_outcome tuned = run_engine(engine, timed, buffer, 1);
            if (tuned.hits != plain.hits || tuned.state != plain.state) {
                std::fprintf(stderr, "%s %s %s: %d hits, the buffer alone %d\n", case_label(c.g).c_str(),
                             instruction_set_name(c.isa), trial_strategy_name(strategy), tuned.hits, plain.hits);
                agree = false;
            }
        }
    }
    return agree;
}

// The console report, then the pick beside the fastest, cell by cell.
class audit_reporter : public least_reporter {
  public:
    explicit audit_reporter(std::vector<cell> cells) : cells_(std::move(cells)) {}

    void Finalize() override {
        ConsoleReporter::Finalize();
        int cells_over = 0, cells_timed = 0, rules_over = 0;
        const instruction_set* shown = nullptr;
        for (const cell& c : cells_) {
            const double chosen = seconds_of(c, c.chosen);
            if (chosen == 0) continue;  // filtered out
            if (shown == nullptr || c.isa != *shown) {
                std::printf("\n%s\n\n%-28s %-15s %9s %-28s %-15s %9s %7s %7s\n", instruction_set_name(c.isa),
                            "case (N, K, Z)", "rules' pick", "ns", "races' picks", "fastest", "ns", "rules", "races");
                shown = &c.isa;
            }
            trial_strategy fastest = c.chosen;
            for (trial_strategy strategy : c.fitting) {
                const double seconds = seconds_of(c, strategy);
                if (seconds != 0 && seconds < seconds_of(c, fastest)) fastest = strategy;
            }
            const double least = seconds_of(c, fastest);
            // The races' picks, each with how many races it won, and the slowest of them.
            std::string picks;
            double slowest = 0;
            for (trial_strategy strategy : every_trial_strategy) {
                const auto won = std::count(c.raced.begin(), c.raced.end(), strategy);
                if (won == 0) continue;
                picks +=
                    (picks.empty() ? "" : " ") + std::string(trial_strategy_name(strategy)) + " " + std::to_string(won);
                slowest = std::max(slowest, seconds_of(c, strategy));
            }
            const double ratio = chosen / least;
            const double raced_ratio = slowest / least;
            ++cells_timed;
            if (ratio > 1.10) ++rules_over;
            if (raced_ratio > 1.10) ++cells_over;
            std::printf("%-28s %-15s %9.3f %-28s %-15s %9.3f %7.2f %7.2f%s\n", case_label(c.g).c_str(),
                        trial_strategy_name(c.chosen), chosen * 1e9, picks.c_str(), trial_strategy_name(fastest),
                        least * 1e9, ratio, raced_ratio, raced_ratio > 1.10 ? " <" : "");
        }
        std::printf(
            "\n%d of %d cells with a race's pick more than 10%% slower than the fastest (the rules' pick: %d)\n",
            cells_over, cells_timed, rules_over);
    }

  private:
    double seconds_of(const cell& c, trial_strategy strategy) {
        const auto found = seconds_per_draw_.find(benchmark_name(c, strategy));
        return found == seconds_per_draw_.end() ? 0 : found->second;
    }

    std::vector<cell> cells_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<grid_case> cases;
    if (!cases_to_audit(argc, argv, cases)) return 2;
    std::vector<cell> cells = audit_cells(cases);
    if (!strategies_agree(cells)) return 1;
    for (cell& c : cells) c.raced = race_winners(c);
    for (const cell& c : cells) {
        for (trial_strategy strategy : c.fitting) {
            benchmark::RegisterBenchmark(benchmark_name(c, strategy).c_str(), time_strategy, strategy, timed_case(c.g),
                                         c.isa)
                ->Unit(benchmark::kMicrosecond)
                ->ComputeStatistics("least", least);
        }
    }
    audit_reporter reporter(cells);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
