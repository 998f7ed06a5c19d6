/*
 * Checks that a run shared among several processes gives the hits and the generator state that one
 * thread gives, with or without a journal. The job's count calls the runner on the test's own
 * thread, while the other ranks serve on theirs; expected answers come from reference_hits. The
 * journal tests set a memory journal, and where needed a stop, on the job's first before calling
 * count, and read the journal's bytes afterwards. The last test steps through the stop's phases
 * alone, without a job.
 */
#include "cluster/cluster_runner.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cluster/worker.hpp"
#include "console/exit_status.hpp"
#include "engine/engine.hpp"
#include "journal_memory.hpp"
#include "memory_streams.hpp"
#include "trial/random.hpp"
#include "trial/trial.hpp"

namespace frequenza {
namespace {

using testing::memory_sink;

// An MPI job's processes in one test process: the first process's runner,
// and every other process serving runs on a thread of its own, each reached
// through a mailbox as MPI would reach it.
struct in_process_job {
    std::unique_ptr<mailbox[]> boxes;
    first_process_transport to_others;
    memory_sink errors;
    cluster_first first;
    std::vector<std::thread> others;

    explicit in_process_job(int processes) : boxes(new mailbox[static_cast<std::size_t>(processes)]) {
        to_others = {boxes.get(), processes, {}};
        first.limits = {1, no_memory_limit, {}};
        first.processes = processes;
        first.error = errors.as_sink();
        first.transport.others = first_end(to_others);
        // Rank 0 is the runner itself, called from count, so threads start at rank 1 and a job of
        // one process has none.
        for (int rank = 1; rank < processes; ++rank) {
            others.emplace_back([this, rank] { serve_cluster_runs(worker_end(boxes[rank]), first.limits); });
        }
    }

    ~in_process_job() {
        // The end has to be told before the joins: the others serve runs until they hear it, and
        // join would otherwise wait for ever. Joining in the destructor's body also keeps boxes
        // and first alive for as long as a thread uses them.
        end_cluster_runs(first);
        for (std::thread& other : others) other.join();
    }

    // The runner's hits for run from state, and the state after it.
    std::int32_t count(std::uint64_t& state, std::int32_t n, std::int32_t k, std::int32_t z, std::int32_t trials) {
        std::vector<std::int32_t> buffer(static_cast<std::size_t>(k) + 1);
        buffer[static_cast<std::size_t>(k)] = sentinel_for(n);
        // The runner is made from first on each call, so a test sets its journal and stop on first
        // before calling count.
        const trial_runner runner = cluster_trial_runner(&first);
        return runner.count(runner.context, state, n, k, z, trials, buffer.data());
    }
};

struct run_case {
    const char* what;
    std::int32_t n, k, z, trials;
};

// Later tests pick runs[1] and runs[3] by index, so the order matters. In the third case 2^23
// draws of three values give each value about 2,796,203 slots, so a run of exactly 2,796,202 lies
// in the middle of what can come. In the last, six draws cannot hold a run of seven, so the hits
// are 0.
const run_case runs[] = {
    {"a short run, on the first process", 365, 23, 2, 1000},
    {"a long run of whole trials", 365, 23, 2, 1'000'000},
    {"few long trials, in pieces", 3, 1 << 23, (1 << 23) / 3, 3},
    {"a known answer", 6, 6, 7, 1'000'000},
};

// The hits of one thread, and its state after them.
std::int32_t reference_hits(std::uint64_t& state, const run_case& r) {
    std::vector<std::int32_t> buffer(static_cast<std::size_t>(r.k) + 1);
    buffer[static_cast<std::size_t>(r.k)] = sentinel_for(r.n);
    // The yardstick is the engine's count_hits with one thread, not count_hits_reference: these
    // tests hold the cluster to the engine, not to the definition in trial.hpp.
    return count_hits(state, r.n, r.k, r.z, r.trials, buffer.data(), 1, no_memory_limit);
}

TEST(cluster_runner, gives_one_threads_answer_for_every_kind_of_run) {
    for (const int processes : {1, 3}) {
        in_process_job job(processes);
        // One job takes all the runs in turn, so the later ones start on a job that has already
        // run.
        for (const run_case& r : runs) {
            SCOPED_TRACE(::testing::Message() << r.what << " on " << processes << " processes");
            std::uint64_t state = 0x5eed;
            std::uint64_t expected_state = state;
            const std::int32_t expected = reference_hits(expected_state, r);
            EXPECT_EQ(job.count(state, r.n, r.k, r.z, r.trials), expected);
            EXPECT_EQ(state, expected_state);
        }
    }
}

// A journal in memory that asks the run to stop as it makes "finished"
// durable, where stop_at_finish: a stop that comes as the run ends.
struct journal_with_a_late_stop {
    memory_journal kept;
    stop_request* stop;
    bool stop_at_finish = false;

    journal_file file() {
        // The functions copied from kept expect kept's own context, but context becomes the
        // wrapper below. Each replacement that forwards therefore fetches kept's file again and
        // passes that file's context on.
        journal_file file = kept.file();
        file.context = this;
        file.read_at = [](void* context, std::uint64_t offset, char* out, std::size_t size) {
            const journal_file real = static_cast<journal_with_a_late_stop*>(context)->kept.file();
            return real.read_at(real.context, offset, out, size);
        };
        file.append = [](void* context, const char* in, std::size_t size) {
            const journal_file real = static_cast<journal_with_a_late_stop*>(context)->kept.file();
            return real.append(real.context, in, size);
        };
        file.sync = [](void* context) {
            auto& self = *static_cast<journal_with_a_late_stop*>(context);
            const std::string& bytes = self.kept.bytes;
            // The size is tested first because size() - 18 would wrap round on a shorter journal.
            // With 40 bytes, the comparison covers bytes 22 to 29.
            if (self.stop_at_finish && bytes.size() >= 18 && bytes.compare(bytes.size() - 18, 8, "finished") == 0) {
                ask_stop(*self.stop);
            }
            return true;
        };
        file.cut = [](void* context, std::uint64_t size) {
            const journal_file real = static_cast<journal_with_a_late_stop*>(context)->kept.file();
            return real.cut(real.context, size);
        };
        return file;
    }
};

TEST(cluster_runner, a_journaled_run_stopped_then_started_again_gives_the_same_hits) {
    const run_case r = runs[1];
    std::uint64_t seeded = 0;
    seed_random(seeded, seed_from_clock(1'765'000'000));
    std::uint64_t expected_state = seeded;
    const std::int32_t expected = reference_hits(expected_state, r);
    stop_request stop;
    journal_with_a_late_stop journal{{}, &stop};
    const journal_file file = journal.file();
    struct start_case {
        const char* what;
        bool stop_at_start, stop_at_finish;
        std::int32_t outcome;
        const char* said;
    };
    // The three starts share one journal, so their order matters: the first leaves the run with
    // nothing counted, the second resumes it and counts all 1,000,000 trials, and the third finds
    // it finished. The second still returns the stopped status and not the hits, because the stop
    // came before the answer.
    const start_case starts[] = {
        {"a stop as the run starts: nothing counted, the run kept", true, false, no_count_status(exit_run_stopped),
         "frequenza-mpi: stopped with 0 of 1000000 trials counted, kept in the journal run.journal; the same "
         "command with the same answers resumes the run\n"},
        {"a stop as the run ends: all of it counted and kept", false, true, no_count_status(exit_run_stopped),
         "frequenza-mpi: stopped with 1000000 of 1000000 trials counted, kept in the journal run.journal; the "
         "same command with the same answers resumes the run\n"},
        {"a finished journal", false, false, expected, ""},
    };
    std::string finished;
    for (const start_case& c : starts) {
        SCOPED_TRACE(c.what);
        in_process_job job(3);
        journal_keeper keeper =
            keep_journal(&file, "run.journal", job.errors.as_sink(), read_journal(file, nullptr, nullptr));
        ASSERT_EQ(keeper.reading.problem, journal_problem::none);
        job.first.journal = &keeper;
        job.first.stop = &stop;
        stop.phase = c.stop_at_start ? counting_stop_asked : before_run;  // a stop as the run starts
        journal.stop_at_finish = c.stop_at_finish;
        std::uint64_t state = seeded;
        EXPECT_EQ(job.count(state, r.n, r.k, r.z, r.trials), c.outcome);
        // Even a stopped run leaves the generator where the whole run would, with 0 trials counted
        // as with all of them.
        EXPECT_EQ(state, expected_state);
        EXPECT_NE(stop.phase, counting);
        EXPECT_EQ(job.errors.data, c.said);
        if (!c.stop_at_start && !c.stop_at_finish) {
            EXPECT_EQ(journal.kept.bytes, finished) << "a finished journal is left as it is";
        }
        finished = journal.kept.bytes;
        stop.phase = before_run;  // the job's end waits for the others, as it does where no stop came
    }
    EXPECT_EQ(finished.substr(finished.size() - 18, 8), "finished");
}

TEST(cluster_runner, a_run_with_nothing_to_count_leaves_its_journal_as_it_is) {
    memory_journal journal;
    const journal_file file = journal.file();
    std::uint64_t seeded = 0;
    seed_random(seeded, seed_from_clock(1'765'000'000));
    // The input's end at the first prompt: the default trials, N, K and Z 0.
    const run_case nothing_to_count[] = {
        {"the input's end", 0, 0, 0, 10'000'000}, runs[3], {"no trials", 365, 23, 2, 0}};
    for (const run_case& r : nothing_to_count) {
        SCOPED_TRACE(r.what);
        in_process_job job(2);
        journal_keeper keeper =
            keep_journal(&file, "run.journal", job.errors.as_sink(), read_journal(file, nullptr, nullptr));
        job.first.journal = &keeper;
        std::uint64_t state = seeded;
        std::uint64_t expected_state = seeded;
        EXPECT_EQ(job.count(state, r.n, r.k, r.z, r.trials), reference_hits(expected_state, r));
        EXPECT_EQ(state, expected_state);
        EXPECT_EQ(journal.bytes, "");
    }
    in_process_job job(2);
    // The record goes in before read_journal, so that the keeper knows the journal holds another
    // run. Having nothing to count does not get round that check: the run is refused and the bytes
    // stay as they were.
    append_journal_record(file, sample_run(1000));
    journal_keeper keeper =
        keep_journal(&file, "run.journal", job.errors.as_sink(), read_journal(file, nullptr, nullptr));
    job.first.journal = &keeper;
    const std::string kept = journal.bytes;
    std::uint64_t state = seeded;
    EXPECT_EQ(job.count(state, 0, 0, 0, 10'000'000), no_count_status(exit_journal_unusable)) << "another run's journal";
    EXPECT_EQ(journal.bytes, kept);
}

// The stop's phase: a stop and the runner each move it in one step, so that
// a stop at a prompt and the run's start, or a stop as the run ends and its
// answer, never both win.
TEST(cluster_runner, a_stop_moves_the_phase_it_finds_in_one_step) {
    // asked is what stop_was_asked says between the stop and the end. It is false for before_run
    // and answered although a stop came, because there the handler acts by itself.
    struct phase_case {
        stop_phase found, after_stop, after_end;
        bool asked;  // after the stop
    };
    const phase_case cases[] = {
        {before_run, stopping_before_run, stopping_before_run, false},  // the handler ends the process
        {counting, counting_stop_asked, over_stop_asked, true},
        {counting_stop_asked, counting_stop_asked, over_stop_asked, true},
        {answered, answered, over, false},  // the handler ends the input
        {over, over_stop_asked, over_stop_asked, true},
        {over_stop_asked, over_stop_asked, over_stop_asked, true},
    };
    for (const phase_case& c : cases) {
        SCOPED_TRACE(c.found);
        stop_request stop;
        stop.phase = c.found;
        // ask_stop returns the phase it found, so its caller can tell which case it met without a
        // second read, before which the runner could have moved the phase.
        EXPECT_EQ(ask_stop(stop), c.found);
        EXPECT_EQ(stop.phase, c.after_stop);
        EXPECT_EQ(stop_was_asked(stop), c.asked);
        end_stop_phase(stop);
        EXPECT_EQ(stop.phase, c.after_end);
    }
    // With no stop, the end leaves plain over; over_stop_asked is what remembers one.
    stop_request unstopped;
    end_stop_phase(unstopped);
    EXPECT_EQ(unstopped.phase, over);
    EXPECT_FALSE(stop_was_asked(unstopped));
}

}  // namespace
}  // namespace frequenza
