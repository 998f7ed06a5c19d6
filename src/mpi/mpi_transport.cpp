#include "mpi/mpi_transport.hpp"

#include <chrono>
#include <new>
#include <thread>
#include <utility>

namespace frequenza {

namespace {

// How long a process that waits for its send to leave sleeps between tests.
constexpr std::chrono::microseconds send_nap{50};

// A frame in flight, made; null where it cannot be had.
std::unique_ptr<mpi_frame_in_flight> in_flight(int rank) {
    std::unique_ptr<mpi_frame_in_flight> entry(new (std::nothrow) mpi_frame_in_flight);
    if (entry != nullptr) {
        entry->rank = rank;
        entry->request = MPI_REQUEST_NULL;
    }
    return entry;
}

// Makes room in list for one entry more; false where it cannot be had.
bool room_for_one(std::vector<std::unique_ptr<mpi_frame_in_flight>>& list) {
    try {
        list.reserve(list.size() + 1);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

enum class progress { pending, done, failed };

// How request stands; a request that failed is over (its frame, never to
// arrive or leave whole, is dropped with it).
progress progress_of(MPI_Request& request) {
    int done = 0;
    if (MPI_Test(&request, &done, MPI_STATUS_IGNORE) != MPI_SUCCESS) return progress::failed;
    return done != 0 ? progress::done : progress::pending;
}

bool completed(MPI_Request& request) { return progress_of(request) != progress::pending; }

// Drops the sends that have completed.
void tend_sends(mpi_transport& t) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < t.sending.size(); ++i) {
        if (!completed(t.sending[i]->request)) t.sending[kept++] = std::move(t.sending[i]);
    }
    t.sending.resize(kept);
}

bool send(void* context, int to, message_frame& frame) {
    auto& t = *static_cast<mpi_transport*>(context);
    tend_sends(t);
    std::unique_ptr<mpi_frame_in_flight> entry = in_flight(to);
    if (entry == nullptr || !room_for_one(t.sending)) return false;
    entry->frame = std::move(frame);
    if (MPI_Isend(entry->frame.words(), entry->frame.size, MPI_INT64_T, to, static_cast<int>(entry->frame.kind),
                  MPI_COMM_WORLD, &entry->request) != MPI_SUCCESS) {
        return false;
    }
    if (t.sends_wait) {
        while (!completed(entry->request)) std::this_thread::sleep_for(send_nap);
    } else if (!completed(entry->request)) {
        t.sending.push_back(std::move(entry));  // tested again later, never waited for
    }
    return true;
}

// Starts the receive of a frame that has arrived (probed), where there is
// room for it; false where there is none, or none has arrived.
bool start_receive(mpi_transport& t) {
    int arrived = 0;
    MPI_Status status;
    if (MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status) != MPI_SUCCESS || arrived == 0) {
        return false;
    }
    int size = 0;
    if (MPI_Get_count(&status, MPI_INT64_T, &size) != MPI_SUCCESS) return false;
    std::unique_ptr<mpi_frame_in_flight> entry = in_flight(status.MPI_SOURCE);
    // A frame of a kind no message has is taken all the same, and dropped by
    // whoever reads it; one there is no room for is left where it is, and
    // probed again next time.
    if (entry == nullptr || size < 0 || !room_for_one(t.receiving) ||
        !make_frame(static_cast<message_kind>(status.MPI_TAG), size, entry->frame)) {
        return false;
    }
    // The earliest frame from that source with that tag: the one probed.
    if (MPI_Irecv(entry->frame.words(), size, MPI_INT64_T, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD,
                  &entry->request) != MPI_SUCCESS) {
        return false;
    }
    t.receiving.push_back(std::move(entry));
    return true;
}

bool receive(void* context, int& from, message_frame& frame) {
    auto& t = *static_cast<mpi_transport*>(context);
    tend_sends(t);
    while (start_receive(t)) {
    }
    // The first whole frame whose sender has none before it still arriving;
    // one whose receive failed is dropped.
    for (std::size_t i = 0; i < t.receiving.size();) {
        mpi_frame_in_flight& entry = *t.receiving[i];
        bool earlier = false;
        for (std::size_t j = 0; j < i && !earlier; ++j) earlier = t.receiving[j]->rank == entry.rank;
        const progress p = earlier ? progress::pending : progress_of(entry.request);
        if (p == progress::pending) {
            ++i;
            continue;
        }
        if (p == progress::done) {
            from = entry.rank;
            frame = std::move(entry.frame);
        }
        t.receiving.erase(t.receiving.begin() + static_cast<std::ptrdiff_t>(i));
        if (p == progress::done) return true;
    }
    return false;
}

bool settled(void* context) {
    auto& t = *static_cast<mpi_transport*>(context);
    tend_sends(t);
    return t.sending.empty();
}

}  // namespace

cluster_transport transport_of(mpi_transport& t) { return {&t, send, receive, settled}; }

}  // namespace frequenza
