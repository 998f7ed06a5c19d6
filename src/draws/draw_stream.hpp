// The engine's source of draws: the generator's outputs mod m, made by the
// draw kernels (draw_kernels.hpp) a block at a time into a buffer, and handed
// out in order. A strategy may take them piece by piece, as one contiguous
// run, or copied into the draw buffer, and may skip the rest of a trial that
// is already decided: a jump of the generator replaces the draws skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "draws/draw_kernels.hpp"

namespace frequenza {

constexpr std::size_t stream_capacity = 4096;                // draws buffered at most
constexpr std::size_t contiguous_max = stream_capacity / 2;  // draws a trial may take contiguously

// |n| as an unsigned number, the m of the draws mod m: 2^31 for n = -2^31.
inline std::uint32_t magnitude_of(std::int32_t n) {
    return n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
}

struct draw_stream {
    const draw_kernels* kernels;
    remainder_by_multiply remainder;
    std::uint64_t state;  // the generator state of the last draw generated
    std::size_t next;     // first unconsumed draw in values
    std::size_t end;      // one past the last generated draw in values
    alignas(64) std::uint32_t values[stream_capacity];
};

// A stream of the draws mod `modulus` that follow `state`, with the fastest
// kernels; precondition: 1 <= modulus <= 2^31.
std::unique_ptr<draw_stream> make_draw_stream(std::uint64_t state, std::uint32_t modulus);

// The next min(wanted, buffered) draws, at least one, in count; wanted >= 1.
const std::uint32_t* take_draws(draw_stream& stream, std::uint64_t wanted, std::size_t& count);

// The next `count` draws, contiguous in the stream's buffer; precondition:
// count <= contiguous_max.
const std::uint32_t* take_draws_contiguous(draw_stream& stream, std::size_t count);

// The generator state just before the next draw: make_draw_stream(it, m)
// gives the same draws from there on.
std::uint64_t state_before_next(const draw_stream& stream);

// Passes over the next `count` draws without looking at them.
void skip_draws(draw_stream& stream, std::uint64_t count);

// Copies the next k draws into buffer[0..k); k >= 0.
void draw_trial(draw_stream& stream, std::int32_t k, std::int32_t* buffer);

}  // namespace frequenza
