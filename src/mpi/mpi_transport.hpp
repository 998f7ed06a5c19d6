// The transport between the processes of an MPI job (cluster_transport.hpp):
// two-sided, non-blocking messages on MPI_COMM_WORLD, one tag a message
// kind. Two-sided alone, so that nothing waits on a one-sided transport's
// progress, and nothing spins (a blocking receive spins in most MPI
// libraries, and would take a processor from a process that counts).
//
// The first process never waits: a send is started and tested later; a
// frame is received only once probed, into room of its size, and handed
// on only once whole, so a process stopped in the middle of a long message
// holds back nothing but that message. The other processes send with
// sends_wait, each send waited for (between naps) before they go on: they
// wait only on the first process, and a long message must leave before
// they count again (MPI moves it only while they call MPI).
//
// Only the main thread of a process calls MPI (MPI_THREAD_FUNNELED).
#pragma once

#include <mpi.h>

#include <memory>
#include <vector>

#include "cluster/cluster_transport.hpp"

namespace frequenza {

// A frame on its way, in or out, with the request that moves it; it stays
// where it is until the request completes.
struct mpi_frame_in_flight {
    int rank;
    MPI_Request request;
    message_frame frame;
};

struct mpi_transport {
    bool sends_wait;  // each send waited for
    std::vector<std::unique_ptr<mpi_frame_in_flight>> sending;    // not yet completed
    std::vector<std::unique_ptr<mpi_frame_in_flight>> receiving;  // started, in the order they were matched
};

// The transport over t, which must outlive it.
cluster_transport transport_of(mpi_transport& t);

}  // namespace frequenza
