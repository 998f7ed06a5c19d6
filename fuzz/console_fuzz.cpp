// Arbitrary bytes through the dialogue's sequence of reads: the number of
// trials, N, K and Z, then the closing character. The first byte chooses how
// many bytes the source hands out per read, so that the look-ahead crosses
// refills anywhere. Checks, beyond the sanitizers:
// - the same reads over the same bytes give the same values, the same failure
//   and the same bytes consumed, whatever the size of the source's reads;
// - a read never consumes anything once input_failed is set;
// - a number written by write_int reads back as the same number.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.hpp"

namespace {

using namespace frequenza;

struct byte_feed {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
    std::size_t chunk;
};

std::size_t feed_bytes(void* context, char* out, std::size_t capacity) {
    auto* feed = static_cast<byte_feed*>(context);
    std::size_t count = feed->size - feed->position;
    if (count > capacity) count = capacity;
    if (count > feed->chunk) count = feed->chunk;
    std::memcpy(out, feed->data + feed->position, count);
    feed->position += count;
    return count;
}

bool discard_bytes(void*, const char*, std::size_t) { return true; }

struct reads_outcome {
    std::int32_t values[4];
    char closing;
    bool failed;
    std::size_t consumed;
};

void require(bool condition) {
    if (!condition) std::abort();
}

reads_outcome run_reads(const std::uint8_t* data, std::size_t size, std::size_t chunk) {
    byte_feed feed{data, size, 0, chunk};
    console_output out = make_console_output({discard_bytes, nullptr}, false);
    console_input in = make_console_input({feed_bytes, &feed}, &out);
    reads_outcome outcome{{10'000'000, 0, 0, 0}, '?', false, 0};
    auto consumed = [&] { return feed.position - (in.end - in.next); };
    write_text(out, "Digitare il numero di prove: ");
    read_number_or_zero(in, outcome.values[0]);
    for (int i = 1; i < 4; ++i) {
        const bool failed_before = in.input_failed;
        const std::size_t consumed_before = consumed();
        read_number_if_valid(in, outcome.values[i]);
        if (failed_before) require(consumed() == consumed_before);
    }
    read_char(in, outcome.closing);
    outcome.failed = in.input_failed;
    outcome.consumed = consumed();
    return outcome;
}

void require_round_trip(std::int32_t value) {
    const std::string text = format_int(value) + "\n";
    byte_feed feed{reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0, text.size()};
    console_input in = make_console_input({feed_bytes, &feed}, nullptr);
    std::int32_t read_back = value ^ 1;
    read_number_if_valid(in, read_back);
    require(read_back == value && !in.input_failed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = data[0] % 17 + 1;
    const reads_outcome whole = run_reads(data + 1, size - 1, size);
    const reads_outcome pieces = run_reads(data + 1, size - 1, chunk);
    require(std::memcmp(whole.values, pieces.values, sizeof whole.values) == 0);
    require(whole.closing == pieces.closing && whole.failed == pieces.failed && whole.consumed == pieces.consumed);
    for (std::int32_t value : whole.values) require_round_trip(value);
    return 0;
}
