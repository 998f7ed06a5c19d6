// The texts both programs' dialogues share, so that frequenza-esatta asks and
// answers in frequenza's very words: the prompts for N, K and Z and the
// progress line after them, the question a result line repeats, and the
// closing prompt.
#pragma once

#include <cstdint>

#include "console/console.hpp"

namespace frequenza {

// Asks for one number, "Digitare il numero <name>: ", read only where the
// read succeeds (value keeps its own otherwise).
void ask_number(console_input& in, console_output& out, const char* name, std::int32_t& value);

// Writes the progress line that follows the last answer.
void write_progress(console_output& out);

// Asks for N, K and Z, each read only where the read succeeds (a value
// keeps its own otherwise), then writes the progress line.
void ask_n_k_z(console_input& in, console_output& out, std::int32_t& n, std::int32_t& k, std::int32_t& z);

// Writes "<subject> per cui in un insieme di N elementi, estraendone K con
// rimessa se ne ottengano esattamente Z uguali, e': ".
void write_question(console_output& out, const char* subject, std::int32_t n, std::int32_t k, std::int32_t z);

// Writes the closing prompt and waits for one entry (read_char).
void read_closing_entry(console_input& in, console_output& out);

}  // namespace frequenza
