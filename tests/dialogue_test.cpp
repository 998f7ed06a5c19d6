/*
 * Drives the whole question-and-answer dialogue in memory and compares the bytes it writes with
 * transcripts assembled from the text blocks below. Answers flow from a memory_source through a
 * console_input into run_dialogue, and its text flows through a console_output into a memory_sink;
 * a stopped clock supplies the seed, so hit counts repeat from run to run. The run helper builds
 * this chain and returns copies of the results. Tests that inspect the streams afterwards, refuse
 * writes or supply their own trial_runner build the chain themselves. One test changes the race
 * slice size, a setting that outlives it, and resets it before it ends.
 */
#include "dialogue/dialogue.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/strategy_race.hpp"
#include "memory_streams.hpp"
#include "trial/trial.hpp"

namespace frequenza {
namespace {

using testing::memory_sink;
using testing::memory_source;
using testing::unconsumed;

// FREQUENZA_VERSION has to be a string literal, because it is joined to its neighbours at compile
// time.
const std::string banner =
    "Programma per il calcolo della frequenza per cui\n"
    "in un insieme di N elementi, estraendone K con rimessa,\n"
    "se ne ottengano esattamente Z uguali.\n"
    "\n\n"
    "frequenza " FREQUENZA_VERSION
    ": stima per simulazione, con un generatore pseudo-casuale proprio\n"
    "inizializzato dall'orologio di sistema.\n"
    "\n\n";
// The four prompts follow each other without line breaks: typed answers are not echoed into the
// output, so a transcript holds the prompts back to back.
const std::string prompts =
    "Digitare il numero di prove: "
    "Digitare il numero N: "
    "Digitare il numero K: "
    "Digitare il numero Z: ";
const std::string progress = "\n\n Sto calcolando....... \n\n\n";
const std::string closing = "\n\nInserire un numero e digitare invio per terminare...";

// Takes the numbers as text, so that each case spells out the expected formatting itself: 2 hits
// in 3 trials must print as 0.666667, 10 in 10 as 1, and 0 in 0 as 0.
std::string result_line(const std::string& n, const std::string& k, const std::string& z, const std::string& hits,
                        const std::string& trials, const std::string& frequency) {
    return "La frequenza per cui in un insieme di " + n + " elementi, estraendone " + k +
           " con rimessa se ne ottengano esattamente " + z + " uguali, e': " + hits + " / " + trials + " = " +
           frequency + "\n";
}

// Named constants at namespace scope, since stopped_clock is given their addresses and these stay
// valid for as long as the tests run.
constexpr std::int64_t second_one = 1, second_42 = 42, an_hour_before_1970 = -3600;
const clock_source clock_at_one = stopped_clock(&second_one);
const clock_source clock_at_42 = stopped_clock(&second_42);
const clock_source clock_before_1970 = stopped_clock(&an_hour_before_1970);

struct run_result {
    int status;
    std::string output;
    std::string error;
    std::vector<std::string> seen_at_each_wait;
};

// With the defaults the source may hand over its whole input in one read, as these inputs are far
// shorter than 2^20 bytes; a small chunk splits numbers and line ends across reads instead.
run_result run(const std::string& input, clock_source clock = clock_at_one, bool terminal = false,
               std::size_t chunk = 1 << 20, line_ends rules = line_ends::lf, machine_limits limits = {}) {
    memory_sink out_sink, err_sink;
    memory_source source;
    source.data = input;
    source.chunk = chunk;
    // The source looks at the sink, not at the console_output, so what it records at each wait is
    // the text that has really gone out, without what is still buffered.
    source.watched = &out_sink;
    console_output out = make_console_output(out_sink.as_sink(), terminal, rules);
    // The input knows the output it belongs to, so that pending prompts can be flushed before a
    // read waits; without this link a buffered prompt could stay invisible while the user is
    // expected to answer it.
    console_input in = make_console_input(source.as_source(), &out, rules);
    const int status = run_dialogue(in, out, err_sink.as_sink(), clock, limits);
    return {status, out_sink.data, err_sink.data, source.seen_at_each_wait};
}

TEST(dialogue, writes_the_whole_transcript_of_a_run) {
    struct transcript_case {
        const char* what;
        std::string input;
        clock_source clock;
        std::string result;
    };
    // Numbers are read with their base prefix and wrap at 32 bits: 0x3e8 is 1000, and 4294967306 =
    // 2^32 + 10 counts as 10. In "08" the leading 0 selects octal, so N ends as 0 before the 8,
    // which K then reads. A letter for the trials gives 0 trials, whereas input that ends there
    // leaves the default of 10000000. After a failed entry the remaining numbers are 0. Where an x
    // follows the four numbers, it is the entry that ends the closing read.
    const transcript_case cases[] = {
        {"three known hits from seed 1", "3\n6\n6\n2\nx\n", clock_at_one, result_line("6", "6", "2", "3", "3", "1")},
        {"seed 42: two hits in three", "3\n6\n6\n2\nx\n", clock_at_42,
         result_line("6", "6", "2", "2", "3", "0.666667")},
        {"dice, a thousand trials", "1000\n6\n6\n2\nx\n", clock_at_one,
         result_line("6", "6", "2", "802", "1000", "0.802")},
        {"the clock before 1970 seeds -1", "1000\n6\n6\n2\nx\n", clock_before_1970,
         result_line("6", "6", "2", "781", "1000", "0.781")},
        {"all four on one line", "1000 6 6 2\nx\n", clock_at_one, result_line("6", "6", "2", "802", "1000", "0.802")},
        {"other bases and blank lines", "\n\n0x3e8\n06\n+6\n02\nx\n", clock_at_one,
         result_line("6", "6", "2", "802", "1000", "0.802")},
        {"negative trial count", "-5\n6\n6\n2\nx\n", clock_at_one, result_line("6", "6", "2", "0", "-5", "0")},
        {"zero trials", "0\n6\n6\n2\nx\n", clock_at_one, result_line("6", "6", "2", "0", "0", "0")},
        {"empty draws", "10\n6\n0\n0\nx\n", clock_at_one, result_line("6", "0", "0", "0", "10", "0")},
        {"N = 0: every draw equal", "10\n0\n4\n4\nx\n", clock_at_one, result_line("0", "4", "4", "10", "10", "1")},
        {"N = -1: the sentinel never closes a run", "10\n-1\n4\n4\nx\n", clock_at_one,
         result_line("-1", "4", "4", "0", "10", "0")},
        {"largest N", "10\n2147483647\n3\n1\nx\n", clock_at_one, result_line("2147483647", "3", "1", "10", "10", "1")},
        {"wrapped numbers", "4294967306\n6\n6\n2\nx\n", clock_at_one, result_line("6", "6", "2", "8", "10", "0.8")},
        {"a letter for the trials: 0 trials, nothing else read", "abc\n6\n6\n2\n", clock_at_one,
         result_line("0", "0", "0", "0", "0", "0")},
        {"a letter for N", "100\nx\n6\n2\n", clock_at_one, result_line("0", "0", "0", "0", "100", "0")},
        {"a letter for K", "100\n6\nx\n2\n", clock_at_one, result_line("6", "0", "0", "0", "100", "0")},
        {"a letter for Z", "100\n6\n6\nx\n", clock_at_one, result_line("6", "6", "0", "0", "100", "0")},
        {"3.5 trials: three, then N fails on the point", "3.5\n6\n6\n2\n", clock_at_one,
         result_line("0", "0", "0", "0", "3", "0")},
        {"08 for N: N is 0 and K is 8", "10\n08\n1\n", clock_at_one, result_line("0", "8", "1", "0", "10", "0")},
        {"input ends at the trials: the default count", "", clock_at_one,
         result_line("0", "0", "0", "0", "10000000", "0")},
        {"input ends at N", "100\n", clock_at_one, result_line("0", "0", "0", "0", "100", "0")},
        {"input ends at K", "100\n6\n", clock_at_one, result_line("6", "0", "0", "0", "100", "0")},
        {"input ends at Z", "10\n0\n3\n", clock_at_one, result_line("0", "3", "0", "0", "10", "0")},
        {"input ends right after Z", "10\n0\n3\n3", clock_at_one, result_line("0", "3", "3", "10", "10", "1")},
        {"input ends at the closing read", "10\n0\n3\n3\n\n  \n", clock_at_one,
         result_line("0", "3", "3", "10", "10", "1")},
    };
    for (const auto& c : cases) {
        // The expected text is the same for one processor and for three, so a hit count that
        // depended on how trials are shared out among threads would fail here.
        for (unsigned processors : {1u, 3u}) {
            SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(processors) + " processors");
            const run_result r =
                run(c.input, c.clock, false, 1 << 20, line_ends::lf, {processors, no_memory_limit, {}});
            EXPECT_EQ(r.status, exit_completed);
            // The full set of prompts is expected even in the cases where an early entry fails:
            // the dialogue goes on asking, computes with what it has and still reports success.
            EXPECT_EQ(r.output, banner + prompts + progress + c.result + closing);
            EXPECT_EQ(r.error, "");
        }
    }
}

TEST(dialogue, writes_the_same_bytes_on_any_number_of_processors_in_any_memory) {
    // Long enough runs that threads start: 4.6 * 10^7 and 10^7 draws; rooms
    // that hold no table, one thread's and no bound.
    for (const char* input : {"2000000\n365\n23\n2\nx\n", "10000\n1000\n1000\n3\nx\n"}) {
        SCOPED_TRACE(input);
        const run_result one = run(input, clock_at_42, false, 1 << 20, line_ends::lf, {1, no_memory_limit, {}});
        // The third and fourth entries differ in kind: 8 processors with no bound, then 3
        // processors in a room of 6 << 20 = 6291456, enough for one thread's table; 4000 holds
        // none. Each run is compared with the single-threaded, unbounded one, not with a
        // written-out result.
        const machine_limits limits[] = {{2, no_memory_limit, {}},
                                         {3, no_memory_limit, {}},
                                         {8, no_memory_limit, {}},
                                         {3, std::uint64_t{6} << 20, {}},
                                         {3, 4000, {}}};
        for (const machine_limits& many_limits : limits) {
            const run_result many = run(input, clock_at_42, false, 1 << 20, line_ends::lf, many_limits);
            EXPECT_EQ(many.status, one.status);
            EXPECT_EQ(many.output, one.output)
                << many_limits.processors << " processors, room " << many_limits.memory_room;
        }
    }
}

// A clock that moves on by anything from 0 to 0.1 ms at each reading.
struct erratic_clock {
    // The state advances as a linear congruential generator modulo 2^64, where unsigned overflow
    // is the intended wrap. Its upper 24 bits, modulo 100000, give a step of 0 to 99999
    // nanoseconds, so now may stand still but does not go back in a run of this length.
    std::uint64_t state, now;
    static std::uint64_t read(void* context) {
        auto& clock = *static_cast<erratic_clock*>(context);
        clock.state = clock.state * 6364136223846793005u + 1442695040888963407u;
        return clock.now += (clock.state >> 40) % 100'000;
    }
};

TEST(dialogue, writes_the_same_bytes_whatever_the_race_of_strategies_finds) {
    // Slices of 2^10 draws, so that a run of 1.4 * 10^7 draws races its
    // candidates, on one thread and on three, as often as the clock lets.
    assume_race_slice_draws(1 << 10);
    // 600000 trials of 23 draws make 13800000 draws, many thousands of slices of 1024, which
    // leaves plenty of room for the erratic timings to change which strategy wins.
    const char* input = "600000\n365\n23\n2\nx\n";
    const run_result plain = run(input, clock_at_42, false, 1 << 20, line_ends::lf, {1, no_memory_limit, {}});
    for (unsigned processors : {1u, 3u}) {
        // A fresh clock for each processor count, seeded with 1 or 3 so that the two runs see
        // different timings. It is passed by address and must outlive the run.
        erratic_clock erratic{processors, 0};
        const run_result raced = run(input, clock_at_42, false, 1 << 20, line_ends::lf,
                                     {processors, no_memory_limit, {erratic_clock::read, &erratic}});
        EXPECT_EQ(raced.output, plain.output) << processors << " processors";
        // Shows that the clock was really read; otherwise equal output would say nothing about the
        // race.
        EXPECT_GT(erratic.now, 0u);
    }
    // The slice size is not tied to a run, so it would carry over into later tests. The checks
    // above are EXPECTs, which do not return early, so this reset is reached even when they fail.
    assume_race_slice_draws(0);
}

TEST(dialogue, shows_each_prompt_before_it_waits) {
    const run_result r = run("100\n6\n6\n2\n\n\nq\n", clock_at_one, false, 1);
    ASSERT_FALSE(r.seen_at_each_wait.empty());
    std::string expected_screen = banner;
    const char* prompt_texts[] = {
        "Digitare il numero di prove: ", "Digitare il numero N: ", "Digitare il numero K: ", "Digitare il numero Z: "};
    // Index into the recorded waits. The loop checks the first wait after each new prompt, then
    // moves past those with the same screen; the ASSERT_LT keeps a missing wait from indexing
    // beyond the end.
    std::size_t wait = 0;
    for (const char* prompt : prompt_texts) {
        expected_screen += prompt;
        ASSERT_LT(wait, r.seen_at_each_wait.size());
        EXPECT_EQ(r.seen_at_each_wait[wait], expected_screen);
        // The source hands out one byte a read: skip the further waits on the same screen.
        while (wait < r.seen_at_each_wait.size() && r.seen_at_each_wait[wait] == expected_screen) ++wait;
    }
    const std::string final_screen =
        expected_screen + progress + result_line("6", "6", "2", "79", "100", "0.79") + closing;
    EXPECT_EQ(r.seen_at_each_wait.back(), final_screen) << "empty lines at the closing prompt keep it waiting";
    // The line feed after the 2 was already fetched at the Z prompt, to find the end of the
    // number. That leaves two line feeds and the q, one byte a read, so three waits on the final
    // screen.
    EXPECT_EQ(r.seen_at_each_wait.size() - wait, 3u) << "two empty lines, then q";
    EXPECT_EQ(r.output, final_screen);
}

TEST(dialogue, a_second_number_after_z_ends_the_closing_read_at_once) {
    // Chunks of three bytes split the input as "10\n", "0\n3", "\n3 " and "9\n", so the 9 that
    // ends the closing read arrives in a read of its own.
    const run_result r = run("10\n0\n3\n3 9\n", clock_at_one, false, 3);
    EXPECT_EQ(r.status, exit_completed);
    EXPECT_EQ(r.output, banner + prompts + progress + result_line("0", "3", "3", "10", "10", "1") + closing);
}

TEST(dialogue, a_buffer_that_cannot_be_had_ends_with_status_3_and_loses_buffered_output) {
    struct failure_case {
        const char* input;
        bool terminal;
        std::string output;
    };
    const failure_case cases[] = {
        // Buffered: the reads flushed up to the last prompt; the progress line is lost.
        {"10\n6\n-1\n2\n", false, banner + prompts},
        {"10\n6\n-2147483648\n2\n", false, banner + prompts},
        // On a terminal every write went out at once.
        {"10\n6\n-1\n2\n", true, banner + prompts + progress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const run_result r = run(c.input, clock_at_one, c.terminal);
        EXPECT_EQ(r.status, exit_allocation_failed);
        // The message goes straight to the error sink, not through a console_output, so its CR LF
        // is the same whichever line_ends the dialogue uses.
        EXPECT_EQ(r.error, "\r\nAbnormal program termination\r\n");
        EXPECT_EQ(r.output, c.output);
    }
}

TEST(dialogue, an_output_that_refuses_a_write_ends_a_completed_run_with_status_1) {
    // The same run with its output refusing every write from the first, the
    // second, ... to the final flush: the reads and the trials go on the
    // same, the refused bytes are lost, and the status tells.
    struct refusal_case {
        const char* what;
        std::string input;
        bool terminal;
        int status;
    };
    const refusal_case cases[] = {
        {"a completed run, buffered", "1000\n6\n6\n2\nx\n", false, exit_output_failed},
        {"a completed run on a terminal", "1000\n6\n6\n2\nx\n", true, exit_output_failed},
        {"a malformed entry", "abc\n", false, exit_output_failed},
        {"a refused buffer: status 3 wins", "10\n6\n-1\n2\n", true, exit_allocation_failed},
    };
    for (const auto& c : cases) {
        memory_sink good_sink, err_sink;
        memory_source good_source;
        // The extra bytes lie beyond the closing entry, so that a run which reads too far or stops
        // too early shows up in what is left unconsumed.
        good_source.data = c.input + "left";
        console_output good_out = make_console_output(good_sink.as_sink(), c.terminal);
        console_input good_in = make_console_input(good_source.as_source(), &good_out);
        const int good_status = run_dialogue(good_in, good_out, err_sink.as_sink(), clock_at_one, machine_limits{});
        ASSERT_NE(good_status, exit_output_failed);
        // The undisturbed run above is needed first: its number of writes sets how many refusal
        // points there are. On a terminal each write goes out by itself, so there are more of them
        // than with buffering. Stopping below calls guarantees that at least one write is refused.
        for (int first_refused = 0; first_refused < good_sink.calls; ++first_refused) {
            SCOPED_TRACE(std::string(c.what) + ", refused from write " + std::to_string(first_refused));
            memory_sink out_sink;
            memory_source source;
            source.data = good_source.data;
            out_sink.refuse_from_call = first_refused;
            console_output out = make_console_output(out_sink.as_sink(), c.terminal);
            console_input in = make_console_input(source.as_source(), &out);
            EXPECT_EQ(run_dialogue(in, out, err_sink.as_sink(), clock_at_one, machine_limits{}), c.status);
            // rfind from position 0 finds the text only at the very start, so this is a prefix
            // test; it also holds when the first write is refused and nothing went out.
            EXPECT_EQ(good_sink.data.rfind(out_sink.data, 0), 0u) << "what went out before the refusal";
            EXPECT_LT(out_sink.data.size(), good_sink.data.size());
            EXPECT_EQ(unconsumed(in), unconsumed(good_in)) << "the same reads";
            EXPECT_EQ(source.position, good_source.position);
        }
    }
}

TEST(dialogue, hands_its_run_to_the_runner_once_and_never_after_a_refused_buffer) {
    struct runner_calls {
        int calls = 0;
        std::int32_t n = 0, k = 0, z = 0, trial_count = 0;
        std::uint64_t state = 0;
    };
    // Captures nothing, so it converts to the plain function pointer a trial_runner holds; its
    // record travels through context instead.
    const auto count = [](void* context, std::uint64_t& random_state, std::int32_t n, std::int32_t k, std::int32_t z,
                          std::int32_t trial_count, std::int32_t* draw_buffer) {
        auto& calls = *static_cast<runner_calls*>(context);
        // The whole record is replaced, with the old count read before the assignment, so a second
        // call would show both in calls and in its own arguments.
        calls = {calls.calls + 1, n, k, z, trial_count, random_state};
        // The buffer has k + 1 slots, and the dialogue must have put the sentinel in the last one
        // before it calls the runner.
        EXPECT_EQ(draw_buffer[k], sentinel_for(n)) << "the sentinel in slot k";
        return std::int32_t{7};
    };
    for (const char* input : {"10\n6\n6\n2\nx\n", "10\n6\n-1\n2\n"}) {
        SCOPED_TRACE(input);
        memory_sink out_sink, err_sink;
        memory_source source;
        source.data = input;
        console_output out = make_console_output(out_sink.as_sink(), false);
        console_input in = make_console_input(source.as_source(), &out);
        runner_calls calls;
        const int status = run_dialogue(in, out, err_sink.as_sink(), clock_at_42, trial_runner{count, &calls});
        // The input with K = -1 takes this branch: the buffer is refused, so the runner must not
        // have been called at all.
        if (status == exit_allocation_failed) {
            EXPECT_EQ(calls.calls, 0);
            continue;
        }
        EXPECT_EQ(calls.calls, 1);
        EXPECT_EQ(calls.n, 6);
        EXPECT_EQ(calls.k, 6);
        EXPECT_EQ(calls.z, 2);
        EXPECT_EQ(calls.trial_count, 10);
        EXPECT_EQ(calls.state, 42u) << "the generator seeded from the clock";
        // The runner's made-up 7 must reach the result line, over the 10 trials entered: 7 / 10 =
        // 0.7.
        EXPECT_NE(out_sink.data.find("e': 7 / 10 = 0.7\n"), std::string::npos) << out_sink.data;
    }
}

TEST(dialogue, a_run_given_up_by_its_runner_ends_with_its_status_and_no_result_line) {
    // no_count_status packs a status into the value a runner otherwise uses for its hit count;
    // run_dialogue has to tell the two apart and return the 5 as its own status.
    const auto give_up = [](void*, std::uint64_t&, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                            std::int32_t*) { return no_count_status(5); };
    memory_sink out_sink, err_sink;
    memory_source source;
    source.data = "10\n6\n6\n2\nx\n";
    console_output out = make_console_output(out_sink.as_sink(), false);
    console_input in = make_console_input(source.as_source(), &out);
    EXPECT_EQ(run_dialogue(in, out, err_sink.as_sink(), clock_at_42, trial_runner{give_up, nullptr}), 5);
    EXPECT_EQ(out_sink.data.find("La frequenza"), std::string::npos) << out_sink.data;
    EXPECT_NE(out_sink.data.find("Digitare il numero Z: "), std::string::npos) << "the prompts written, flushed";
    // The line feed that ended the number for Z was looked at but not consumed, so it comes before
    // the x here.
    EXPECT_EQ(unconsumed(in), "\nx\n") << "the closing entry left unread";
}

// The text with every line feed written as CR LF.
std::string with_crlf(const std::string& text) {
    std::string converted;
    for (char c : text) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return converted;
}

TEST(dialogue, with_crlf_line_ends_gives_the_same_dialogue_with_cr_lf) {
    struct crlf_case {
        const char* what;
        std::string input;
        int status;
        std::string lf_output;
    };
    // Under these rules a CR is dropped even within a number, so "10\r00" reads as 1000, and 0x1A
    // ends the input, so K and Z become 0 as they do when the input stops at K. The literal is
    // broken after \x1a because a hex escape takes in the hex digits that follow, and the 6 would
    // become part of it.
    const crlf_case cases[] = {
        {"CR LF answers", "1000\r\n6\r\n6\r\n2\r\nx\r\n", exit_completed,
         banner + prompts + progress + result_line("6", "6", "2", "802", "1000", "0.802") + closing},
        {"a CR inside the number of trials", "10\r00\r\n6\r\n6\r\n2\r\nx\r\n", exit_completed,
         banner + prompts + progress + result_line("6", "6", "2", "802", "1000", "0.802") + closing},
        {"0x1A at the prompt for K",
         "100\r\n6\r\n\x1a"
         "6\r\n2\r\n",
         exit_completed, banner + prompts + progress + result_line("6", "0", "0", "0", "100", "0") + closing},
        {"a refused buffer", "10\r\n6\r\n-1\r\n2\r\n", exit_allocation_failed, banner + prompts},
    };
    for (const auto& c : cases) {
        // One-byte chunks put the CR and the LF of a pair into separate reads, which must give the
        // same result as having both at once.
        for (std::size_t chunk : {1, 1 << 20}) {
            SCOPED_TRACE(c.what);
            const run_result r = run(c.input, clock_at_one, false, chunk, line_ends::crlf);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.output, with_crlf(c.lf_output));
            EXPECT_EQ(r.error, c.status == exit_completed ? "" : "\r\nAbnormal program termination\r\n");
        }
    }
}

TEST(dialogue, where_sizes_have_32_bits_a_k_beyond_the_address_space_is_refused) {
    // With 64-bit sizes the request for the largest K, 2^31 slots of 4 bytes, is a valid 8 GiB and
    // might succeed, so the refusals expected below would not hold.
    if (sizeof(std::size_t) > 4) GTEST_SKIP() << "sizes have " << 8 * sizeof(std::size_t) << " bits here";
    // 2^29 + 1 slots are 2 GiB + 4 bytes; 2^30 slots are 2^32 bytes, which a
    // 32-bit size would wrap to 0; 2^31 slots overflow the slot count itself.
    for (const char* k : {"536870912", "1073741823", "2147483647"}) {
        SCOPED_TRACE(k);
        const run_result r = run(std::string("10\n6\n") + k + "\n2\n");
        EXPECT_EQ(r.status, exit_allocation_failed);
        EXPECT_EQ(r.error, "\r\nAbnormal program termination\r\n");
        EXPECT_EQ(r.output, banner + prompts);
    }
}

TEST(allocate_draw_buffer, refuses_negative_sizes_and_gives_k_plus_one_slots) {
    EXPECT_EQ(allocate_draw_buffer(-1), nullptr);
    EXPECT_EQ(allocate_draw_buffer(INT32_MIN), nullptr);
    // K = 0 still needs one slot, the one for the sentinel. The buffer belongs to the caller, who
    // frees it with delete[].
    std::int32_t* buffer = allocate_draw_buffer(0);
    ASSERT_NE(buffer, nullptr);
    buffer[0] = 1;
    delete[] buffer;
}

}  // namespace
}  // namespace frequenza
