// frequenza-esatta's dialogue and command line: N, K and Z asked at
// frequenza's prompts and read by the same rules (console.hpp), or given as
// three arguments; the two exact probabilities (exact_probability.hpp)
// written as a result line each, or on one line for scripts.
#pragma once

#include <cstddef>

#include "console/console.hpp"
#include "console/exit_status.hpp"

namespace frequenza {

// Runs the dialogue: banner, three prompts and reads (a malformed entry or
// the end of the input leaves a value 0, as in frequenza), the two result
// lines, the closing prompt and read. Returns exit_completed, or
// exit_output_failed when the output refused a write.
int run_exact_dialogue(console_input& in, console_output& out);

// The command line without the program's name: none runs the dialogue on
// in and out; "N K Z" writes the two probabilities on one line; --help and
// --version their texts; anything else a message on error and
// exit_usage.
int run_exact_command(std::size_t argument_count, const char* const* arguments, console_input& in,
                      console_output& out, console_output& error);

}  // namespace frequenza
