// The MPI transport never waits on a process that has stopped: process 1
// of a job of two starts a long frame (rendezvous over TCP, so that it
// cannot leave without process 1) and stops itself (SIGSTOP); process 0
// looks for frames while it stays stopped, every look returning at once
// with nothing, then continues it, and the frame arrives whole. Run it as
//   mpirun -n 2 --mca btl tcp,self mpi_transport_test
// it prints what it checked and exits 0 where everything held.
#include <mpi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "mpi/mpi_transport.hpp"

namespace {

using namespace frequenza;

constexpr std::int32_t pieces = 50'000;  // 7 MB of counts: far past an eager message

int failures = 0;

void check(bool held, const char* what) {
    std::printf("%s %s\n", held ? "ok" : "FAILED", what);
    if (!held) ++failures;
}

// Whether process pid is stopped.
bool stopped(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    const char* state = read ? std::strrchr(line, ')') : nullptr;
    return state != nullptr && state[1] == ' ' && state[2] == 'T';
}

void first(mpi_transport& t) {
    const cluster_transport transport = transport_of(t);
    int from = -1;
    message_frame frame;
    while (!transport.receive(transport.context, from, frame)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    threads_message pid{};
    check(read_message(frame, pid), "process 1 says who it is");
    MPI_Barrier(MPI_COMM_WORLD);
    while (!stopped(static_cast<int>(pid.threads))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int looks = 0;
    bool nothing = true;
    bool begun = false;
    for (; looks < 2000 && stopped(static_cast<int>(pid.threads)); ++looks) {
        nothing = nothing && !transport.receive(transport.context, from, frame);
        begun = begun || !t.receiving.empty();
        if (looks == 1000) kill(static_cast<pid_t>(pid.threads), SIGCONT);
    }
    check(looks > 1000 && nothing, "looks while process 1 is stopped return with nothing");
    check(begun, "the long frame was probed and begun meanwhile");
    while (!transport.receive(transport.context, from, frame)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pieces_message counts{};
    const bool whole = read_message(frame, counts) && counts.range.count == pieces;
    std::vector<piece_count> back(static_cast<std::size_t>(whole ? pieces : 0));
    if (whole) copy_piece_counts(counts, back.data());
    bool same = whole;
    for (std::int32_t i = 0; same && i < pieces; ++i) same = back[static_cast<std::size_t>(i)].counts[3] == static_cast<std::uint64_t>(i);
    check(same, "the long frame arrives whole once it is continued");
}

void other(mpi_transport& t) {
    const cluster_transport transport = transport_of(t);
    send_message(transport, 0, threads_message{getpid()});
    MPI_Barrier(MPI_COMM_WORLD);
    std::vector<piece_count> counts(pieces);
    for (std::int32_t i = 0; i < pieces; ++i) counts[static_cast<std::size_t>(i)].counts[3] = static_cast<std::uint64_t>(i);
    message_frame frame;
    pieces_frame({0, pieces}, counts.data(), frame);
    transport.send(transport.context, 0, frame);
    // Its head goes out; the rest waits for process 0, which looks only once this one has stopped.
    for (int look = 0; look < 200; ++look) {
        transport.settled(transport.context);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    raise(SIGSTOP);
    while (!transport.settled(transport.context)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    mpi_transport t{false, {}, {}};
    if (rank == 0) {
        first(t);
    } else {
        other(t);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    MPI_Finalize();
    return failures == 0 ? 0 : 1;
}
