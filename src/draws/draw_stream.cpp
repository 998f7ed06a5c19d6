#include "draws/draw_stream.hpp"

#include <algorithm>
#include <cstring>

#include "trial/random.hpp"

namespace frequenza {

namespace {

constexpr std::size_t stream_min_fill = 256;  // draws generated at least per refill

}  // namespace

std::unique_ptr<draw_stream> make_draw_stream(std::uint64_t state, std::uint32_t modulus) {
    auto stream = std::make_unique<draw_stream>();
    stream->kernels = &best_draw_kernels();
    stream->remainder = make_remainder_by_multiply(modulus);
    stream->state = state;
    // Equal indices mean an empty buffer, so the first take generates the draws.
    stream->next = 0;
    stream->end = 0;
    return stream;
}

const std::uint32_t* take_draws(draw_stream& stream, std::uint64_t wanted, std::size_t& count) {
    if (stream.next == stream.end) {
        std::size_t fill = wanted < stream_capacity ? static_cast<std::size_t>(wanted) : stream_capacity;
        fill = std::max(fill, stream_min_fill);
        // Rounds up to whole lanes, as fill_draws requires: 257 becomes 288. The capacity is
        // itself a multiple of 32, so the result never exceeds it.
        fill = (fill + draw_lanes - 1) / draw_lanes * draw_lanes;
        stream.state = stream.kernels->fill_draws(stream.state, stream.remainder, stream.values, fill);
        stream.next = 0;
        stream.end = fill;
    }
    const std::size_t buffered = stream.end - stream.next;
    count = wanted < buffered ? static_cast<std::size_t>(wanted) : buffered;
    const std::uint32_t* draws = stream.values + stream.next;
    stream.next += count;
    return draws;
}

// Draws still buffered move to the front, and the rest of the buffer is
// filled after them. The move starts at a 32-byte boundary, a few draws
// before the next one: on AMD's Zen 3 a copy of some kilobytes (memmove's
// rep movsb) whose source lies 4 to 28 bytes before its destination modulo
// 4096 runs some 25 times slower (1.3 ns a word against 0.05, measured), and
// a whole batch of short trials (2047 draws for K = 23) left the next draw
// 4 bytes before that.
const std::uint32_t* take_draws_contiguous(draw_stream& stream, std::size_t count) {
    if (stream.end - stream.next < count) {
        constexpr std::size_t aligned_draws = 32 / sizeof stream.values[0];
        const std::size_t from = stream.next / aligned_draws * aligned_draws;
        const std::size_t left = stream.end - from;
        std::memmove(stream.values, stream.values + from, left * sizeof stream.values[0]);
        const std::size_t fill = (stream_capacity - left) / draw_lanes * draw_lanes;
        stream.state = stream.kernels->fill_draws(stream.state, stream.remainder, stream.values + left, fill);
        stream.next -= from;
        stream.end = left + fill;
    }
    const std::uint32_t* draws = stream.values + stream.next;
    stream.next += count;
    return draws;
}

// The generator's period is 2^64, so 2^64 - d steps on are d steps back.
std::uint64_t state_before_next(const draw_stream& stream) {
    return random_jump(stream.state, 0 - static_cast<std::uint64_t>(stream.end - stream.next));
}

void skip_draws(draw_stream& stream, std::uint64_t count) {
    const std::size_t buffered = stream.end - stream.next;
    if (count <= buffered) {
        stream.next += static_cast<std::size_t>(count);
    } else {
        // state is already past the buffered draws, so only the remainder is jumped: 1000 with 300
        // buffered jumps 700.
        stream.state = random_jump(stream.state, count - buffered);
        stream.next = stream.end;
    }
}

void draw_trial(draw_stream& stream, std::int32_t k, std::int32_t* buffer) {
    for (std::int32_t filled = 0; filled < k;) {
        std::size_t count = 0;
        // May return fewer than asked at the buffer's end, hence the loop.
        const std::uint32_t* draws = take_draws(stream, static_cast<std::uint64_t>(k - filled), count);
        std::int32_t* to = buffer + filled;
        for (std::size_t i = 0; i < count; ++i) to[i] = static_cast<std::int32_t>(draws[i]);
        filled += static_cast<std::int32_t>(count);
    }
}

}  // namespace frequenza
