/*
 * Runs three console conversations of one shape: banner and version lines, prompts, a flush, the
 * calculation, the result lines, a closing entry, and an exit status. Writes are not checked one
 * by one: a refused write is remembered in out.failed, which finish reads at the end. Whether the
 * digits are proven travels separately, in flags on the results, and finish_proven joins the two.
 * Only the conversation for the least K can end early, when P cannot be used, and it then returns
 * before calculating.
 */
#include "dialogue/exact_dialogue.hpp"

#include <cstdint>

#include "dialogue/prompts.hpp"
#include "exact/exact_probability.hpp"
#include "exact/expected_wait.hpp"
#include "exact/least_draws.hpp"

namespace frequenza {

namespace {

// FREQUENZA_VERSION must expand to a string literal, because adjacent literals are joined here at
// compile time.
constexpr char version_lines[] = "frequenza-esatta " FREQUENZA_VERSION
                                 ": calcolo con aritmetica degli intervalli,\n"
                                 "17 cifre significative, tutte dimostrate.\n"
                                 "\n\n";

constexpr char banner[] =
    "Programma per il calcolo esatto della probabilita' per cui\n"
    "in un insieme di N elementi, estraendone K con rimessa,\n"
    "se ne ottengano esattamente Z uguali, o almeno Z uguali.\n"
    "\n\n";

constexpr char least_draws_banner[] =
    "Programma per il calcolo esatto del minimo K per cui\n"
    "in un insieme di N elementi, estraendone K con rimessa,\n"
    "se ne ottengano almeno Z uguali con probabilita' almeno P.\n"
    "\n\n";

constexpr char expected_wait_banner[] =
    "Programma per il calcolo esatto del numero atteso di estrazioni con\n"
    "rimessa da un insieme di N elementi finche' uno ne esca Z volte.\n"
    "\n\n";

// "La probabilita' con K estrazioni, e': <text>" and a line end.
void write_probability_at(console_output& out, const whole_number& k, const event_result& result) {
    write_text(out, "La probabilita' con ");
    // k is a whole_number and may pass 32 bits, so it is written from its own text, not with
    // write_int.
    write_text(out, k.text().c_str());
    write_text(out, " estrazioni, e': ");
    write_text(out, result.text.c_str());
    end_line(out);
}

}  // namespace

void write_usage_problem(console_output& error, const std::string& problem) {
    // The message goes out as a C string, so a NUL byte inside problem would end it there and lose
    // the --help hint.
    write_text(error, ("frequenza-esatta: " + problem + " (frequenza-esatta --help)\n").c_str());
    flush_output(error);
}

std::string probability_problem(const std::string& text, probability_reading reading) {
    std::string shown;
    // A NUL becomes the two characters \0, which keeps the message whole in write_usage_problem:
    // the bytes 1, NUL, 2 show as 1\02.
    for (const char c : text) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    // Every reading but malformed gets the out-of-range text, so call this only for a P that was
    // refused.
    return (reading == probability_reading::malformed ? "probabilita' non valida: '"
                                                      : "probabilita' fuori da (0, 1]: '") +
           shown + "'";
}

int finish(console_output& out) {
    // Buffered bytes may be refused only now, so the flush has to come before failed is read.
    flush_output(out);
    return out.failed ? exit_output_failed : exit_completed;
}

int finish_proven(console_output& out, bool proven) {
    const int status = finish(out);
    // A failed output outranks an unproven result: exit_not_proven replaces exit_completed only.
    return status == exit_completed && !proven ? exit_not_proven : status;
}

int run_exact_dialogue(console_input& in, console_output& out) {
    std::int32_t n = 0;
    std::int32_t k = 0;
    std::int32_t z = 0;
    write_text(out, banner);
    write_text(out, version_lines);
    // This call writes the progress line itself; the other two dialogues use ask_number and must
    // call write_progress.
    ask_n_k_z(in, out, n, k, z);
    flush_output(out);  // the progress line shows while the calculation runs

    const exact_result result = exact_probabilities(n, k, z);
    write_question(out, "La probabilita'", n, k, z);
    write_text(out, result.exactly.text.c_str());
    end_line(out);
    write_text(out, "La probabilita' per cui se ne ottengano almeno ");
    write_int(out, z);
    write_text(out, " uguali, e': ");
    write_text(out, result.at_least.text.c_str());
    end_line(out);

    read_closing_entry(in, out);
    // The status is taken after the closing prompt, so a write refused there counts too.
    return finish_proven(out, result.exactly.proven && result.at_least.proven);
}

int run_least_draws_dialogue(console_input& in, console_output& out, console_output& error) {
    std::int32_t n = 0;
    std::int32_t z = 0;
    write_text(out, least_draws_banner);
    write_text(out, version_lines);
    ask_number(in, out, "N", n);
    ask_number(in, out, "Z", z);
    write_text(out, "Digitare la probabilita' P: ");
    // P is kept as typed: the decimal is read from this text, and the answer repeats it unrounded.
    std::string typed;
    read_word(in, typed);
    decimal_probability p;
    const probability_reading reading = p.read(typed);
    if (reading != probability_reading::in_range) {
        // A malformed entry stops the reads, as the console's own do.
        if (reading == probability_reading::malformed) in.input_failed = true;
        // Flushing out first puts the prompt ahead of the message when both streams reach one
        // terminal.
        flush_output(out);
        write_usage_problem(error, probability_problem(typed, reading));
        return exit_usage;
    }
    write_progress(out);
    flush_output(out);

    const least_draws_answer answer = least_draws(n, z, p);
    write_text(out, "Il minimo K per cui in un insieme di ");
    write_int(out, n);
    write_text(out, " elementi, estraendone K con rimessa se ne ottengano almeno ");
    write_int(out, z);
    write_text(out, " uguali con probabilita' almeno ");
    write_text(out, typed.c_str());
    write_text(out, ", e': ");
    write_text(out, answer.draws.text().c_str());
    if (!answer.proven) {
        write_text(out, ", non dimostrato: con ");
        write_text(out, answer.draws.text().c_str());
        write_text(out, " estrazioni la probabilita' non si distingue da P");
    }
    end_line(out);
    // The two lines show P being crossed. For N 365, Z 2 and P 0.5 the least K is 23: 22 draws
    // give about 0.476, 23 about 0.507.
    write_probability_at(out, answer.draws - 1, answer.before);
    write_probability_at(out, answer.draws, answer.at);

    read_closing_entry(in, out);
    return finish_proven(out, answer.proven && answer.before.proven && answer.at.proven);
}

int run_expected_wait_dialogue(console_input& in, console_output& out) {
    std::int32_t n = 0;
    std::int32_t z = 0;
    write_text(out, expected_wait_banner);
    write_text(out, version_lines);
    ask_number(in, out, "N", n);
    ask_number(in, out, "Z", z);
    write_progress(out);
    flush_output(out);

    // With N 2 and Z 2 the repeat comes at draw 2 or 3, each with probability 1/2, so the expected
    // wait is 2.5.
    const wait_result wait = expected_wait(n, z);
    write_text(out, "Il numero atteso di estrazioni perche' in un insieme di ");
    write_int(out, n);
    write_text(out, " elementi uno ne esca ");
    write_int(out, z);
    write_text(out, " volte, e': ");
    write_text(out, wait.text.c_str());
    end_line(out);

    read_closing_entry(in, out);
    return finish_proven(out, wait.proven);
}

}  // namespace frequenza
