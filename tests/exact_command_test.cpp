/*
 * Drives run_exact_command entirely in memory and compares its status, standard output and
 * standard error with literal text. run() gathers the sinks, an empty input, a counting clock and
 * the in-memory picture and weights files into one command_places, makes the call and returns what
 * was written. The callbacks are static and find their object again through the void* context, so
 * memory_files and memory_weights must stay where they are while a run lasts. memory_files keeps a
 * record of the steps it was asked for, which tests read afterwards; a memory_weights may serve
 * many runs, since each opening starts its source afresh.
 */
#include "dialogue/exact_command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exact/exact_probability.hpp"
#include "memory_streams.hpp"

namespace frequenza {
namespace {

using testing::memory_sink;
using testing::memory_source;

// Picture files in memory: the target asked for, the bytes written, and
// whether the file was kept; each step may be refused. What the run had
// written to its output when the file was made, through out.
struct memory_files {
    // Set by check and again by open, so an empty target after a run shows that neither was given
    // a file name.
    std::string target;
    std::string spared;  // the file the check was told to spare
    memory_sink file;
    // The refusals are set by a test before the run; the four flags after them are written by the
    // callbacks and read once the run is over.
    bool refuse_check = false;
    bool refuse_open = false;
    bool refuse_close = false;
    bool checked = false;
    bool opened = false;
    bool closed = false;
    bool kept = false;
    // Points at a sink local to run(), so it is good only during the call. What a test needs of it
    // later is copied to out_at_open.
    const memory_sink* out = nullptr;
    std::string out_at_open;

    // Records what it was asked before it answers, so a refused check still leaves its target and
    // spared name for the test to read.
    static bool check(void* context, const char* target, const char* spared) {
        auto* self = static_cast<memory_files*>(context);
        self->target = target;
        // A std::string cannot be assigned from a null pointer; null is kept as "", which is what
        // a test expects where no weights file is in play.
        self->spared = spared != nullptr ? spared : "";
        self->checked = true;
        return !self->refuse_check;
    }
    // Hands over the sink even when it refuses, and leaves failing writes to file.refuse. A
    // refused opening and a refused write are thus two separate cases.
    static bool open(void* context, const char* target, byte_sink& sink) {
        auto* self = static_cast<memory_files*>(context);
        self->target = target;
        self->opened = true;
        // A copy of the output as it stands at this moment: comparing it with the final output
        // tells whether any line was written after the picture was opened.
        if (self->out != nullptr) self->out_at_open = self->out->data;
        sink = self->file.as_sink();
        return !self->refuse_open;
    }
    // Answers true only when the caller wanted the file kept and the closing was not refused.
    // Closing with keep false therefore returns false too, which here means "not kept" rather than
    // a failure of its own.
    static bool close(void* context, bool keep) {
        auto* self = static_cast<memory_files*>(context);
        self->closed = true;
        self->kept = keep && !self->refuse_close;
        return self->kept;
    }
    picture_files as_files() { return {check, open, close, this}; }
};

// Weights' files in memory: each path's state and bytes (handed out a few
// at a time), and whether a read fails once they are out.
struct memory_weights {
    // The state defaults to opened, so a readable file needs only its bytes. With another state
    // the bytes are never handed out.
    struct file {
        weights_file_state state = weights_file_state::opened;
        std::string bytes;
        bool read_fails = false;
    };
    std::map<std::string, file> files;
    memory_source source;
    // Points into the map, whose elements do not move when others are added. It is null until a
    // first opening succeeds, so the object can be returned by value from its builder before any
    // run.
    const file* open_file = nullptr;
    // Starts true so that a run which opens no file at all also satisfies the tests' check that
    // nothing was left open.
    bool closed = true;

    // Reports an unlisted path as missing and a state other than opened as it is, both before
    // touching closed: an opening that fails owes no close.
    static weights_file_state open(void* context, const char* path, byte_source& source) {
        auto* self = static_cast<memory_weights*>(context);
        const auto found = self->files.find(path);
        if (found == self->files.end()) return weights_file_state::missing;
        if (found->second.state != weights_file_state::opened) return found->second.state;
        self->open_file = &found->second;
        self->closed = false;
        // One object serves a whole table of cases, so the source is replaced at each opening and
        // nothing of the previous run's reading carries over.
        self->source = memory_source{};
        self->source.data = found->second.bytes;
        // Seven bytes is less than a line such as "01-01,80185", so the reader has to join a line
        // from several pieces.
        self->source.chunk = 7;
        source = self->source.as_source();
        return weights_file_state::opened;
    }
    // Tells of a failed read only here, after the bytes were handed out. It looks at open_file, so
    // it may be called only after an opening that succeeded.
    static bool close(void* context) {
        auto* self = static_cast<memory_weights*>(context);
        self->closed = true;
        return !self->open_file->read_fails;
    }
    weights_files as_files() { return {open, close, this}; }
};

struct outcome {
    int status;
    std::string out;
    std::string error;
};

// A clock a second further on at every reading.
std::int64_t ticking_seconds(const void* context) { return ++*static_cast<std::int64_t*>(const_cast<void*>(context)); }

// Runs one command line and returns its status with the bytes of both outputs. The optional
// arguments are positional: picture files, refusal of standard output, weights, progress. Only
// standard output can be refused, so messages on standard error are still collected.
outcome run(const std::vector<const char*>& arguments, memory_files* files = nullptr, bool refused = false,
            memory_weights* weights = nullptr, bool progress_shown = false) {
    memory_sink out_sink, error_sink;
    out_sink.refuse = refused;
    // Left empty: a command that turns to the prompts meets the end of its input at the first
    // read.
    memory_source source;
    console_output out = make_console_output(out_sink.as_sink(), false);
    console_output error = make_console_output(error_sink.as_sink(), true);
    console_input in = make_console_input(source.as_source(), &out);
    // Used when a test passes no files of its own. no_weights lists no path, so any --pesi given
    // without weights would find its file missing.
    memory_files none;
    memory_weights no_weights;
    if (files != nullptr) files->out = &out_sink;
    // The clock adds one before it answers, so the first reading is 1 and two readings are never
    // equal.
    std::int64_t seconds = 0;
    const command_places places{(files != nullptr ? files : &none)->as_files(),
                                (weights != nullptr ? weights : &no_weights)->as_files(),
                                {progress_shown, {ticking_seconds, &seconds}}};
    const int status = run_exact_command(arguments.size(), arguments.data(), in, out, error, places);
    return {status, out_sink.data, error_sink.data};
}

// Covers the one-line answers: forms of the numbers, place of the flags, levels met exactly, and N
// past 32 bits. Each line must match to the last digit, with nothing on standard error.
TEST(exact_command, writes_one_line_for_the_probabilities_and_for_the_least_k) {
    struct arguments_case {
        std::vector<const char*> arguments;
        const char* line;
    };
    // A plain command prints the probability of exactly Z, then of at least Z. With --minimo the
    // line holds the least K, the probability at K - 1 and the one at K: for 365, 2 and 0.5 that
    // is 23, with 0.4757 at 22 still below the level and 0.5073 at 23 above it. At level 1 with Z
    // = 2 it takes one draw more than there are values, hence 366 for 365. --attesa prints a
    // single number.
    const arguments_case cases[] = {
        {{"365", "23", "2"}, "0.49975739248819043 0.50729723432398541\n"},
        {{"0x16D", "027", "+2"}, "0.49975739248819043 0.50729723432398541\n"},
        {{" 365 ", "23", "2"}, "0.49975739248819043 0.50729723432398541\n"},  // blanks around, as at a prompt
        {{"1000000", "1000000", "1"}, "1-6.5429278253760198e-199201 1\n"},
        {{"-1", "5", "5"}, "0 1\n"},
        {{"--minimo", "365", "2", "0.5"}, "23 0.47569530766255007 0.50729723432398541\n"},
        {{"0x16D", "2", "5E-1", "--minimo"}, "23 0.47569530766255007 0.50729723432398541\n"},  // the flag anywhere
        {{"--minimo", "2", "2", "0.5"}, "2 0 0.50000000000000000\n"},  // P(2) is 1/2 exactly: reached
        {{"--minimo", "365", "2", "1"}, "366 1-1.4549552156187034e-157 1\n"},
        // past 2^31 - 1 draws (1.8: "-" and the probability there)
        {{"--minimo", "2147483647", "2", "1"}, "2147483648 1-1.5684985837065128e-932640293 1\n"},
        // the 17 digits of P(23) are those of P: as many as show the step
        {{"--minimo", "365", "2", "0.50729723432398541"}, "24 0.507297234323985407 0.53834425791452879\n"},
        // N past 32 bits taken as written, in any of its forms
        {{"2^32", "2", "2"}, "2.3283064365386963e-10 2.3283064365386963e-10\n"},
        {{"4294967296", "2", "2"}, "2.3283064365386963e-10 2.3283064365386963e-10\n"},
        {{"0x100000000", "2", "2"}, "2.3283064365386963e-10 2.3283064365386963e-10\n"},
        {{"16^8", "2", "2"}, "2.3283064365386963e-10 2.3283064365386963e-10\n"},
        {{"-2^32", "2", "2"}, "2.3283064365386963e-10 2.3283064365386963e-10\n"},  // a magnitude, as in frequenza
        {{"2^31", "2", "2"}, "4.6566128730773926e-10 4.6566128730773926e-10\n"},  // as -2147483648
        {{"1e6", "1e6", "1"}, "1-6.5429278253760198e-199201 1\n"},
        // the expected wait: the classic one, and 2^64 identifiers' (Knuth's series: 5382943232.05119347951)
        {{"--attesa", "365", "2"}, "24.616585894598854\n"},
        {{"2^64", "--attesa", "2"}, "5382943232.0511935\n"},  // the flag anywhere
        {{"--attesa", "365", "1"}, "1\n"},
    };
    for (const arguments_case& c : cases) {
        const outcome result = run(c.arguments);
        EXPECT_EQ(result.status, exit_completed) << c.line;
        EXPECT_EQ(result.out, c.line);
        EXPECT_EQ(result.error, "");
    }
}

// Every answer 1.8 gave within 32 bits, recorded from its build
// (tests/data/exact_answers_1.8.txt): the same bytes, status 0, nothing on
// standard error.
TEST(exact_command, gives_1_8s_answers_within_32_bits_byte_for_byte) {
    std::ifstream table(FREQUENZA_EXACT_ANSWERS_1_8);
    // Stops the test here if the table cannot be opened, since the rest would have nothing to
    // compare.
    ASSERT_TRUE(table) << FREQUENZA_EXACT_ANSWERS_1_8;
    struct recorded {
        std::string command, out;
    };
    // The table is read as blocks: a line starting with "> " opens a command, and the lines below
    // it are its expected output. Lines starting with "#" are skipped, as is whatever comes before
    // the first command.
    std::vector<recorded> answers;
    for (std::string line; std::getline(table, line);) {
        // rfind with position 0 can match only at the start of the line, so it serves as a prefix
        // test.
        if (line.rfind("> ", 0) == 0) {
            answers.push_back({line.substr(2), ""});
        } else if (!answers.empty() && line.rfind("#", 0) != 0) {
            // getline drops the newline, so it is put back: the comparison below is of whole
            // output, line ends included.
            answers.back().out += line + "\n";
        }
    }
    // Guards against a table cut short or emptied, with which the loop below would pass having
    // compared little or nothing.
    EXPECT_GE(answers.size(), 300u);
    for (const recorded& answer : answers) {
        std::istringstream words(answer.command);
        std::vector<std::string> owned;
        // The command is split at blanks, so a recorded argument cannot itself contain one.
        for (std::string word; words >> word;) owned.push_back(word);
        std::vector<const char*> arguments;
        // The pointers are taken only once owned is complete. Adding a word may move the strings
        // already there, and with them the characters the earlier pointers refer to.
        for (const std::string& word : owned) arguments.push_back(word.c_str());
        const outcome result = run(arguments);
        EXPECT_EQ(result.status, exit_completed) << answer.command;
        EXPECT_EQ(result.out, answer.out) << answer.command;
        EXPECT_EQ(result.error, "") << answer.command;
    }
}

// Each bad command line must give one message in the same frame, the program's name before it and
// the pointer to --help after it, with nothing on standard output.
TEST(exact_command, refuses_bad_arguments_with_a_message_and_status_2) {
    struct bad_case {
        std::vector<const char*> arguments;
        const char* problem;
    };
    // The probabilities are judged as written, not as a double would hold them:
    // 1.0000000000000000001 is over 1 by 1e-19, far less than the 2.2e-16 between 1 and the next
    // double, and must still be refused. 1e1000000000000 is well formed and so counts as out of
    // range, while 1/2 and 1e are not numbers at all.
    const bad_case cases[] = {
        {{"abc", "23", "2"}, "N non valido: 'abc', nessuna cifra"},
        {{"365", "23x", "2"}, "K non valido: '23x', 'x' dopo il numero"},
        {{"365", "", "2"}, "K non valido: '', vuoto"},
        {{"0x", "1", "2"}, "N non valido: '0x', nessuna cifra dopo 0x"},
        {{"2^", "1", "2"}, "N non valido: '2^', nessuna cifra dopo ^"},
        {{"2^1001", "1", "2"}, "N non valido: '2^1001', oltre 2^1000"},
        {{"365", "23", "2.5"}, "Z non valido: '2.5', '.5' dopo il numero"},
        {{"365", "23"}, "servono tre numeri, N K Z, o nessuno"},
        {{"1", "2", "3", "4"}, "servono tre numeri, N K Z, o nessuno"},
        {{"--verbose"}, "servono tre numeri, N K Z, o nessuno"},
        {{"--minimo", "365", "2"}, "servono tre valori dopo --minimo, N Z P, o nessuno"},
        {{"--minimo", "365", "2x", "0.5"}, "Z non valido: '2x', 'x' dopo il numero"},
        {{"--minimo", "365", "2", "abc"}, "probabilita' non valida: 'abc'"},
        {{"--minimo", "365", "2", "0.5.1"}, "probabilita' non valida: '0.5.1'"},
        {{"--minimo", "365", "2", "1e"}, "probabilita' non valida: '1e'"},
        {{"--minimo", "365", "2", "1/2"}, "probabilita' non valida: '1/2'"},
        {{"--minimo", "365", "2", "0"}, "probabilita' fuori da (0, 1]: '0'"},
        {{"--minimo", "365", "2", "-0.5"}, "probabilita' fuori da (0, 1]: '-0.5'"},
        {{"--minimo", "365", "2", "1.0000000000000000001"}, "probabilita' fuori da (0, 1]: '1.0000000000000000001'"},
        {{"--minimo", "365", "2", "1e1000000000000"}, "probabilita' fuori da (0, 1]: '1e1000000000000'"},
        {{"--curva", "365", "2", "1"}, "servono quattro o cinque numeri dopo --curva, N Z K1 K2 [PASSO]"},
        {{"--curva", "365", "2", "5", "1"}, "K1 oltre K2"},
        {{"--curva", "365", "2", "1", "5", "1e"}, "PASSO non valido: '1e', nessuna cifra dopo e"},
        {{"--curva", "365", "2", "1", "5", "0"}, "PASSO deve essere almeno 1"},
        {{"--curva", "365", "2", "1", "5", "--grafico"}, "--grafico senza il nome del file"},
        {{"365", "23", "2", "--grafico", "x.svg"}, "--grafico solo con --curva"},
        {{"--curva", "365", "2", "1", "5", "--soglia", "0.9"}, "--soglia solo con --grafico"},
        {{"--curva", "365", "2", "1", "5", "--grafico", "x.svg", "--soglia"}, "--soglia senza la probabilita'"},
        {{"--curva", "365", "2", "1", "5", "--grafico", "x.svg", "--soglia", "2"}, "probabilita' fuori da (0, 1]: '2'"},
        {{"--minimo", "--curva", "365", "2", "1", "5"}, "--minimo e --curva insieme"},
        {{"--attesa", "365", "2", "--minimo"}, "--attesa e --minimo insieme"},
        {{"--minimo", "--minimo", "365", "2", "0.5"}, "--minimo due volte"},
        {{"--curva", "365", "2", "1", "5", "--grafico", "a.svg", "--grafico", "b.svg"}, "--grafico due volte"},
        {{"--pesi", "a", "--pesi", "a", "5", "2"}, "--pesi due volte"},
        {{"--attesa", "365"}, "servono due numeri dopo --attesa, N Z, o nessuno"},
        {{"--attesa", "365", "2", "3"}, "servono due numeri dopo --attesa, N Z, o nessuno"},
        {{"--attesa", "365", "two"}, "Z non valido: 'two', nessuna cifra"},
    };
    for (const bad_case& c : cases) {
        memory_files files;
        const outcome result = run(c.arguments, &files);
        EXPECT_EQ(result.status, exit_usage) << c.problem;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.error, std::string("frequenza-esatta: ") + c.problem + " (frequenza-esatta --help)\n");
        // Both check and open record the target, so an empty one shows that the arguments were
        // refused before either was called.
        EXPECT_EQ(files.target, "") << "no picture is begun";
    }
}

// Splits a line at its tabs.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    // Two tabs in a row give an empty field between them, but a tab at the very end adds none.
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// Compares each line of a curve with exact_probabilities called for that K alone, so a curve may
// not differ from single answers by even a digit.
TEST(exact_command, writes_a_curve_line_for_each_k_as_its_single_evaluation) {
    // From K = -3 (nothing drawn) in steps of 7, past the pigeonhole (K > 2 (Z - 1) 6 = 24).
    const outcome result = run({"--curva", "6", "3", "-3", "40", "7"});
    ASSERT_EQ(result.status, exit_completed);
    std::istringstream lines(result.out);
    // Follows the K that each line should carry: -3, 4, 11, 18, 25, 32, 39. The last three lie
    // past the 24 named above.
    std::int32_t k = -3;
    for (std::string line; std::getline(lines, line); k += 7) {
        SCOPED_TRACE(line);
        // The order here is N, K, Z, whereas --curva takes N and Z first and then the range of K.
        const exact_result single = exact_probabilities(6, k, 3);
        EXPECT_EQ(fields_of(line),
                  (std::vector<std::string>{std::to_string(k), single.exactly.token, single.at_least.token}));
    }
    // Seven lines take k from -3 to -3 + 7 * 7 = 46. A missing or an extra line would leave
    // another value, which the loop alone would not notice. K2 = 40 is not on a step, so it gets
    // no line.
    EXPECT_EQ(k, 46);
    // With K1 equal to K2 and no step given, the curve is a single line.
    EXPECT_EQ(run({"--curva", "365", "2", "23", "23"}).out, "23\t0.49975739248819043\t0.50729723432398541\n");
}

// Checks first a picture that succeeds, then its marks, then the refusal of each step in turn.
TEST(exact_command, writes_the_picture_beside_the_lines_and_keeps_it_only_whole) {
    memory_files files;
    const outcome drawn = run({"--curva", "365", "2", "1", "60", "--grafico", "curve.svg"}, &files);
    EXPECT_EQ(drawn.status, exit_completed);
    EXPECT_EQ(drawn.out.substr(0, 2), "1\t");
    EXPECT_EQ(files.target, "curve.svg");
    EXPECT_TRUE(files.checked);
    EXPECT_EQ(files.out_at_open, drawn.out) << "the file is made once every point is there";
    EXPECT_TRUE(files.kept);
    EXPECT_EQ(files.file.data.rfind("<?xml", 0), 0u);
    // "</svg>" and its newline are seven bytes. With fewer bytes in the file the subtraction would
    // wrap and substr throw, which fails the test as well.
    EXPECT_EQ(files.file.data.substr(files.file.data.size() - 7), "</svg>\n");
    // where each curve first reaches 1/2, and a level asked: at least 2 at
    // the least K itself, 23 and 41 (P(41) = 0.903), exactly 2 at the
    // first point computed, 24 and 42
    memory_files marked;
    run({"--curva", "365", "2", "1", "60", "--grafico", "curve.svg", "--soglia", "0.9"}, &marked);
    // The angle brackets tie each mark to the whole text of an element, so "K = 23" is not found
    // inside a longer number such as 230.
    for (const char* mark : {">K = 23<", ">K = 24<", ">K = 41<", ">K = 42<"}) {
        EXPECT_NE(marked.file.data.find(mark), std::string::npos) << mark;
    }

    struct refusal_case {
        bool check, open, write, close;
    };
    // Each row refuses one step alone: check, open, write, close. The status and message must be
    // the same for all four, while the expectations below tell them apart by how far the run went.
    const refusal_case refusals[] = {{true, false, false, false},
                                     {false, true, false, false},
                                     {false, false, true, false},
                                     {false, false, false, true}};
    for (const refusal_case& r : refusals) {
        memory_files refusing;
        refusing.refuse_check = r.check;
        refusing.refuse_open = r.open;
        // The refusal is set on the sink itself: the file opens normally and fails only when
        // written to.
        refusing.file.refuse = r.write;
        refusing.refuse_close = r.close;
        const outcome refused = run({"--curva", "365", "2", "1", "60", "--grafico", "dir/curve.svg"}, &refusing);
        EXPECT_EQ(refused.status, exit_output_failed);
        EXPECT_EQ(refused.error, "frequenza-esatta: il grafico non si puo' scrivere in 'dir/curve.svg'\n");
        EXPECT_FALSE(refusing.kept);
        // Only the first row refuses the check, so in the other three open must have been called.
        EXPECT_EQ(refusing.opened, !r.check) << "no file is made for a target refused";
        // A refused opening leaves nothing to close. After a refused write the file must still be
        // closed, with kept false.
        EXPECT_EQ(refusing.closed, !r.check && !r.open) << "a file made is closed, kept or not";
        // For the first row no line may have been written. In the other three the curve's lines
        // are already out when the picture fails, and they stay.
        EXPECT_EQ(refused.out.empty(), r.check) << "a target refused stops the run before the calculation";
    }
}

// On a terminal a curve says how far it is, a line rewritten in place at
// most once a second and wiped at the end; the lines are the same.
TEST(exact_command, shows_a_curves_progress_where_asked) {
    const outcome quiet = run({"--curva", "365", "2", "1", "9"});
    // The clock moves on at every reading, so the limit of one line a second holds nothing back
    // and the progress lines can be foreseen: nine points are told at 4, 8 and 9.
    const outcome shown = run({"--curva", "365", "2", "1", "9"}, nullptr, false, nullptr, true);
    EXPECT_EQ(shown.out, quiet.out);
    EXPECT_EQ(quiet.error, "");
    // Kept apart because its length sets the wiping. It counts the leading "\r" too, so the blanks
    // are one more than the characters to cover, and the final "\r" brings the cursor back to the
    // start.
    const std::string last = "\rfrequenza-esatta --curva: 9 punti di 9  ";
    EXPECT_EQ(shown.error, "\rfrequenza-esatta --curva: 4 punti di 9  \rfrequenza-esatta --curva: 8 punti di 9  " + last +
                               "\r" + std::string(last.size(), ' ') + "\r")
        << "a batch of four points a processor at a time";
}

TEST(exact_command, answers_help_and_version) {
    const outcome version = run({"--version"});
    EXPECT_EQ(version.status, exit_completed);
    // The version is joined to the text by the compiler, so the macro has to be a string literal.
    EXPECT_EQ(version.out, "frequenza-esatta " FREQUENZA_VERSION "\n");
    const outcome help = run({"--help"});
    EXPECT_EQ(help.status, exit_completed);
    // Only the first line of the help is fixed, so the text below it may change without touching
    // this test.
    EXPECT_EQ(help.out.rfind("Uso: frequenza-esatta [N K Z]\n", 0), 0u);
}

TEST(exact_command, ends_with_status_1_when_its_output_is_refused) {
    // No arguments, three numbers, --minimo and --curva: the status must be the same whichever
    // kind of command finds its output refused.
    const std::vector<std::vector<const char*>> commands = {
        {}, {"365", "23", "2"}, {"--minimo", "365", "2", "0.5"}, {"--curva", "365", "2", "1", "3"}};
    for (const auto& arguments : commands) {
        EXPECT_EQ(run(arguments, nullptr, true).status, exit_output_failed);
    }
}

// The weights of the files the --pesi tests read: the births' first week,
// 365 equal days, and files that are no weights.
memory_weights weights_files_of_tests() {
    memory_weights w;
    w.files["week.csv"].bytes = "01-01,80185\n01-02,91843\n01-03,105479\n01-04,106630\n01-05,104936\n"
                                "01-06,105613\n01-07,106407\n";
    std::string equal;
    // Each weight has a comment line before it, so the file has 730 lines but 365 weights. They
    // are 2.50 rather than 1, since only their being equal should matter.
    for (int day = 0; day < 365; ++day) equal += "# a day\n2.50\n";
    w.files["equal.txt"].bytes = equal;
    w.files["words.txt"].bytes = "1\n2\nabc\n";
    w.files["negative.txt"].bytes = "1\n\n-2\n";
    w.files["long.txt"].bytes = "1\n" + std::string(5000, '1') + "\n";
    w.files["zeros.txt"].bytes = "0\n0.0\n";
    w.files["empty.txt"].bytes = "";
    // The length is given because the bytes contain zeros, at which a plain literal would end; the
    // tenth byte is the literal's own terminator. The literal is split after \x7f because E is a
    // hexadecimal digit and would be read as part of the escape.
    w.files["binary.bin"].bytes = std::string("\x7f" "ELF\x02\x01\x01\0\0", 10);
    w.files["folder"].state = weights_file_state::folder;
    w.files["device"].state = weights_file_state::not_a_file;
    w.files["secret"].state = weights_file_state::denied;
    w.files["broken"].state = weights_file_state::unreadable;
    w.files["torn.txt"].bytes = "1\n2\n";
    // Its two lines are good weights in themselves. Only the close reports the failure, and the
    // command must then refuse the file.
    w.files["torn.txt"].read_fails = true;
    return w;
}

// With --pesi the file takes the place of N, so the numbers left are K Z, Z P, Z K1 K2 or Z alone.
// The lines have the same form as without weights. The file holds seven values, so at K = 8 at
// least 2 is certain and its probability is written as 1.
TEST(exact_command, takes_the_weights_of_a_file_for_each_line) {
    memory_weights weights = weights_files_of_tests();
    struct weights_case {
        std::vector<const char*> arguments;
        const char* lines;
    };
    // The lines' values by exact rationals (the product of the days'
    // generating functions) of their own.
    const weights_case cases[] = {
        {{"--pesi", "week.csv", "3", "2"}, "0.36960996902723341 0.39054528599168703\n"},
        {{"3", "--pesi", "week.csv", "2"}, "0.36960996902723341 0.39054528599168703\n"},  // the option anywhere
        {{"--pesi", "week.csv", "8", "1"}, "0.96518158747943064 1\n"},
        {{"--pesi", "week.csv", "--minimo", "3", "0.5"}, "8 0.44322786745874387 0.59964416999762512\n"},
        {{"--pesi", "week.csv", "--curva", "2", "0", "8", "4"},
         "0\t0\t0\n4\t0.57882438321799125\t0.65338425455897104\n8\t0.85747265201589373\t1\n"},
        // the expected waits, by the sums of the misses in exact rationals
        {{"--pesi", "week.csv", "--attesa", "2"}, "4.0072524905564731\n"},
        {{"--attesa", "3", "--pesi", "week.csv"}, "7.9056596268376086\n"},
        {{"--pesi", "week.csv", "--attesa", "1"}, "1\n"},
        // K and Z as the command line takes them
        {{"--pesi", "week.csv", "2^40", "2"}, "6.4000633246020333e-57997452157 1\n"},
        {{"--pesi", "week.csv", "0x3", "+2"}, "0.36960996902723341 0.39054528599168703\n"},
    };
    for (const weights_case& c : cases) {
        const outcome result = run(c.arguments, nullptr, false, &weights);
        EXPECT_EQ(result.status, exit_completed) << c.lines;
        EXPECT_EQ(result.out, c.lines);
        EXPECT_EQ(result.error, "");
        EXPECT_TRUE(weights.closed);
    }
}

// A file of 365 equal weights must give the very bytes of N = 365, in lines, least K, curves,
// waits and pictures alike.
TEST(exact_command, answers_equal_weights_byte_for_byte_as_equal_values) {
    memory_weights weights = weights_files_of_tests();
    // Each pair is the command with the file and the same one with 365 in its place. The level
    // 0.50729723432398541 is a close test: P(23) is just below it, so both must go on to 24.
    const std::vector<std::pair<std::vector<const char*>, std::vector<const char*>>> pairs = {
        {{"--pesi", "equal.txt", "23", "2"}, {"365", "23", "2"}},
        {{"--pesi", "equal.txt", "1000", "8"}, {"365", "1000", "8"}},
        {{"--pesi", "equal.txt", "--minimo", "3", "0.5"}, {"--minimo", "365", "3", "0.5"}},
        {{"--pesi", "equal.txt", "--curva", "2", "1", "60", "7"}, {"--curva", "365", "2", "1", "60", "7"}},
        {{"--pesi", "equal.txt", "--attesa", "2"}, {"--attesa", "365", "2"}},
        {{"--pesi", "equal.txt", "--attesa", "1001"}, {"--attesa", "365", "1001"}},
        {{"--pesi", "equal.txt", "--minimo", "2", "0.50729723432398541"}, {"--minimo", "365", "2", "0.50729723432398541"}},
        {{"--pesi", "equal.txt", "--minimo", "2^33", "0.5"}, {"--minimo", "365", "2^33", "0.5"}},
    };
    for (const auto& [weighted, equal] : pairs) {
        const outcome a = run(weighted, nullptr, false, &weights);
        const outcome b = run(equal);
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.error, b.error);
    }
    memory_files weighted_picture, equal_picture;
    run({"--pesi", "equal.txt", "--curva", "2", "1", "60", "--grafico", "a.svg", "--soglia", "0.9"}, &weighted_picture,
        false, &weights);
    run({"--curva", "365", "2", "1", "60", "--grafico", "a.svg", "--soglia", "0.9"}, &equal_picture);
    EXPECT_EQ(weighted_picture.file.data, equal_picture.file.data);
    // The two pictures are already known to be the same, so finding the title in one is enough:
    // equal weights are shown as N = 365, not as weights.
    EXPECT_NE(equal_picture.file.data.find("N = 365, Z = 2"), std::string::npos);
    memory_files week_picture;
    run({"--pesi", "week.csv", "--curva", "2", "1", "9", "--grafico", "w.svg"}, &week_picture, false, &weights);
    // Unequal weights have no single N to show, so the title gives the number of values, seven for
    // this file.
    EXPECT_NE(week_picture.file.data.find("7 valori con pesi, Z = 2"), std::string::npos);
    EXPECT_EQ(week_picture.spared, "week.csv") << "the picture's check is told which file holds the weights";
    EXPECT_EQ(equal_picture.spared, "") << "and that there is none for equal values";
}

// A file that opens but holds no weights is named with the line at fault, or without one when the
// trouble is the whole file, as with zeros.txt and empty.txt. A file that cannot be opened or read
// through gets a message on its state instead.
TEST(exact_command, refuses_a_weights_file_that_is_no_weights_with_its_line_and_status_2) {
    memory_weights weights = weights_files_of_tests();
    struct refusal_case {
        std::vector<const char*> arguments;
        const char* problem;
    };
    const refusal_case cases[] = {
        {{"--pesi", "words.txt", "23", "2"}, "'words.txt', riga 3: non e' un peso: 'abc'"},
        {{"--pesi", "negative.txt", "23", "2"}, "'negative.txt', riga 3: peso negativo: '-2'"},
        {{"--pesi", "long.txt", "23", "2"}, "'long.txt', riga 2: oltre 4096 byte"},
        {{"--pesi", "zeros.txt", "23", "2"}, "'zeros.txt': nessun peso sopra 0"},
        {{"--pesi", "empty.txt", "--minimo", "2", "0.5"}, "'empty.txt': nessun peso sopra 0"},
        {{"--pesi", "binary.bin", "--curva", "2", "1", "5"}, "'binary.bin', riga 1: non e' un peso"},
        {{"--pesi", "none.txt", "23", "2"}, "il file dei pesi 'none.txt' non esiste"},
        {{"--pesi", "folder", "23", "2"}, "il file dei pesi 'folder' e' una cartella"},
        {{"--pesi", "device", "23", "2"}, "il file dei pesi 'device' non e' un file regolare"},
        {{"--pesi", "secret", "23", "2"}, "il file dei pesi 'secret' non si puo' leggere: permesso negato"},
        {{"--pesi", "broken", "23", "2"}, "il file dei pesi 'broken' non si puo' leggere"},
        {{"--pesi", "torn.txt", "23", "2"}, "il file dei pesi 'torn.txt' non si puo' leggere"},
        {{"--pesi"}, "--pesi senza il nome del file"},
        {{"--pesi", "week.csv"}, "servono due numeri dopo --pesi FILE, K Z"},
        {{"--pesi", "week.csv", "23"}, "servono due numeri dopo --pesi FILE, K Z"},
        {{"--pesi", "week.csv", "365", "23", "2"}, "servono due numeri dopo --pesi FILE, K Z"},
        {{"--pesi", "week.csv", "--minimo"}, "servono due valori dopo --pesi FILE --minimo, Z P"},
        {{"--pesi", "week.csv", "--minimo", "2"}, "servono due valori dopo --pesi FILE --minimo, Z P"},
        {{"--pesi", "week.csv", "--curva", "2", "1"}, "servono tre o quattro numeri dopo --pesi FILE --curva, Z K1 K2 [PASSO]"},
        {{"--pesi", "week.csv", "--attesa"}, "serve un numero dopo --pesi FILE --attesa, Z"},
        {{"--pesi", "week.csv", "--attesa", "2", "3"}, "serve un numero dopo --pesi FILE --attesa, Z"},
        {{"--pesi", "week.csv", "--attesa", "2", "--minimo"}, "--attesa e --minimo insieme"},
        {{"--pesi", "week.csv", "2x", "2"}, "K non valido: '2x', 'x' dopo il numero"},
        {{"--pesi", "week.csv", "--attesa", "two"}, "Z non valido: 'two', nessuna cifra"},
        {{"--pesi", "week.csv", "--curva", "2", "1", "9", "--soglia", "0.5"}, "--soglia solo con --grafico"},
        {{"--pesi", "week.csv", "--minimo", "2", "2"}, "probabilita' fuori da (0, 1]: '2'"},
        {{"--pesi", "week.csv", "--curva", "2", "5", "1"}, "K1 oltre K2"},
        {{"--pesi", "words.txt", "2x", "2"}, "'words.txt', riga 3: non e' un peso: 'abc'"},  // the file first
    };
    for (const refusal_case& c : cases) {
        memory_files files;
        const outcome result = run(c.arguments, &files, false, &weights);
        EXPECT_EQ(result.status, exit_usage) << c.problem;
        EXPECT_EQ(result.out, "") << c.problem;
        EXPECT_EQ(result.error, std::string("frequenza-esatta: ") + c.problem + " (frequenza-esatta --help)\n");
        // Holds for a file given up halfway, as words.txt is at its third line, and also where
        // none was opened.
        EXPECT_TRUE(weights.closed) << c.problem;
        EXPECT_FALSE(files.checked) << "no picture is begun";
    }
}

}  // namespace
}  // namespace frequenza
