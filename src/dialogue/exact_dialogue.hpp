// frequenza-esatta's dialogues, at frequenza's prompts and read by the same
// rules (console.hpp): N, K and Z for the two exact probabilities, each
// written as a result line (exact_probability.hpp); and N, Z and a
// probability P for the least K that reaches it (least_draws.hpp), P read
// as a decimal.
#pragma once

#include <string>

#include "console/console.hpp"
#include "console/exit_status.hpp"
#include "exact/decimal_probability.hpp"

namespace frequenza {

// Runs the dialogue: banner, three prompts and reads (a malformed entry or
// the end of the input leaves a value 0, as in frequenza), the two result
// lines, the closing prompt and read. Returns exit_completed,
// exit_output_failed when the output refused a write, or exit_not_proven
// where a probability is given as bounds.
int run_exact_dialogue(console_input& in, console_output& out);

// Runs the dialogue of the least K: banner, prompts for N, Z and P, the
// three result lines (the least K, the probabilities at K-1 and K), the
// closing prompt and read. A P that is not a decimal in (0, 1] (nothing
// typed, or a malformed entry, which stops the reads as in frequenza) ends
// it after its prompt with a message on error and exit_usage.
int run_least_draws_dialogue(console_input& in, console_output& out, console_output& error);

// Runs the dialogue of the expected wait: banner, prompts for N and Z, the
// result line, the closing prompt and read.
int run_expected_wait_dialogue(console_input& in, console_output& out);

// Writes "frequenza-esatta: <problem> (frequenza-esatta --help)" and a line
// end on error, and flushes it.
void write_usage_problem(console_output& error, const std::string& problem);

// The problem with a P so read: "probabilita' non valida: '<text>'" where
// it is not a decimal, "probabilita' fuori da (0, 1]: '<text>'" where it is
// not in (0, 1]; a NUL byte in the text shown as \0.
std::string probability_problem(const std::string& text, probability_reading reading);

// Flushes out; the status its writes earn.
int finish(console_output& out);

// The same, exit_not_proven where the writes went out and something in them
// is not proven (digits given as bounds, a least K not told from P).
int finish_proven(console_output& out, bool proven);

}  // namespace frequenza
