// frequenza-mpi: the dialogue of frequenza held by the first process of an
// MPI job on its standard streams and clock, its runs spread over every
// process of the job (cluster_runner.hpp); the other processes write
// nothing and end with status 0. Each process counts on its share of its
// host (process_binding.hpp); before the dialogue, the first process says
// on standard error where processes are bound to fewer processors than
// they were given. The first process's status is the program's: the same
// as frequenza's for the same answers and clock second.
//
// With --journal FILE the first process keeps the run in FILE
// (journaled_run.hpp), locked for its life so that no other run writes it:
// a run stopped resumes from it, the clock second read from it, and
// SIGTERM stops the run with its chunks recorded (after the result, it
// ends the closing prompt as the input's end would). A process lost during
// a run (or a stop) ends the first process without MPI_Finalize, which
// would wait for it.
#include <cstring>
#include <string>

#include "cluster/cluster_runner.hpp"
#include "cluster/worker.hpp"
#include "dialogue/dialogue.hpp"
#include "main/mpi_platform.hpp"
#include "main/platform.hpp"
#include "mpi/mpi_job.hpp"
#include "mpi/mpi_transport.hpp"

namespace {

void write_error(const frequenza::byte_sink& error, const char* text) {
    error.write(error.context, text, std::strlen(text));
}

// The first process's part: the dialogue, its runs handed out to the job;
// stop is what SIGTERM's handler sees, from the journal's opening to the
// process's end. Where a process is lost, or the run stopped, the process
// ends here, its messages still on their way.
int hold_dialogue(const frequenza::machine_limits& limits, int processes, const char* journal_name,
                  const std::string& warning, frequenza::stop_request& stop) {
    using namespace frequenza;
    process_console console;
    open_process_console(console);
    write_error(console.error, warning.c_str());
    mpi_transport others{false, {}, {}};
    cluster_first first;
    first.limits = limits;
    first.processes = processes;
    first.patience = patience_from_environment();
    first.error = console.error;
    first.transport.others = transport_of(others);
    clock_source clock{[](const void*) { return system_clock_seconds(); }, nullptr};
    process_journal journal{};
    journal_keeper keeper{};
    std::int64_t resumed_second = 0;
    int status = exit_completed;
    if (journal_name != nullptr) {
        const char* what = "";
        const char* why = "";
        const bool opened = open_process_journal(journal_name, journal, &what, &why);
        const journal_reading reading =
            opened ? read_journal(journal.file, nullptr, nullptr)
                   : journal_reading{journal_problem::unreadable, 0, 0, 0, false, false, {}, -1};
        if (reading.problem != journal_problem::none) {
            tell_journal_refused(console.error, journal_name, opened ? journal_problem_text(reading.problem) : what,
                                 why);
            status = exit_journal_unusable;
        }
        if (reading.has_run) {  // the run's clock second is the journal's
            resumed_second = reading.started.second;
            clock = stopped_clock(&resumed_second);
        }
        keeper = keep_journal(&journal.file, journal_name, console.error, reading);
        first.journal = &keeper;
        first.stop = &stop;
        if (status != exit_completed) end_stop_phase(stop);  // a stop now waits no longer for the job's end
        catch_stop_signal(&stop, journal_name, console);
    }
    if (status == exit_completed) {
        status = run_dialogue(console.in, console.out, console.error, clock, cluster_trial_runner(&first));
    }
    end_stop_phase(stop);
    end_cluster_runs(first);
    if (first.lost || status == exit_run_stopped) end_process_now(status);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace frequenza;
    const job_place place = join_job(&argc, &argv);
    const bool journaled = argc == 3 && std::strcmp(argv[1], "--journal") == 0;
    const bool arguments_right = argc == 1 || journaled;
    const processor_view view = process_processors();
    const process_binding binding = binding_of(view, place.processes_on_host);
    const std::string warning = gather_binding_warning(binding, place);
    const machine_limits limits = share_of(process_limits(), binding, place.processes_on_host);
    static stop_request stop;
    int status = exit_completed;
    if (place.rank == 0) {
        if (arguments_right) {
            status = hold_dialogue(limits, place.processes, journaled ? argv[2] : nullptr, warning, stop);
        } else {
            process_console console;
            open_process_console(console);
            write_error(console.error, "usage: mpirun [options] frequenza-mpi [--journal FILE]\n");
            status = exit_usage;
        }
    } else if (arguments_right) {
        mpi_transport to_first{true, {}, {}};
        serve_cluster_runs(transport_of(to_first), limits);
    } else {
        status = exit_usage;
    }
    leave_job();
    return status;
}
