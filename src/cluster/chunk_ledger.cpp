/*
 * Keeps the chunks of a run that are out or waiting in an unordered array whose first `used` slots
 * are live, next to the range of fresh units. A hand-out marks a waiting slot with its holder or
 * fills a new one, releasing a holder turns its slots back to waiting in place, and counting a
 * chunk frees its slot. Every lookup is a linear scan of the live slots.
 */
#include "cluster/chunk_ledger.hpp"

#include <algorithm>

namespace frequenza {

chunk_ledger start_chunk_ledger(process_chunks fresh, held_chunk* slots, std::int32_t capacity) {
    return {fresh, slots, std::max(capacity, 0), 0, 0};
}

bool wait_to_hand(chunk_ledger& ledger, trial_range range) {
    if (ledger.used == ledger.capacity) return false;
    ledger.slots[ledger.used++] = {range, no_holder};
    return true;
}

trial_range hand_chunk(chunk_ledger& ledger, int holder, unsigned threads, std::int32_t most) {
    std::int32_t waiting = -1;
    // Units held by a process are left out of this sum, so only what can still be handed sizes the
    // piece.
    std::int64_t left = std::int64_t{ledger.fresh.trial_count} - ledger.fresh.next_trial;
    for (std::int32_t slot = 0; slot < ledger.used; ++slot) {
        if (ledger.slots[slot].holder != no_holder) continue;
        if (waiting < 0) waiting = slot;
        left += ledger.slots[slot].range.count;
    }
    if (waiting >= 0) {
        held_chunk& chunk = ledger.slots[waiting];
        const std::int32_t size = process_chunk_size(ledger.fresh, left, threads, most);
        if (size >= chunk.range.count || ledger.used == ledger.capacity) {  // whole
            chunk.holder = holder;
            return chunk.range;
        }
        // With {100, 50} waiting and a size of 20, {100, 20} goes out and {120, 30} keeps waiting
        // in the old slot.
        const trial_range piece{chunk.range.first, size};
        chunk.range = {piece.first + size, chunk.range.count - size};
        ledger.slots[ledger.used++] = {piece, holder};
        return piece;
    }
    // Checked before taking: fresh units taken with no slot to record them could never be counted.
    if (ledger.used == ledger.capacity) return {ledger.fresh.next_trial, 0};
    const trial_range range = take_process_chunk(ledger.fresh, threads, most);
    if (range.count > 0) ledger.slots[ledger.used++] = {range, holder};
    return range;
}

bool count_chunk(chunk_ledger& ledger, trial_range range) {
    for (std::int32_t slot = 0; slot < ledger.used; ++slot) {
        const trial_range out = ledger.slots[slot].range;
        if (out.first == range.first && out.count == range.count) {
            // The last live slot fills the gap, so slot order says nothing of trial order.
            ledger.slots[slot] = ledger.slots[--ledger.used];
            ledger.units_counted += range.count;
            return true;
        }
    }
    return false;
}

std::int32_t release_holder(chunk_ledger& ledger, int holder) {
    std::int32_t released = 0;
    for (std::int32_t slot = 0; slot < ledger.used; ++slot) {
        if (ledger.slots[slot].holder == holder) {
            ledger.slots[slot].holder = no_holder;
            ++released;
        }
    }
    return released;
}

std::int64_t held_units(const chunk_ledger& ledger, int holder) {
    std::int64_t units = 0;
    for (std::int32_t slot = 0; slot < ledger.used; ++slot) {
        if (ledger.slots[slot].holder == holder) units += ledger.slots[slot].range.count;
    }
    return units;
}

bool ledger_complete(const chunk_ledger& ledger) { return ledger.units_counted >= ledger.fresh.trial_count; }

}  // namespace frequenza
