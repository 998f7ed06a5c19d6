// The whole dialogue of the program with its user, from the banner to the exit
// status, on streams and a clock that the caller provides: main gives it the
// process's descriptors and the system clock, the tests give it in-memory bytes
// and a fixed time, and compare whole transcripts byte for byte.
#pragma once

#include <cstdint>

#include "console/console.hpp"
#include "console/exit_status.hpp"
#include "engine/trial_runner.hpp"
#include "limits/machine_limits.hpp"

namespace frequenza {

// What ends up on the error stream when the draw buffer cannot be had.
inline constexpr char allocation_failure_message[] = "\r\nAbnormal program termination\r\n";

// The clock the run is seeded from: seconds since 1970-01-01 00:00:00 UTC,
// read once per run, after the last answer.
struct clock_source {
    std::int64_t (*seconds)(const void* context);
    const void* context;
};

// A clock stopped at *seconds (a run taken up again, a test), which must
// outlive it.
clock_source stopped_clock(const std::int64_t* seconds);

// Runs the dialogue: banner, four prompts and reads, the trials (by runner,
// with the same result however it runs them), the result line, the closing
// prompt and read. Returns exit_completed with everything flushed, or
// exit_output_failed instead when the output refused a write (the run goes
// on the same, silently); or exit_allocation_failed after writing
// allocation_failure_message to error, leaving output that is still buffered
// unwritten, and runner never called; or the status of a run runner gave
// up (trial_runner.hpp), with no result line.
int run_dialogue(console_input& in, console_output& out, byte_sink error, clock_source clock,
                 trial_runner runner);

// run_dialogue with the trials on this process, count_hits_within limits.
int run_dialogue(console_input& in, console_output& out, byte_sink error, clock_source clock,
                 const machine_limits& limits);

// A buffer of k+1 slots, or null when k < 0 or the allocation is refused.
// Released with delete[].
std::int32_t* allocate_draw_buffer(std::int32_t k);

}  // namespace frequenza
