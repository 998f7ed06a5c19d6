/*
 * Feeds typed input to the three dialogues of frequenza-esatta and compares everything they write,
 * from the banner to the closing prompt, with text put together here. The constants hold the fixed
 * parts and the small functions build the result lines around numbers passed as strings. A good
 * run writes banner, prompts, progress, results and closing in that order; a bad probability ends
 * it after the prompts. run() serves the probability and least K dialogues, while the expected
 * wait's test sets up its own streams.
 */
#include "dialogue/exact_dialogue.hpp"

#include <gtest/gtest.h>

#include <string>

#include "memory_streams.hpp"

namespace frequenza {
namespace {

using testing::memory_sink;
using testing::memory_source;

// Has to stay above the banners: they are built from it when the program starts, and constants of
// one file are initialised in the order they are written.
const std::string version_lines = "frequenza-esatta " FREQUENZA_VERSION
                                  ": calcolo con aritmetica degli intervalli,\n"
                                  "17 cifre significative, tutte dimostrate.\n"
                                  "\n\n";
const std::string banner =
    "Programma per il calcolo esatto della probabilita' per cui\n"
    "in un insieme di N elementi, estraendone K con rimessa,\n"
    "se ne ottengano esattamente Z uguali, o almeno Z uguali.\n"
    "\n\n" +
    version_lines;
const std::string least_banner =
    "Programma per il calcolo esatto del minimo K per cui\n"
    "in un insieme di N elementi, estraendone K con rimessa,\n"
    "se ne ottengano almeno Z uguali con probabilita' almeno P.\n"
    "\n\n" +
    version_lines;
// The prompts follow one another on one line because the output holds only what the program
// writes; the newlines typed by the user are not in it.
const std::string prompts = "Digitare il numero N: Digitare il numero K: Digitare il numero Z: ";
// Z is asked before P and K is not asked, since K is the answer.
const std::string least_prompts = "Digitare il numero N: Digitare il numero Z: Digitare la probabilita' P: ";
const std::string progress = "\n\n Sto calcolando....... \n\n\n";
const std::string closing = "\n\nInserire un numero e digitare invio per terminare...";

// The numbers are strings so that a case can state them as the dialogue understood them: 0x16d
// typed comes back as 365, and -2 keeps its sign.
std::string result_lines(const std::string& n, const std::string& k, const std::string& z, const std::string& exactly,
                         const std::string& at_least) {
    return "La probabilita' per cui in un insieme di " + n + " elementi, estraendone " + k +
           " con rimessa se ne ottengano esattamente " + z + " uguali, e': " + exactly +
           "\nLa probabilita' per cui se ne ottengano almeno " + z + " uguali, e': " + at_least + "\n";
}

// p is repeated just as it was typed, so 5e-1 stays 5e-1 and is not turned into 0.5.
std::string least_line(const std::string& n, const std::string& z, const std::string& p, const std::string& k) {
    return "Il minimo K per cui in un insieme di " + n +
           " elementi, estraendone K con rimessa se ne ottengano almeno " + z + " uguali con probabilita' almeno " + p +
           ", e': " + k + "\n";
}

// text may also be a distance from 1, written here with blanks, "1 - 1.5e-9", where the command
// line's answer has none.
std::string probability_line(const std::string& k, const std::string& text) {
    return "La probabilita' con " + k + " estrazioni, e': " + text + "\n";
}

struct outcome {
    int status;
    std::string out;
    std::string error;
};

// Runs a dialogue (the least K's where least) on input.
outcome run(bool least, const std::string& input, bool refused = false) {
    memory_sink out_sink, error_sink;
    out_sink.refuse = refused;
    memory_source source;
    source.data = input;
    console_output out = make_console_output(out_sink.as_sink(), false);
    console_output error = make_console_output(error_sink.as_sink(), true);
    console_input in = make_console_input(source.as_source(), &out);
    // Only the least K dialogue is given the error output, because it can refuse a probability.
    // For the other one error stays empty.
    const int status = least ? run_least_draws_dialogue(in, out, error) : run_exact_dialogue(in, out);
    return {status, out_sink.data, error_sink.data};
}

TEST(exact_dialogue, answers_at_frequenzas_prompts) {
    struct dialogue_case {
        const char* input;
        std::string expected;
    };
    // Numbers are read here modulo 2^32, unlike on the command line: 4294967302 - 4294967296 = 6,
    // so six draws from 6 values, where at least 2 equal has probability 1 - 720/46656 = 0.98457.
    // After a malformed entry that number and the following ones are 0, so in "365 abc 2" the 2 is
    // never used.
    const dialogue_case cases[] = {
        {"365\n23\n2\nx\n", result_lines("365", "23", "2", "0.49975739248819043", "0.50729723432398541")},
        {"0x16d 027 -2\n", result_lines("365", "23", "-2", "0", "1")},  // hexadecimal, octal; no run of -2
        {"4294967302 6 2", result_lines("6", "6", "2", "0.78125000000000000", "0.98456790123456790")},  // mod 2^32
        {"365 abc 2\n", result_lines("365", "0", "0", "0", "0")},  // a malformed entry: the reads stop
        {"", result_lines("0", "0", "0", "0", "0")},               // no input at all
    };
    for (const dialogue_case& c : cases) {
        const outcome result = run(false, c.input);
        // A completed run is expected even where the input ends before the closing prompt is
        // answered.
        EXPECT_EQ(result.status, exit_completed) << c.input;
        EXPECT_EQ(result.out, banner + prompts + progress + c.expected + closing) << c.input;
        EXPECT_EQ(result.error, "");
    }
}

TEST(exact_dialogue, asks_for_n_z_and_p_and_answers_the_least_k) {
    struct dialogue_case {
        const char* input;
        std::string expected;
    };
    // Each answer gives the least K and then the probabilities on either side of the step, at K -
    // 1 and at K. The one at K - 1 must read as below P, so it gets more digits when 17 would look
    // the same as the level.
    const dialogue_case cases[] = {
        {"365\n2\n0.5\nx\n", least_line("365", "2", "0.5", "23") + probability_line("22", "0.47569530766255007") +
                                 probability_line("23", "0.50729723432398541")},
        {"0x16d 2 5e-1", least_line("365", "2", "5e-1", "23") + probability_line("22", "0.47569530766255007") +
                             probability_line("23", "0.50729723432398541")},  // the input ends at the closing prompt
        // 1.8 said "oltre 2147483647": only the pigeonhole reaches 1
        {"2147483647 2 1\n", least_line("2147483647", "2", "1", "2147483648") +
                                 probability_line("2147483647", "1 - 1.5684985837065128e-932640293") +
                                 probability_line("2147483648", "1")},
        // P(23) is 0.5072972343239854072...: as many digits as show it below P
        {"365 2 0.50729723432398541\n", least_line("365", "2", "0.50729723432398541", "24") +
                                            probability_line("23", "0.507297234323985407") +
                                            probability_line("24", "0.53834425791452879")},
    };
    for (const dialogue_case& c : cases) {
        const outcome result = run(true, c.input);
        EXPECT_EQ(result.status, exit_completed) << c.input;
        EXPECT_EQ(result.out, least_banner + least_prompts + progress + c.expected + closing) << c.input;
        EXPECT_EQ(result.error, "");
    }
}

TEST(exact_dialogue, asks_for_n_and_z_and_answers_the_expected_wait) {
    const std::string wait_banner =
        "Programma per il calcolo esatto del numero atteso di estrazioni con\n"
        "rimessa da un insieme di N elementi finche' uno ne esca Z volte.\n"
        "\n\n" +
        version_lines;
    const std::string wait_prompts = "Digitare il numero N: Digitare il numero Z: ";
    struct dialogue_case {
        const char* input;
        const char* n;
        const char* z;
        const char* wait;
    };
    // The wait is the sum, over k from 0, of the probability that k draws have not yet met the
    // goal. For 6 values and Z = 2 that is 1 + 1 + 0.83333 + 0.55556 + 0.27778 + 0.09259 + 0.01543
    // = 3.77469.
    const dialogue_case cases[] = {
        {"365\n2\nx\n", "365", "2", "24.616585894598854"},
        {"0x16D 3", "365", "3", "88.738917650604901"},  // the input ends at the closing prompt
        {"4294967302 2\n", "6", "2", "3.7746913580246914"},  // frequenza's reading: modulo 2^32
        {"365 abc\n", "365", "0", "1"},                         // a malformed Z: 0, met by the first draw
    };
    for (const dialogue_case& c : cases) {
        // The streams are set up here because run() chooses only between the other two dialogues.
        memory_sink out_sink;
        memory_source source;
        source.data = c.input;
        console_output out = make_console_output(out_sink.as_sink(), false);
        console_input in = make_console_input(source.as_source(), &out);
        EXPECT_EQ(run_expected_wait_dialogue(in, out), exit_completed) << c.input;
        EXPECT_EQ(out_sink.data, wait_banner + wait_prompts + progress +
                                     "Il numero atteso di estrazioni perche' in un insieme di " + c.n +
                                     " elementi uno ne esca " + c.z + " volte, e': " + c.wait + "\n" + closing)
            << c.input;
    }
}

TEST(exact_dialogue, ends_after_a_bad_probability_with_a_message_and_status_2) {
    struct bad_case {
        // A std::string rather than a literal pointer, because one input has a zero byte inside
        // and needs its length, 15, given. The message must show that byte as the two characters
        // \0 and go on to the end of the word.
        std::string input;
        const char* message;
    };
    const bad_case cases[] = {
        {"365 2 abc\n", "frequenza-esatta: probabilita' non valida: 'abc' (frequenza-esatta --help)\n"},
        {std::string("365 2 0.5\0junk\n", 15),
         "frequenza-esatta: probabilita' non valida: '0.5\\0junk' (frequenza-esatta --help)\n"},
        {"365 2 1.5\n", "frequenza-esatta: probabilita' fuori da (0, 1]: '1.5' (frequenza-esatta --help)\n"},
        {"365 2 0\n", "frequenza-esatta: probabilita' fuori da (0, 1]: '0' (frequenza-esatta --help)\n"},
        {"365 x\n", "frequenza-esatta: probabilita' non valida: '' (frequenza-esatta --help)\n"},  // the reads stopped
        {"", "frequenza-esatta: probabilita' non valida: '' (frequenza-esatta --help)\n"},
    };
    for (const bad_case& c : cases) {
        const outcome result = run(true, c.input);
        EXPECT_EQ(result.status, exit_usage) << c.input;
        // The three prompts are written even when the input has already ended. Nothing follows
        // them: no progress line, no result and no closing prompt.
        EXPECT_EQ(result.out, least_banner + least_prompts) << c.input;
        EXPECT_EQ(result.error, c.message);
    }
}

// The input is good in both runs, so the status can come only from the refused output.
TEST(exact_dialogue, ends_with_status_1_when_its_output_is_refused) {
    EXPECT_EQ(run(false, "365 23 2\n", true).status, exit_output_failed);
    EXPECT_EQ(run(true, "365 2 0.5\n", true).status, exit_output_failed);
}

}  // namespace
}  // namespace frequenza
