// frequenza-mpi: the dialogue of frequenza held by the first process of an
// MPI job on its standard streams and clock, its runs spread over every
// process of the job (cluster_run.hpp); the other processes write nothing
// and end with status 0. Before the dialogue, the first process says on
// standard error where processes are bound to fewer processors than they
// were given (process_binding.hpp). The first process's status is the
// program's: the same as frequenza's for the same answers and clock second.
#include <mpi.h>

#include <string>

#include "cluster/cluster_run.hpp"
#include "dialogue/dialogue.hpp"
#include "main/platform.hpp"

int main(int argc, char** argv) {
    using namespace frequenza;
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    int rank = 0;
    int processes = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    const std::string warning = check_process_binding(process_processors());
    int status = exit_completed;
    if (rank == 0) {
        process_console console;
        open_process_console(console);
        console.error.write(console.error.context, warning.data(), warning.size());
        cluster_first first{process_limits(), processes};
        status =
            run_dialogue(console.in, console.out, console.error, system_clock_seconds, cluster_trial_runner(&first));
        end_cluster_runs(first);
    } else {
        serve_cluster_runs(process_limits());
    }
    MPI_Finalize();
    return status;
}
