// frequenza-mpi: the dialogue of frequenza held by the first process of an
// MPI job on its standard streams and clock, its runs spread over every
// process of the job (cluster_run.hpp); the other processes write nothing
// and end with status 0. Before the dialogue, the first process says on
// standard error where processes are bound to fewer processors than they
// were given (process_binding.hpp). The first process's status is the
// program's: the same as frequenza's for the same answers and clock second.
//
// With --journal FILE the first process keeps the run in FILE
// (run_journal.hpp): a run stopped resumes from it, the clock second read
// from it, and SIGTERM stops the run with its chunks recorded. A process
// lost during a run (or a stop) ends the first process without
// MPI_Finalize, which would wait for it.
#include <mpi.h>

#include <atomic>
#include <cstring>
#include <string>

#include "cluster/cluster_run.hpp"
#include "dialogue/dialogue.hpp"
#include "main/platform.hpp"
#include "main/process_journal.hpp"

namespace {

// The clock second of a run taken up from its journal.
std::int64_t resumed_second = 0;
std::int64_t resumed_clock() { return resumed_second; }

void write_error(const frequenza::byte_sink& error, const std::string& text) {
    error.write(error.context, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace frequenza;
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    int rank = 0;
    int processes = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    const bool journaled = argc == 3 && std::strcmp(argv[1], "--journal") == 0;
    const bool arguments_right = argc == 1 || journaled;
    const std::string warning = check_process_binding(process_processors());
    int status = exit_completed;
    bool end_now = false;
    if (rank == 0) {
        process_console console;
        open_process_console(console);
        if (!arguments_right) {
            write_error(console.error, "usage: mpirun [options] frequenza-mpi [--journal FILE]\n");
            MPI_Finalize();
            return exit_usage;
        }
        write_error(console.error, warning);
        cluster_first first{process_limits(),
                            processes,
                            patience_from_environment(),
                            nullptr,
                            journaled ? argv[2] : "",
                            {},
                            nullptr,
                            console.error,
                            nullptr,
                            false};
        process_journal journal{};
        std::atomic<bool> stop{false};
        clock_seconds_fn clock = system_clock_seconds;
        if (journaled) {
            const char* why = "";
            const journal_reading reading =
                open_process_journal(argv[2], journal, &why)
                    ? read_journal(journal.file, nullptr, nullptr)
                    : journal_reading{journal_problem::unreadable, 0, 0, 0, false, false, {}, -1};
            if (reading.problem != journal_problem::none) {
                tell_journal_refused(console.error, argv[2], journal_problem_text(reading.problem), why);
                status = exit_journal_unusable;
            }
            first.reading = reading;
            if (reading.has_run) {
                resumed_second = reading.started.second;
                clock = resumed_clock;
            }
            first.journal = &journal.file;
            catch_stop_signal(&stop);
            first.stop = &stop;
        }
        if (status == exit_completed) {
            status = run_dialogue(console.in, console.out, console.error, clock, cluster_trial_runner(&first));
        }
        end_cluster_runs(first);
        end_now = first.lost || status == exit_run_stopped;
    } else if (arguments_right) {
        serve_cluster_runs(process_limits());
    }
    if (end_now) end_process_now(status);
    MPI_Finalize();
    return rank == 0 || arguments_right ? status : exit_usage;
}
