// A process in its MPI job: joining it (only the main thread calls MPI),
// where it stands (its rank, the job's processes and how many of them
// share its host, MPI_Comm_split_type), every process's binding summed up
// on the first, which says where a launcher bound processes to fewer
// processors than they were given (process_binding.hpp), and leaving it.
#pragma once

#include <string>

#include "cluster/process_binding.hpp"

namespace frequenza {

struct job_place {
    int rank;
    int processes;
    unsigned processes_on_host;  // of the job, this one among them (>= 1)
};

// Joins the job (MPI_Init_thread, MPI_THREAD_FUNNELED) with the program's
// arguments, and tells this process's place in MPI_COMM_WORLD.
job_place join_job(int* argc, char*** argv);

// Leaves the job (MPI_Finalize), once every process is done with it.
void leave_job();

// Every process's binding gathered on the first, which gets
// binding_warning's text for them; the others get nothing. Every process
// calls it once, first.
std::string gather_binding_warning(const process_binding& own, const job_place& place);

}  // namespace frequenza
