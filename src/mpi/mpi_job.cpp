// The bindings are summed up by reductions, not gathered: nothing grows
// with the job, so nothing here needs memory that may not be had.
#include "mpi/mpi_job.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace frequenza {

job_place join_job(int* argc, char*** argv) {
    int provided = 0;
    MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
    // A call that fails returns its error, which the transport takes as a
    // frame not sent or not come, instead of ending the job.
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    job_place place{0, 1, 1};
    MPI_Comm_rank(MPI_COMM_WORLD, &place.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &place.processes);
    MPI_Comm host;
    if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host) == MPI_SUCCESS) {
        int on_host = 1;
        MPI_Comm_size(host, &on_host);
        MPI_Comm_free(&host);
        place.processes_on_host = static_cast<unsigned>(std::max(on_host, 1));
    }
    return place;
}

void leave_job() { MPI_Finalize(); }

std::string gather_binding_warning(const process_binding& own, const job_place& place) {
    const bool short_of_given = own.affinity < own.given;
    const int own_short = short_of_given ? 1 : 0;
    int short_processes = 0;
    MPI_Reduce(&own_short, &short_processes, 1, MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD);
    // The first short process, by rank, with its binding: the least of
    // rank, affinity and given packed in one word (each processor count
    // capped at 2^20).
    constexpr std::uint64_t cap = (std::uint64_t{1} << 20) - 1;
    const std::uint64_t own_key = short_of_given ? static_cast<std::uint64_t>(place.rank) << 40 |
                                                       std::min<std::uint64_t>(own.affinity, cap) << 20 |
                                                       std::min<std::uint64_t>(own.given, cap)
                                                 : UINT64_MAX;
    std::uint64_t first_key = UINT64_MAX;
    MPI_Reduce(&own_key, &first_key, 1, MPI_UINT64_T, MPI_MIN, 0, MPI_COMM_WORLD);
    if (place.rank != 0) return {};
    const binding_summary summary{place.processes, short_processes,
                                  {static_cast<unsigned>(first_key >> 20 & cap), static_cast<unsigned>(first_key & cap)}};
    try {
        return binding_warning(summary);
    } catch (const std::bad_alloc&) {  // the warning is not said
        return {};
    }
}

}  // namespace frequenza
