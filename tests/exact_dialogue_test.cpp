#include "dialogue/exact_dialogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_streams.hpp"

namespace frequenza {
namespace {

using testing::memory_sink;
using testing::memory_source;

const std::string banner =
    "Programma per il calcolo esatto della probabilita' per cui\n"
    "in un insieme di N elementi, estraendone K con rimessa,\n"
    "se ne ottengano esattamente Z uguali, o almeno Z uguali.\n"
    "\n\n"
    "frequenza-esatta " FREQUENZA_VERSION
    ": calcolo con aritmetica degli intervalli,\n"
    "17 cifre significative, tutte dimostrate.\n"
    "\n\n";
const std::string prompts = "Digitare il numero N: Digitare il numero K: Digitare il numero Z: ";
const std::string progress = "\n\n Sto calcolando....... \n\n\n";
const std::string closing = "\n\nInserire un numero e digitare invio per terminare...";

std::string result_lines(const std::string& n, const std::string& k, const std::string& z, const std::string& exactly,
                         const std::string& at_least) {
    return "La probabilita' per cui in un insieme di " + n + " elementi, estraendone " + k +
           " con rimessa se ne ottengano esattamente " + z + " uguali, e': " + exactly +
           "\nLa probabilita' per cui se ne ottengano almeno " + z + " uguali, e': " + at_least + "\n";
}

struct outcome {
    int status;
    std::string out;
    std::string error;
};

outcome run(const std::vector<const char*>& arguments, const std::string& input) {
    memory_sink out_sink, error_sink;
    memory_source source;
    source.data = input;
    console_output out = make_console_output(out_sink.as_sink(), false);
    console_output error = make_console_output(error_sink.as_sink(), true);
    console_input in = make_console_input(source.as_source(), &out);
    const int status = run_exact_command(arguments.size(), arguments.data(), in, out, error);
    return {status, out_sink.data, error_sink.data};
}

TEST(exact_dialogue, answers_at_frequenzas_prompts) {
    struct dialogue_case {
        const char* input;
        std::string expected;
    };
    const dialogue_case cases[] = {
        {"365\n23\n2\nx\n", result_lines("365", "23", "2", "0.49975739248819043", "0.50729723432398541")},
        {"0x16d 027 -2\n", result_lines("365", "23", "-2", "0", "1")},  // hexadecimal, octal; no run of -2
        {"4294967302 6 2", result_lines("6", "6", "2", "0.78125000000000000", "0.98456790123456790")},  // mod 2^32
        {"365 abc 2\n", result_lines("365", "0", "0", "0", "0")},  // a malformed entry: the reads stop
        {"", result_lines("0", "0", "0", "0", "0")},              // no input at all
    };
    for (const dialogue_case& c : cases) {
        const outcome result = run({}, c.input);
        EXPECT_EQ(result.status, exit_completed) << c.input;
        EXPECT_EQ(result.out, banner + prompts + progress + c.expected + closing) << c.input;
        EXPECT_EQ(result.error, "");
    }
}

TEST(exact_dialogue, writes_both_probabilities_on_one_line_for_three_arguments) {
    struct arguments_case {
        std::vector<const char*> arguments;
        const char* line;
    };
    const arguments_case cases[] = {
        {{"365", "23", "2"}, "0.49975739248819043 0.50729723432398541\n"},
        {{"0x16D", "027", "+2"}, "0.49975739248819043 0.50729723432398541\n"},
        {{" 365 ", "23", "2"}, "0.49975739248819043 0.50729723432398541\n"},  // blanks around, as at a prompt
        {{"1000000", "1000000", "1"}, "1-6.5429278253760198e-199201 1\n"},
        {{"-1", "5", "5"}, "0 1\n"},
    };
    for (const arguments_case& c : cases) {
        const outcome result = run(c.arguments, "");
        EXPECT_EQ(result.status, exit_completed);
        EXPECT_EQ(result.out, c.line);
        EXPECT_EQ(result.error, "");
    }
}

TEST(exact_dialogue, refuses_bad_arguments_with_a_message_and_status_2) {
    struct bad_case {
        std::vector<const char*> arguments;
        const char* message;
    };
    const bad_case cases[] = {
        {{"abc", "23", "2"}, "frequenza-esatta: numero non valido: 'abc' (frequenza-esatta --help)\n"},
        {{"365", "23x", "2"}, "frequenza-esatta: numero non valido: '23x' (frequenza-esatta --help)\n"},
        {{"365", "", "2"}, "frequenza-esatta: numero non valido: '' (frequenza-esatta --help)\n"},
        {{"0x", "1", "2"}, "frequenza-esatta: numero non valido: '0x' (frequenza-esatta --help)\n"},
        {{"365", "23"}, "frequenza-esatta: servono tre numeri, N K Z, o nessuno (frequenza-esatta --help)\n"},
        {{"1", "2", "3", "4"}, "frequenza-esatta: servono tre numeri, N K Z, o nessuno (frequenza-esatta --help)\n"},
        {{"--verbose"}, "frequenza-esatta: servono tre numeri, N K Z, o nessuno (frequenza-esatta --help)\n"},
    };
    for (const bad_case& c : cases) {
        const outcome result = run(c.arguments, "");
        EXPECT_EQ(result.status, exit_usage);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.error, c.message);
    }
}

TEST(exact_dialogue, answers_help_and_version) {
    const outcome version = run({"--version"}, "");
    EXPECT_EQ(version.status, exit_completed);
    EXPECT_EQ(version.out, "frequenza-esatta " FREQUENZA_VERSION "\n");
    const outcome help = run({"--help"}, "");
    EXPECT_EQ(help.status, exit_completed);
    EXPECT_EQ(help.out.rfind("Uso: frequenza-esatta [N K Z]\n", 0), 0u);
}

TEST(exact_dialogue, ends_with_status_1_when_its_output_is_refused) {
    memory_sink out_sink, error_sink;
    out_sink.refuse = true;
    memory_source source;
    source.data = "365 23 2\n";
    console_output out = make_console_output(out_sink.as_sink(), false);
    console_output error = make_console_output(error_sink.as_sink(), true);
    console_input in = make_console_input(source.as_source(), &out);
    EXPECT_EQ(run_exact_command(0, nullptr, in, out, error), exit_output_failed);
    const char* arguments[] = {"365", "23", "2"};
    EXPECT_EQ(run_exact_command(3, arguments, in, out, error), exit_output_failed);
}

}  // namespace
}  // namespace frequenza
