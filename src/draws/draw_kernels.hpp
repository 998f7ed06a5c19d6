// The tuned engine's inner loops: generating draws many at a time, counting
// equal values, looking for one value, and a table of byte counters looked
// through for one count and emptied (one trial's, or eight trials' side by
// side in the bytes of 64-bit words). Each kernel exists in a portable
// build and, on x86-64 with GCC or Clang, in AVX2 and AVX-512 builds of the
// same source; the best one this processor runs is chosen once, at first use.
// Every build gives exactly the draws of draw_values: x mod m for the
// generator outputs x, in order.
//
// The remainder: every output x is below 2^31 and m is at most 2^31, so with
// s = 31 + ceil(log2 m) and M = ceil(2^s / m) (below 2^32), floor(x * M / 2^s)
// is exactly floor(x / m) and x * M fits in 64 bits. One multiplication and a
// shift replace the division, and they vectorise.
//
// The generation: stepping 32 lanes at once, lane j holding the state of draw
// j, j+32, j+64, ..., each lane advanced by the 32-step map (a_32, c_32). The
// lanes start from the precomputed maps of 1..32 steps, so no serial chain of
// steps is needed to set them up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace frequenza {

// x mod divisor as x - (x * multiplier >> shift) * divisor, for x < 2^31.
struct remainder_by_multiply {
    std::uint64_t multiplier;
    unsigned shift;
    std::uint32_t divisor;
};

// ceil(log2 x) for 1 <= x <= 2^63: the bits that hold every number below x.
constexpr unsigned ceil_log2(std::uint64_t x) {
    unsigned bits = 0;
    while ((std::uint64_t{1} << bits) < x) ++bits;
    return bits;
}

// The constants for divisor; precondition: 1 <= divisor <= 2^31.
remainder_by_multiply make_remainder_by_multiply(std::uint32_t divisor);

// x mod r.divisor; precondition: x < 2^31.
inline std::uint32_t remainder_of(const remainder_by_multiply& r, std::uint32_t x) {
    const auto quotient = static_cast<std::uint32_t>((std::uint64_t{x} * r.multiplier) >> r.shift);
    return x - quotient * r.divisor;
}

// How many draws fill_draws makes at a time: count must be a multiple of it.
constexpr std::size_t draw_lanes = 32;

struct draw_kernels {
    const char* name;
    // out[i] = (output of the state i+1 steps after state) mod r.divisor, for
    // i < count, count a positive multiple of draw_lanes; returns the state
    // count steps after state.
    std::uint64_t (*fill_draws)(std::uint64_t state, const remainder_by_multiply& r, std::uint32_t* out,
                                std::size_t count);
    // counts[v] += the number of values[i] == v, for every v < m and i < count;
    // precondition: every values[i] < m <= 16.
    void (*count_each)(const std::uint32_t* values, std::size_t count, std::uint32_t m, std::uint64_t* counts);
    // Whether values[i] == value for some i < count.
    bool (*contains)(const std::uint32_t* values, std::size_t count, std::uint32_t value);
    // Whether counts[i] == value for some i < count; sets every counts[i] to 0.
    bool (*find_and_clear)(std::uint8_t* counts, std::size_t count, std::uint8_t value);
    // How many of the eight byte lanes of words[0..count) hold value in some
    // word (lane j: bits 8j to 8j + 7 of every word); sets every word to 0;
    // precondition: count is a multiple of 8.
    std::uint32_t (*find_and_clear_lanes)(std::uint64_t* words, std::size_t count, std::uint8_t value);
};

// The instruction sets the engine has builds for, plainest first.
enum class instruction_set { portable, avx2, avx512 };
constexpr instruction_set every_instruction_set[] = {instruction_set::portable, instruction_set::avx2,
                                                     instruction_set::avx512};

// A short lower-case name of isa, for test and benchmark labels.
const char* instruction_set_name(instruction_set isa);

// Whether the engine may use isa: this processor runs it (for avx512: F,
// DQ, VL and BW), and no ceiling below it is assumed. portable: always.
bool uses_instruction_set(instruction_set isa);

// For tests and benchmarks only: from now on the engine uses no instruction
// set above `ceiling`, as on a processor without them; instruction_set::avx512
// lifts the ceiling. The program never calls it. Not to be called while
// the engine runs.
void assume_instruction_sets_up_to(instruction_set ceiling);

// The fastest kernels the engine may use (uses_instruction_set).
const draw_kernels& best_draw_kernels();

// The kernels built for isa; precondition: uses_instruction_set(isa).
const draw_kernels& draw_kernels_for(instruction_set isa);

// Every build of the kernels that the engine may use, portable first; for tests and benchmarks.
std::size_t available_draw_kernels(const draw_kernels** out, std::size_t capacity);

}  // namespace frequenza
