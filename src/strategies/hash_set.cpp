#include "strategies/hash_set.hpp"

#include <algorithm>

#include "draws/draw_kernels.hpp"

namespace frequenza {

namespace {

// Slots: 2^load_bits a value, at least 2^16 (fewer values share a slot), at
// most 2^18 (1 MiB: the second-level cache, and a trial's setup stays short).
// Measured.
constexpr unsigned load_bits = 5;
constexpr unsigned slot_bits_min = 16;
constexpr unsigned slot_bits_max = 18;
static_assert(32 - slot_bits_min <= stamped_hash_set::distance_shift, "the low bits stay below the distance");

}  // namespace

stamped_hash_set::stamped_hash_set(std::size_t capacity)
    : slot_bits(std::min(std::max(ceil_log2(capacity) + load_bits, slot_bits_min), slot_bits_max)),
      stamp(0),
      slots(std::size_t{1} << slot_bits, 0u) {}

}  // namespace frequenza
