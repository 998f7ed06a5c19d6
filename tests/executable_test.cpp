// The built program as its users meet it: fed through pipes, with its standard
// streams closed or broken, under a memory limit, and on a pseudo-terminal
// (frequenza-esatta there too, where it is built).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "trial/random.hpp"
#include "trial/trial.hpp"

namespace {

// Runs the built program as a child process and judges it by its exit status, its output and its
// standard error. run_program serves the tests that can hand over all input at once: it forks,
// wires the streams, sets limits, feeds the answers, waits, and only then reads back what was
// captured. terminal_session serves the tests where timing matters: it keeps the child on a
// pseudo-terminal and gathers the screen as it appears. The program seeds itself from the clock,
// so tests that need its exact count recompute it here with the engine, for each second the run
// may have started in.
const char* const program = FREQUENZA_EXECUTABLE;

// The prompts stand end to end because piped answers are not echoed: no line end comes between
// them.
const std::string prompts_to_z =
    "Digitare il numero di prove: Digitare il numero N: Digitare il numero K: Digitare il numero Z: ";
const std::string progress = "\n\n Sto calcolando....... \n\n\n";
// Still waits for input, so the scripted runs that get this far normally give an extra "x" line.
const std::string closing = "\n\nInserire un numero e digitare invio per terminare...";

// The text of hits / 1000 with six significant digits and no trailing zeros.
std::string format_frequency(int hits) {
    char text[32];
    // The divisor is fixed, so this fits runs of 1000 trials only: 660 hits give "0.66", not
    // "0.660".
    std::snprintf(text, sizeof text, "%g", hits / 1000.0);
    return text;
}

// A directory can be opened but not read, so the first read fails, where a closed descriptor is
// not there at all.
enum class stdin_kind { pipe, closed, directory };
// The last three make writes fail in different ways: no descriptor, a pipe without a reader, and a
// device that reports no space left.
enum class stdout_kind { capture, closed, broken_pipe, full_device };

struct run_options {
    stdin_kind input = stdin_kind::pipe;
    stdout_kind output = stdout_kind::capture;
    rlim_t address_space_limit = RLIM_INFINITY;
    bool on_one_processor = false;  // pinned to the first processor it may use, as by taskset
};

// The default status of -1 comes back when the pipes could not be made; no real outcome is
// negative, so it cannot pass for one.
struct run_result {
    int status = -1;  // the exit status, or 128 + signal
    std::string out;
    std::string err;
};

std::string read_all(int fd) {
    std::string data;
    char chunk[4096];
    // End of file (0) and an error (-1) both end the loop, so a failed read looks like shorter
    // output.
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) data.append(chunk, static_cast<std::size_t>(got));
    return data;
}

// A temporary file, unlinked at once, that the child writes and the parent reads back.
int capture_file() {
    // An array, not a pointer to a literal, since mkstemp writes the chosen name over the X's.
    char name[] = "/tmp/frequenza_test_XXXXXX";
    const int fd = ::mkstemp(name);
    ::unlink(name);
    // The open descriptor keeps the unlinked file alive until its last holder closes it, so
    // nothing is left in /tmp even if a test dies.
    return fd;
}

// Output goes to files rather than pipes because it is read only after the child has ended: a full
// pipe would block the child while the parent waits for it.
run_result run_program(const std::string& input, const run_options& options = {}) {
    int input_pipe[2];
    int dead_pipe[2];
    if (::pipe(input_pipe) != 0 || ::pipe(dead_pipe) != 0) return {};
    ::close(dead_pipe[0]);  // nobody will ever read this pipe
    const int out_file = capture_file();
    const int err_file = capture_file();
    // From the first run on, the parent ignores SIGPIPE, and an ignored signal stays ignored
    // through fork and exec. The child therefore sets it back to the default, so that each run
    // starts alike.
    const pid_t child = ::fork();
    if (child == 0) {
        switch (options.input) {
            case stdin_kind::pipe: ::dup2(input_pipe[0], STDIN_FILENO); break;
            case stdin_kind::closed: ::close(STDIN_FILENO); break;
            case stdin_kind::directory: ::dup2(::open("/", O_RDONLY), STDIN_FILENO); break;
        }
        switch (options.output) {
            case stdout_kind::capture: ::dup2(out_file, STDOUT_FILENO); break;
            case stdout_kind::closed: ::close(STDOUT_FILENO); break;
            // The read end was closed before the fork, so no process holds one, and a write raises
            // SIGPIPE or, where that is ignored, fails with EPIPE.
            case stdout_kind::broken_pipe: ::dup2(dead_pipe[1], STDOUT_FILENO); break;
            case stdout_kind::full_device: ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO); break;
        }
        ::dup2(err_file, STDERR_FILENO);
        // The copies under the standard numbers remain. Without closing input_pipe[1] here the
        // child would hold a write end of its own input and never see its end.
        for (int fd : {input_pipe[0], input_pipe[1], dead_pipe[1], out_file, err_file}) ::close(fd);
        // The limit survives exec, so it binds the program from its start, its own code and
        // libraries included.
        const rlimit limit{options.address_space_limit, options.address_space_limit};
        ::setrlimit(RLIMIT_AS, &limit);
        cpu_set_t allowed;
        if (options.on_one_processor && ::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            // The first allowed processor need not be 0: where only 4 to 7 are allowed, this picks
            // 4. A successful call returns a set that is not empty, so the search ends.
            int first = 0;
            while (!CPU_ISSET(first, &allowed)) ++first;
            CPU_ZERO(&allowed);
            CPU_SET(first, &allowed);
            ::sched_setaffinity(0, sizeof allowed, &allowed);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::execl(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input_pipe[0]);
    ::close(dead_pipe[1]);
    ::signal(SIGPIPE, SIG_IGN);
    (void)!::write(input_pipe[1], input.data(), input.size());
    ::close(input_pipe[1]);
    // The write end is already closed, so a program that reads past the given answers meets the
    // end of input instead of blocking this wait for ever.
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    run_result result;
    // A child killed by SIGKILL (9) gives 137. A status of 127 means that exec itself failed.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    ::lseek(out_file, 0, SEEK_SET);
    ::lseek(err_file, 0, SEEK_SET);
    // Parent and child share one file offset, which the child's writes left at the end; without
    // the rewind above, nothing would be read.
    result.out = read_all(out_file);
    result.err = read_all(err_file);
    ::close(out_file);
    ::close(err_file);
    return result;
}

// Tells how this test was built, which stands for the program's build too. The __has_feature check
// is nested because a compiler without that macro could not parse it in the #elif line.
bool built_with_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

TEST(executable, answers_through_a_pipe_and_exits_0) {
    const run_result r = run_program("1000\n6\n6\n2\nx\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string before_hits = prompts_to_z + progress +
                                    "La frequenza per cui in un insieme di 6 elementi, estraendone 6 con rimessa se ne "
                                    "ottengano esattamente 2 uguali, e': ";
    // Searching backwards from position 0 can match only there, so this checks how the output
    // begins.
    EXPECT_EQ(r.out.rfind("Programma per il calcolo della frequenza per cui\n", 0), 0u) << r.out;
    const std::size_t result = r.out.find(before_hits);
    ASSERT_NE(result, std::string::npos) << r.out;
    // What follows: hits " / 1000 = " frequency, the line end and the closing prompt.
    const std::string tail = r.out.substr(result + before_hits.size());
    const std::size_t trials = tail.find(" / 1000 = ");
    const std::size_t line_end = tail.find('\n');
    ASSERT_NE(trials, std::string::npos) << tail;
    ASSERT_NE(line_end, std::string::npos) << tail;
    const int hits = std::atoi(tail.substr(0, trials).c_str());
    // The seed depends on the clock, so the count is not known here: it must only lie strictly
    // between the extremes and agree with the printed frequency.
    EXPECT_TRUE(hits > 0 && hits < 1000) << tail;
    // " / 1000 = " is 10 characters long. In "660 / 1000 = 0.66" and a line end, trials is 3 and
    // line_end is 17, so 4 characters are taken from position 13: "0.66".
    EXPECT_EQ(tail.substr(trials + 10, line_end - trials - 10), format_frequency(hits));
    EXPECT_EQ(tail.substr(line_end + 1), closing);
}

TEST(executable, refuses_a_negative_k_with_status_3_and_the_message) {
    const run_result r = run_program("10\n6\n-1\n2\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "\r\nAbnormal program termination\r\n");
    // Compares the end of the output, so anything printed after the last prompt fails the test.
    EXPECT_EQ(r.out.substr(r.out.size() - prompts_to_z.size()), prompts_to_z) << "the progress line is lost";
}

TEST(executable, ends_with_status_3_when_the_buffer_is_refused_under_a_memory_limit) {
    if (built_with_address_sanitizer()) GTEST_SKIP() << "the sanitizer's shadow memory needs the whole address space";
    run_options options;
    // 256 MiB. The smallest K below needs a buffer of (10^9 + 1) * 4 bytes, about 4 GB, so it
    // cannot fit.
    options.address_space_limit = rlim_t{256} << 20;
    for (const char* input : {"1\n6\n1000000000\n2\n", "1\n6\n2147483647\n2\n", "1\n6\n0x7fffffff\n2\n"}) {
        const run_result r = run_program(input, options);
        EXPECT_EQ(r.status, 3) << input;
        EXPECT_EQ(r.err, "\r\nAbnormal program termination\r\n");
        EXPECT_EQ(r.out.find("La frequenza"), std::string::npos);
    }
}

TEST(executable, runs_the_largest_k_when_the_memory_can_be_had) {
    // 8 GiB of slots reserved; two values drawn 2^31 times each pass Z = 2 at
    // once, so every trial ends early and the slots are never touched.
    const run_result r = run_program("3\n2\n2147483647\n2\nx\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("estraendone 2147483647 con rimessa se ne ottengano esattamente 2 uguali, e': 0 / 3 = 0\n"),
              std::string::npos);
}

// The result line of the program for these answers, computed here for each
// clock second from `first` to `last`: the program seeds from one of them.
std::vector<std::string> results_for_seconds(std::int32_t trial_count, std::int32_t n, std::int32_t k, std::int32_t z,
                                             std::time_t first, std::time_t last) {
    using namespace frequenza;
    std::vector<std::string> results;
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(k) + 1);
    // Both ends count. A run within one second gives one candidate, a run that crosses a second
    // gives two, and each costs a full recount.
    for (std::time_t second = first; second <= last; ++second) {
        // Each second starts from a fresh state; carrying it over would mix one candidate's draws
        // into the next.
        std::uint64_t state = random_state_unseeded;
        seed_random(state, seed_from_clock(second));
        const std::int32_t hits = count_hits(state, n, k, z, trial_count, buffer.data(), 1);
        // The leading "e': " pins the start of the count: without it, "12 / 1000 = " would also be
        // found in "112 / 1000 = ".
        results.push_back("e': " + std::to_string(hits) + " / " + std::to_string(trial_count) + " = ");
    }
    return results;
}

// Runs the program on these answers and expects status 0 and one thread's
// result line for the clock second it started in.
void expect_one_threads_result(std::int32_t trial_count, std::int32_t n, std::int32_t k, std::int32_t z,
                               const run_options& options) {
    const std::string input = std::to_string(trial_count) + "\n" + std::to_string(n) + "\n" + std::to_string(k) + "\n" +
                              std::to_string(z) + "\nx\n";
    // The two clock readings enclose the whole run, so the second the program seeds from lies
    // between them.
    const std::time_t before = std::time(nullptr);
    const run_result r = run_program(input, options);
    const std::time_t after = std::time(nullptr);
    // A failed ASSERT leaves this helper only; the calling test goes on with its next case.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    bool found = false;
    for (const std::string& result : results_for_seconds(trial_count, n, k, z, before, after)) {
        found = found || r.out.find(result) != std::string::npos;
    }
    EXPECT_TRUE(found) << r.out;
}

// The smallest address space, in steps of 1 MiB, in which the program
// completes a run that needs no memory of the engine (K = 1).
rlim_t smallest_address_space() {
    // Bisection: works is taken to succeed and fails to fail, and each run moves one of them to
    // the midpoint. From 1 GiB down to a gap of 1 MiB takes 10 runs. The 1 GiB start is itself
    // never tried.
    rlim_t works = rlim_t{1} << 30;
    rlim_t fails = 0;
    while (works - fails > (rlim_t{1} << 20)) {
        run_options options;
        options.address_space_limit = (works + fails) / 2;
        (run_program("1\n6\n1\n1\nx\n", options).status == 0 ? works : fails) = options.address_space_limit;
    }
    return works;
}

// The two settings are not compared with each other: each must match a count made here on one
// thread, so sharing the work must not change the draws.
TEST(executable, gives_the_same_answer_on_one_processor_and_on_all) {
    for (bool on_one_processor : {true, false}) {
        SCOPED_TRACE(on_one_processor ? "on one processor" : "on all");
        run_options options;
        options.on_one_processor = on_one_processor;
        expect_one_threads_result(2'000'000, 365, 23, 2, options);
        expect_one_threads_result(20'000, 1000, 1000, 3, options);
    }
}

TEST(executable, completes_normally_when_only_the_buffer_fits_in_memory) {
    if (built_with_address_sanitizer()) GTEST_SKIP() << "the sanitizer's shadow memory needs the whole address space";
    // Measured rather than fixed, since the space taken by the program and its libraries differs
    // between systems.
    const rlim_t baseline = smallest_address_space();
    struct memory_case {
        const char* what;
        std::int32_t trial_count, n, k, z;
    };
    // The labels name the engine's method for the trace only; the test does not check which method
    // ran. Changed thresholds in the engine could move a case to another method without a failure
    // here.
    const memory_case cases[] = {
        {"bucket: split by parts in a scratch of K slots", 2, 1'000'000'000, (1 << 22) + 1, 2},
        {"a count table, on two threads", 10, 1'000'000, 1'000'000, 2},
        {"radix: parts and their table, on two threads", 2'000, INT32_MAX, 10'000, 2},
        {"radix at the 32-bit birthday bound", 200, INT32_MAX, 54'562, 2},
        {"a hash set, on two threads", 20'000, INT32_MAX, 1'000, 2},
    };
    for (const memory_case& c : cases) {
        // Room for the buffer and a little (or a lot) more: the engine's
        // tables, streams and threads get what they can, and the answer stays.
        for (rlim_t extra_mib : {0, 1, 4, 16, 64}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(extra_mib) + " MiB past the buffer");
            run_options options;
            // K + 1 slots of 4 bytes: the first case, K = 4194305, adds 16777224 bytes, just over
            // 16 MiB. The cast comes first so that the product is not computed in 32 bits.
            options.address_space_limit = baseline + (static_cast<rlim_t>(c.k) + 1) * 4 + (extra_mib << 20);
            expect_one_threads_result(c.trial_count, c.n, c.k, c.z, options);
        }
    }
}

TEST(executable, takes_an_unreadable_or_closed_input_as_its_end) {
    for (stdin_kind input : {stdin_kind::closed, stdin_kind::directory}) {
        run_options options;
        options.input = input;
        const run_result r = run_program("", options);
        EXPECT_EQ(r.status, 0);
        // With no answer read, the run still completes and reports 10000000 trials and no hits.
        EXPECT_NE(r.out.find("e': 0 / 10000000 = 0\n"), std::string::npos) << r.out;
    }
}

// For the broken pipe, status 1 also shows that the program was not killed by SIGPIPE, which would
// give 128 + 13 = 141.
TEST(executable, ends_with_status_1_and_no_message_when_its_output_cannot_be_written) {
    struct output_case {
        const char* answers;
        int status;
        const char* err;
    };
    const output_case cases[] = {
        {"100\n6\n6\n2\nx\n", 1, ""},
        {"abc\n", 1, ""},
        {"", 1, ""},
        {"10\n6\n-1\n2\n", 3, "\r\nAbnormal program termination\r\n"},  // status 3 wins
    };
    for (stdout_kind output : {stdout_kind::closed, stdout_kind::broken_pipe, stdout_kind::full_device}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.answers) + " on output kind " + std::to_string(static_cast<int>(output)));
            run_options options;
            options.output = output;
            const run_result r = run_program(c.answers, options);
            EXPECT_EQ(r.status, c.status);
            // Standard error is still captured in every case, so the abnormal-termination message
            // must appear even when standard output is unusable.
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// A program on a pseudo-terminal, read with a deadline.
class terminal_session {
  public:
    explicit terminal_session(const char* path = program) {
        // forkpty makes the new terminal the child's three standard streams, so standard error
        // reaches the screen too, and typed keys are echoed there.
        child_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (child_ == 0) {
            ::execl(path, path, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // A shell command on the terminal (its own redirections apart).
    static terminal_session of_command(const std::string& command) { return terminal_session(command); }
    ~terminal_session() {
        // A failed fork leaves child_ at -1, and kill(-1) would signal every process it may. Once
        // the child has been reaped its number can be reused, hence the second condition.
        if (child_ > 0 && !exited_) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        ::close(master_);
    }

    // Reads until the screen ends with text or the deadline passes; true when it does.
    bool wait_for_ending(const std::string& text, std::chrono::milliseconds deadline) {
        // One deadline for the whole call: output that keeps arriving does not extend it.
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!ends_with(screen_, text)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            // On a timeout or an interrupted poll, the loop goes back to test the deadline.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[1024];
            const ssize_t got = ::read(master_, chunk, sizeof chunk);
            // On Linux, reading the master fails once the child's side is closed, so this is the
            // usual way out after the program has ended.
            if (got <= 0) return ends_with(screen_, text);
            screen_.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }
    void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
    bool has_exited() {
        // WNOHANG gives 0 while the child runs. The call that finds it ended also reaps it, so
        // status_ is kept for wait_exit_status and no second wait is made.
        if (!exited_ && ::waitpid(child_, &status_, WNOHANG) == child_) exited_ = true;
        return exited_;
    }
    int wait_exit_status() {
        if (!exited_) ::waitpid(child_, &status_, 0);
        exited_ = true;
        // A child ended by a signal gives -1, unlike run_program's 128 + signal.
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    const std::string& screen() const { return screen_; }

  private:
    // A string literal selects the public constructor, which takes a path, so a command has to
    // come through of_command. That returns the object in place: a copy's destructor would kill
    // the child and close the terminal still in use.
    explicit terminal_session(const std::string& command) {
        child_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (child_ == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    static bool ends_with(const std::string& s, const std::string& end) {
        // The size test must come first: for a shorter s the subtraction would wrap round and
        // compare would throw.
        return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
    }
    int master_ = -1;
    pid_t child_ = -1;
    bool exited_ = false;
    int status_ = 0;
    // Everything read since the start, echoed keys included; it is not cleared between waits.
    std::string screen_;
};

TEST(executable, on_a_terminal_shows_each_prompt_before_waiting_and_waits_past_empty_lines) {
    using namespace std::chrono_literals;
    terminal_session session;
    const std::pair<const char*, const char*> exchanges[] = {
        {"Digitare il numero di prove: ", "200\n"},
        {"Digitare il numero N: ", "6\n"},
        {"Digitare il numero K: ", "6\n"},
        {"Digitare il numero Z: ", "2\n"},
    };
    for (const auto& [prompt, answer] : exchanges) {
        // Nothing is typed until the prompt ends the screen, so a prompt still held in a buffer
        // while the program waits for input would time out here.
        ASSERT_TRUE(session.wait_for_ending(prompt, 10s)) << "no prompt '" << prompt << "' in:\n" << session.screen();
        session.type(answer);
    }
    ASSERT_TRUE(session.wait_for_ending("per terminare...", 10s)) << session.screen();
    EXPECT_NE(session.screen().find("Sto calcolando"), std::string::npos);
    EXPECT_NE(session.screen().find("/ 200 = "), std::string::npos);

    session.type("\n");
    // Time for the program to take the line. If it is too slow, the check below passes all the
    // same, so the sleep cannot cause a false failure.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(session.has_exited()) << "an empty line must not end the closing wait";

    session.type("q\n");
    EXPECT_EQ(session.wait_exit_status(), 0);
}

#ifdef FREQUENZA_EXACT_EXECUTABLE
// frequenza-esatta's dialogue shares the console: each prompt shows before
// it waits, and the progress line before the calculation.
TEST(executable, frequenza_esatta_on_a_terminal_shows_each_prompt_before_waiting) {
    using namespace std::chrono_literals;
    terminal_session session(FREQUENZA_EXACT_EXECUTABLE);
    const std::pair<const char*, const char*> exchanges[] = {
        {"Digitare il numero N: ", "365\n"},
        {"Digitare il numero K: ", "\n23\n"},  // an empty line first: skipped
        {"Digitare il numero Z: ", "2\n"},
    };
    for (const auto& [prompt, answer] : exchanges) {
        ASSERT_TRUE(session.wait_for_ending(prompt, 10s)) << "no prompt '" << prompt << "' in:\n" << session.screen();
        // For K the empty line is sent together with the answer, so the next wait succeeds only if
        // the program skipped it and took 23.
        session.type(answer);
    }
    ASSERT_TRUE(session.wait_for_ending("per terminare...", 10s)) << session.screen();
    EXPECT_NE(session.screen().find("almeno 2 uguali, e': 0.50729723432398541"), std::string::npos);
    session.type("q\n");
    EXPECT_EQ(session.wait_exit_status(), 0);
}

// A curve on a terminal: its lines alone where they go to it; where they go
// to a file, at most a progress line on standard error, wiped at the end,
// so that the terminal is left as it was.
TEST(executable, frequenza_esatta_on_a_terminal_leaves_no_progress_behind) {
    using namespace std::chrono_literals;
    const std::string esatta = FREQUENZA_EXACT_EXECUTABLE;
    // exec puts the program in the shell's place, so the status waited for is its own.
    terminal_session lines = terminal_session::of_command("exec " + esatta + " --curva 365 2 22 23");
    // The terminal turns each line end into "\r\n". The curve's last point, K = 23, has the same
    // value as the dialogue above.
    ASSERT_TRUE(lines.wait_for_ending("0.50729723432398541\r\n", 10s)) << lines.screen();
    EXPECT_EQ(lines.wait_exit_status(), 0);
    EXPECT_EQ(lines.screen().find("punti"), std::string::npos);
    terminal_session quiet = terminal_session::of_command("exec " + esatta + " --curva 365 3 1 3000 > /dev/null");
    EXPECT_EQ(quiet.wait_exit_status(), 0);
    // Collects what is left on the terminal after the exit. The result is ignored because a run
    // that printed no progress leaves the screen empty.
    quiet.wait_for_ending("\r", 1s);
    const std::string& screen = quiet.screen();
    if (!screen.empty()) {
        EXPECT_NE(screen.find("frequenza-esatta --curva: "), std::string::npos) << screen;
        // Finds the carriage return before the final one; only spaces may lie between them. In
        // "\rabc\r   \r", of 9 characters, the search from 7 finds 4, and the first non-space from
        // 5 is at 8, the last position.
        const std::size_t wiped = screen.rfind('\r', screen.size() - 2);
        EXPECT_EQ(screen.back(), '\r');
        EXPECT_EQ(screen.find_first_not_of(' ', wiped + 1), screen.size() - 1) << "wiped at the end";
    }
}
#endif

}  // namespace
