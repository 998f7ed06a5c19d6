// The first process's own counting thread reached as if it were another
// process: a mailbox of frames each way between the thread that hands out
// chunks and the thread that counts them, the only state the two share
// (behind one lock). So the hand-out is single-threaded code, and what the
// counting thread counts reaches the run's tallies only as a message that
// the hand-out takes in, never by a write into them.
//
// The protocol keeps at most a few frames in flight each way (a process
// asks one chunk ahead), so each way holds a fixed ring and allocates
// nothing; a full ring refuses a frame.
#pragma once

#include <mutex>

#include "cluster/cluster_transport.hpp"

namespace frequenza {

struct frame_ring {
    static constexpr int capacity = 8;
    message_frame frames[capacity];
    int first = 0;
    int count = 0;
};

struct mailbox {
    std::mutex lock;
    frame_ring to_worker;  // from the hand-out
    frame_ring to_first;   // from the counting thread
};

// The counting thread's end: it sends to the first process and receives
// from it (as process 0).
cluster_transport worker_end(mailbox& box);

// The first process's transport to every process that counts for it:
// processes 0 .. boxes-1 through their mailboxes (frequenza-mpi: its own
// counting thread, process 0), the others through others.
struct first_process_transport {
    mailbox* boxes;
    int box_count;
    cluster_transport others;
};

cluster_transport first_end(first_process_transport& transport);

}  // namespace frequenza
