/*
 * Writes the shared prompts and result wording, and reads the answers into the caller's variables.
 * These keep their starting values when a read fails, so the callers set them to 0 beforehand.
 */
#include "dialogue/prompts.hpp"

namespace frequenza {

void ask_number(console_input& in, console_output& out, const char* name, std::int32_t& value) {
    write_text(out, "Digitare il numero ");
    write_text(out, name);
    write_text(out, ": ");
    read_number_if_valid(in, value);
}

void write_progress(console_output& out) { write_text(out, "\n\n Sto calcolando....... \n\n\n"); }

// The order of the calls is the order in which the answers are expected on the input.
void ask_n_k_z(console_input& in, console_output& out, std::int32_t& n, std::int32_t& k, std::int32_t& z) {
    ask_number(in, out, "N", n);
    ask_number(in, out, "K", k);
    ask_number(in, out, "Z", z);
    write_progress(out);
}

void write_question(console_output& out, const char* subject, std::int32_t n, std::int32_t k, std::int32_t z) {
    write_text(out, subject);
    write_text(out, " per cui in un insieme di ");
    write_int(out, n);
    write_text(out, " elementi, estraendone ");
    write_int(out, k);
    write_text(out, " con rimessa se ne ottengano esattamente ");
    write_int(out, z);
    // Left without a line end: the caller appends the result and ends the line.
    write_text(out, " uguali, e': ");
}

void read_closing_entry(console_input& in, console_output& out) {
    write_text(out, "\n\nInserire un numero e digitare invio per terminare...");
    // The character is thrown away; the read serves only to wait.
    char closing = '\0';
    read_char(in, closing);
}

}  // namespace frequenza
