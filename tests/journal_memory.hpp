// A journal's file in memory for the tests: its bytes, and whether it
// refuses to be read.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "cluster/run_journal.hpp"

namespace frequenza {

struct memory_journal {
    std::string bytes;
    bool unreadable = false;

    // The returned file carries this object's address as its context, and the lambdas capture
    // nothing, so the journal must outlive the file and stay where it is. Calling it again gives
    // another handle on the same bytes.
    journal_file file() {
        return {this,
                [](void* context, std::uint64_t offset, char* out, std::size_t size) -> std::int64_t {
                    auto& self = *static_cast<memory_journal*>(context);
                    if (self.unreadable) return -1;
                    // A read at or past the end gives 0, which keeps -1 for a refused read, and
                    // stops the subtraction below from wrapping round.
                    if (offset >= self.bytes.size()) return 0;
                    // A read across the end is cut short: with 10 bytes held, 8 asked for at
                    // offset 6 give 4.
                    const std::size_t got = std::min(size, self.bytes.size() - static_cast<std::size_t>(offset));
                    std::memcpy(out, self.bytes.data() + offset, got);
                    return static_cast<std::int64_t>(got);
                },
                [](void* context, const char* in, std::size_t size) {
                    static_cast<memory_journal*>(context)->bytes.append(in, size);
                    return true;
                },
                [](void*) { return true; },
                [](void* context, std::uint64_t size) {
                    static_cast<memory_journal*>(context)->bytes.resize(static_cast<std::size_t>(size));
                    return true;
                }};
    }
};

// The run of the tests' journals: 365, 23, 2 seeded at 1,765,000,000.
inline journal_record sample_run(std::int32_t trial_count) {
    return run_record({1'765'000'000, 1'765'000'000, 365, 23, 2, trial_count});
}

}  // namespace frequenza
