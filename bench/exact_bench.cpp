// frequenza-esatta's calculation timed per family of cases, and each method
// beside the others that apply to the same case in the same run, after a
// check that they enclose the same value; then --minimo's least K for a
// table of questions, --attesa's expected waits, and --curva's points; then
// the same for weighted values (--pesi): the example's births by day for K
// up to 10^4, their least K and expected waits, and 10^6 values of weights
// from 1 to 10^6. The numbers are written as the command line takes them
// (2^64, 1e13). The summary at the end lists, per family, each case's
// method and time, and the slowest cases; the goals for hashes and
// identifiers past 32 bits: Z = 2 and --attesa with Z = 2 under 0.1 s at
// any size, --minimo with Z = 2 under 1 s, Z = 3 of 2^64 values under 3 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dialogue/number_argument.hpp"
#include "exact/exact_probability.hpp"
#include "exact/expected_wait.hpp"
#include "exact/least_draws.hpp"
#include "exact/weighted_probability.hpp"
#include "exact/weights_text.hpp"

namespace frequenza {
namespace {

struct exact_case {
    const char* family;
    const char *n, *k, *z;
};

// The classic questions, the hash-collision cases, many values at Z, few
// values with long draws (Z near the mean), rare hits, the largest K of 32
// bits, and hashes and identifiers past them (a 32-bit hash's, a 64-bit ID's
// and a 122-bit UUID's even chance, 2^256 and 2^1000 values, and Z = 3 to
// 10 of 2^64 around their even chances).
const exact_case cases[] = {
    {"classic", "365", "23", "2"},
    {"classic", "365", "88", "3"},
    {"classic", "6", "6", "2"},
    {"classic", "365", "1000", "8"},
    {"hash", "2147483647", "54562", "2"},
    {"hash", "2147483647", "100000", "2"},
    {"hash", "-2147483648", "100000", "3"},
    {"many at Z", "1000000", "1000000", "1"},
    {"many at Z", "1000000", "1000000", "3"},
    {"many at Z", "2147483647", "1000000", "2"},
    {"few values, long draws", "6", "1000000", "167039"},
    {"few values, long draws", "2", "1000000", "500500"},
    {"few values, long draws", "100", "1000000", "10100"},
    {"few values, long draws", "1000", "1000000", "1050"},
    {"rare hits", "6", "1000000", "170395"},
    {"rare hits", "6", "1000000", "500000"},
    {"rare hits", "1000", "20", "10"},
    {"K past 10^6", "2147483647", "100000000", "4"},
    {"K past 10^6", "3", "100000000", "33347476"},
    {"K past 10^6", "7", "2147325337", "306783379"},
    {"past 32 bits, Z = 2", "2^32", "77164", "2"},
    {"past 32 bits, Z = 2", "2^64", "5056937541", "2"},
    {"past 32 bits, Z = 2", "2^122", "2714899328707402240", "2"},
    {"past 32 bits, Z = 2", "2^256", "2^128", "2"},
    {"past 32 bits, Z = 2", "2^1000", "2^500", "2"},
    {"past 32 bits, Z = 2", "2^64", "2^40", "2"},
    {"past 32 bits, Z >= 3", "2^64", "1e13", "3"},
    {"past 32 bits, Z >= 3", "2^64", "3e13", "3"},
    {"past 32 bits, Z >= 3", "2^64", "568462269041269", "4"},
    {"past 32 bits, Z >= 3", "2^64", "958157551869965973", "10"},
    {"past 32 bits, Z >= 3", "2^128", "78382395802485682645991044", "3"},
};

// --minimo's questions: the classic ones, a hash's, rare hits with Z far
// past the mean (the union bound's estimate), answers past 10^6, two near
// the pigeonhole with few values (each evaluation some 7 and 11 s on one
// processor), and hashes and identifiers past 32 bits.
struct least_case {
    const char *n, *z, *p;
};

const least_case least_cases[] = {
    {"365", "2", "0.5"},        {"365", "15", "0.5"},        {"2147483647", "2", "1e-6"}, {"2147483647", "2", "0.5"},
    {"10000", "100", "1e-6"},   {"1000", "1000", "0.01"},    {"1000000", "5", "0.5"},     {"2147483647", "3", "0.5"},
    {"10000", "1000", "1e-6"},  {"2147483647", "100", "0.5"}, {"3", "700000000", "0.5"},  {"1000", "2000000", "0.5"},
    {"7", "306783379", "0.5"},  {"2^32", "2", "0.5"},        {"2^64", "2", "0.5"},        {"2^122", "2", "1e-9"},
    {"2^122", "2", "0.99"},     {"2^256", "2", "0.5"},       {"2^1000", "2", "0.5"},      {"2^64", "3", "0.5"},
    {"2^64", "10", "0.5"},      {"2^256", "3", "0.5"},
};

// --attesa's questions.
struct wait_case {
    const char *n, *z;
};

const wait_case wait_cases[] = {{"365", "2"},  {"2^32", "2"}, {"2^64", "2"},  {"2^122", "2"}, {"2^256", "2"},
                                {"2^1000", "2"}, {"365", "3"}, {"2^64", "3"}, {"2^64", "10"}, {"1000", "64"}};

// A number as the command line reads it.
whole_number number(const char* text) {
    whole_number value;
    read_number_argument(text, "N", value);
    return value;
}

const char* method_name(exact_method method) {
    switch (method) {
        case exact_method::known: return "known";
        case exact_method::inclusion_exclusion: return "inclusion-exclusion";
        case exact_method::contour: return "contour";
        case exact_method::product: return "product";
        case exact_method::union_bound: return "union bound";
        case exact_method::power_series: return "power series";
    }
    return "?";
}

std::string case_name(const exact_case& c) { return std::string(c.n) + "," + c.k + "," + c.z; }

// The whole calculation, both probabilities, as the program runs it.
void whole(benchmark::State& state, const exact_case c) {
    const whole_number n = number(c.n), k = number(c.k), z = number(c.z);
    for (auto _ : state) benchmark::DoNotOptimize(exact_probabilities(n, k, z));
    const exact_result result = exact_probabilities(n, k, z);
    state.SetLabel(std::string(c.family) + ": " + method_name(result.exactly.method) + " / " +
                   method_name(result.at_least.method));
}

// One method on one event at 64 bits, as the first precision tries it; the
// label gives the accuracy it reaches, the less of the hit's and the miss's.
void one_method(benchmark::State& state, const exact_case c, occupancy_event event, exact_method method) {
    const occupancy_question q = occupancy_question_for(number(c.n), number(c.k), number(c.z));
    real_ball hit, miss;
    for (auto _ : state) benchmark::DoNotOptimize(enclose_event(hit.v, miss.v, method, event, q, 64));
    const slong bits = std::min(arb_rel_accuracy_bits(hit.v), arb_rel_accuracy_bits(miss.v));
    state.SetLabel(std::to_string(bits < 0 ? 0 : bits) + " bits");
}

double least(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

const exact_method methods[] = {exact_method::inclusion_exclusion, exact_method::contour, exact_method::product,
                                exact_method::union_bound};

// --minimo N Z P as the program answers it; the label gives K and the K
// evaluated exactly on the way.
void least_k(benchmark::State& state, const least_case c) {
    decimal_probability p;
    p.read(c.p);
    least_draws_answer answer;
    const whole_number n = number(c.n), z = number(c.z);
    for (auto _ : state) answer = least_draws(n, z, p);
    state.SetLabel("K = " + answer.draws.text() + ", " +
                   std::to_string(answer.evaluations) + " evaluations");
}

// --attesa N Z as the program answers it; the label gives the wait.
void expected(benchmark::State& state, const wait_case c) {
    const whole_number n = number(c.n), z = number(c.z);
    wait_result wait;
    for (auto _ : state) wait = expected_wait(n, z);
    state.SetLabel(wait.token);
}

// --curva 365 2 1 1000: both probabilities for each K.
void curve(benchmark::State& state) {
    for (auto _ : state) {
        for (std::int32_t k = 1; k <= 1000; ++k) benchmark::DoNotOptimize(exact_probabilities(365, k, 2));
    }
}

// The weighted values: the births by day of the example, and 10^6 values
// of weights from 1 to 10^6 drawn by a fixed linear congruential generator.
const weighted_values& births() {
    static const weighted_values values = [] {
        std::ifstream in(FREQUENZA_EXAMPLES "/us_births_1994_2003_by_day.csv");
        std::stringstream text;
        text << in.rdbuf();
        const std::string bytes = text.str();
        weights_reader reader;
        reader.take(bytes.data(), bytes.size());
        weighted_values v;
        reader.finish(v);
        return v;
    }();
    return values;
}

// count values of weights from 1 to 10^6, drawn by a fixed generator.
weighted_values random_weights(std::size_t count) {
    std::vector<fmpz> weights(count);
    std::vector<const fmpz*> pointers;
    std::uint64_t state = 1;
    for (fmpz& w : weights) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        fmpz_init_set_ui(&w, (state >> 33) % 1000000 + 1);
        pointers.push_back(&w);
    }
    weighted_values v = weighted_values::from_weights(pointers, std::vector<std::uint64_t>(weights.size(), 1));
    for (fmpz& w : weights) fmpz_clear(&w);
    return v;
}

const weighted_values& million() {
    static const weighted_values values = random_weights(1000000);
    return values;
}

// 10^5 values, drawn as the million's are.
const weighted_values& hundred_thousand() {
    static const weighted_values values = random_weights(100000);
    return values;
}

struct weighted_case {
    const char* family;
    const weighted_values& (*values)();
    std::int64_t k, z;
};

// The births for K up to 10^4, Z from 2 to past the mean, and the million.
const weighted_case weighted_cases[] = {
    {"births", births, 23, 2},       {"births", births, 100, 3},      {"births", births, 366, 2},
    {"births", births, 1000, 2},     {"births", births, 1000, 8},     {"births", births, 3000, 10},
    {"births", births, 3000, 20},    {"births", births, 7000, 70},    {"births", births, 10000, 2},
    {"births", births, 10000, 30},   {"births", births, 10000, 45},   {"births", births, 10000, 60},
    {"births", births, 10000, 100},  {"births", births, 10000, 1000}, {"million", million, 10000, 2},
    {"million", million, 10000, 3},  {"births", births, 5500, 59},    {"births", births, 7000, 76},
    {"births", births, 8000, 87},    {"hundred_thousand", hundred_thousand, 3000, 2},
    {"hundred_thousand", hundred_thousand, 10000, 2},
};

// Both probabilities for weighted values; the label, the methods.
void weighted_whole(benchmark::State& state, const weighted_case c) {
    const weighted_values& v = c.values();
    for (auto _ : state) benchmark::DoNotOptimize(weighted_probabilities(v, c.k, c.z));
    const exact_result result = weighted_probabilities(v, c.k, c.z);
    state.SetLabel(std::string(c.family) + ": " + method_name(result.exactly.method) + " / " +
                   method_name(result.at_least.method));
}

// --pesi births --minimo Z 0.5, --pesi births --attesa Z and --pesi births
// --curva 2 1 1000.
void weighted_least_k(benchmark::State& state, std::int64_t z) {
    decimal_probability p;
    p.read("0.5");
    least_draws_answer answer;
    for (auto _ : state) answer = least_draws(draw_values(births()), z, p);
    state.SetLabel("K = " + answer.draws.text() + ", " + std::to_string(answer.evaluations) + " evaluations");
}

void weighted_expected(benchmark::State& state, std::int64_t z) {
    wait_result wait;
    for (auto _ : state) wait = weighted_expected_wait(births(), z);
    state.SetLabel(wait.token);
}

void weighted_curve(benchmark::State& state) {
    for (auto _ : state) {
        for (std::int64_t k = 1; k <= 1000; ++k) benchmark::DoNotOptimize(weighted_probabilities(births(), k, 2));
    }
}

// Registers every case whole, and each event's applicable methods where
// more than one applies and all enclose one value; false on a disagreement.
bool register_all() {
    bool agree = true;
    for (const exact_case& c : cases) {
        benchmark::RegisterBenchmark(("whole/" + case_name(c)).c_str(), whole, c)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("least", least);
        const occupancy_question q = occupancy_question_for(number(c.n), number(c.k), number(c.z));
        for (occupancy_event event : {occupancy_event::exactly, occupancy_event::at_least}) {
            const bool computed = (event == occupancy_event::exactly ? q.exactly : q.at_least) == certainty::computed;
            if (!computed) continue;
            std::vector<exact_method> applicable;
            real_ball first_hit, first_miss, hit, miss;
            for (exact_method method : methods) {
                if (!enclose_event(hit.v, miss.v, method, event, q, 64)) continue;
                if (applicable.empty()) {
                    arb_set(first_hit.v, hit.v);
                } else if (!arb_overlaps(hit.v, first_hit.v)) {
                    std::fprintf(stderr, "%s: the methods disagree\n", case_name(c).c_str());
                    agree = false;
                }
                applicable.push_back(method);
            }
            if (applicable.size() < 2) continue;
            for (exact_method method : applicable) {
                const std::string name = std::string(event == occupancy_event::exactly ? "exactly/" : "at_least/") +
                                         method_name(method) + "/" + case_name(c);
                benchmark::RegisterBenchmark(name.c_str(), one_method, c, event, method)
                    ->Unit(benchmark::kMillisecond)
                    ->ComputeStatistics("least", least);
            }
        }
    }
    for (const least_case& c : least_cases) {
        const std::string name = "least/" + std::string(c.n) + "," + c.z + "," + c.p;
        benchmark::RegisterBenchmark(name.c_str(), least_k, c)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("least", least);
    }
    for (const wait_case& c : wait_cases) {
        benchmark::RegisterBenchmark(("wait/" + std::string(c.n) + "," + c.z).c_str(), expected, c)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("least", least);
    }
    benchmark::RegisterBenchmark("curve/365,2,1-1000", curve)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("least", least);
    for (const weighted_case& c : weighted_cases) {
        const std::string name = std::string("whole/") + c.family + "," + std::to_string(c.k) + "," + std::to_string(c.z);
        benchmark::RegisterBenchmark(name.c_str(), weighted_whole, c)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("least", least);
    }
    for (const std::int64_t z : {2, 3, 10, 30}) {
        benchmark::RegisterBenchmark(("least/births," + std::to_string(z) + ",0.5").c_str(), weighted_least_k, z)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("least", least);
    }
    for (const std::int64_t z : {2, 3, 10}) {
        benchmark::RegisterBenchmark(("wait/births," + std::to_string(z)).c_str(), weighted_expected, z)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("least", least);
    }
    benchmark::RegisterBenchmark("curve/births,2,1-1000", weighted_curve)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("least", least);
    return agree;
}

// Collects each benchmark's least time (of its repetitions, or its one run)
// for the summary.
class summary_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool counted = run.run_type == Run::RT_Iteration || run.aggregate_name == "least";
            if (!counted) continue;
            const double ms = run.GetAdjustedRealTime();
            auto& entry = times[run.run_name.str()];
            entry.first = entry.first == 0.0 ? ms : std::min(entry.first, ms);
            if (!run.report_label.empty()) entry.second = run.report_label;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::pair<double, std::string>> times;
};

void print_summary(const summary_reporter& reporter) {
    std::printf("\nWhole calculation (both probabilities), least time:\n");
    std::vector<std::pair<double, std::string>> slowest;
    for (const auto& [name, entry] : reporter.times) {
        if (name.rfind("whole/", 0) != 0) continue;
        std::printf("  %-36s %10.3f ms  %s\n", name.substr(6).c_str(), entry.first, entry.second.c_str());
        slowest.emplace_back(entry.first, name.substr(6));
    }
    std::sort(slowest.rbegin(), slowest.rend());
    std::printf("\nSlowest:\n");
    for (std::size_t i = 0; i < slowest.size() && i < 5; ++i) {
        std::printf("  %-36s %10.3f ms\n", slowest[i].second.c_str(), slowest[i].first);
    }
    std::printf("\nThe least K (--minimo N Z P), the expected wait (--attesa N Z) and the curves (--curva 365 2 1 "
                "1000, --pesi births --curva 2 1 1000):\n");
    for (const auto& [name, entry] : reporter.times) {
        if (name.rfind("least/", 0) != 0 && name.rfind("wait/", 0) != 0 && name.rfind("curve/", 0) != 0) continue;
        std::printf("  %-36s %10.3f ms  %s\n", name.c_str(), entry.first, entry.second.c_str());
    }
    std::printf("\nMethods side by side (one event, 64 bits):\n");
    for (const auto& [name, entry] : reporter.times) {
        if (name.rfind("whole/", 0) == 0 || name.rfind("least/", 0) == 0 || name.rfind("wait/", 0) == 0 ||
            name.rfind("curve/", 0) == 0) {
            continue;
        }
        std::printf("  %-60s %10.3f ms  %s\n", name.c_str(), entry.first, entry.second.c_str());
    }
}

}  // namespace
}  // namespace frequenza

int main(int argc, char** argv) {
    if (!frequenza::register_all()) return 1;
    benchmark::Initialize(&argc, argv);
    frequenza::summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    frequenza::print_summary(reporter);
    benchmark::Shutdown();
    return 0;
}
