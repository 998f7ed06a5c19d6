// How the first process and the processes that count for it reach one
// another: frames sent without waiting, and frames taken as they come,
// without waiting either. frequenza-mpi gives MPI's (src/mpi); the first
// process's own counting thread is reached through a mailbox
// (mailbox.hpp); the tests give queues of their own. Nothing here blocks:
// the first process may never wait on a process that may never answer.
#pragma once

#include "cluster/cluster_messages.hpp"

namespace frequenza {

struct cluster_transport {
    void* context;
    // Sends frame (taken from the caller) to process `to`, without waiting
    // for it to arrive; false where it cannot be sent (no room for it).
    bool (*send)(void* context, int to, message_frame& frame);
    // The next frame that has arrived whole, and its sender; false where
    // none has. Frames from one process come in the order it sent them.
    bool (*receive)(void* context, int& from, message_frame& frame);
    // Whether every frame sent has left (the transport may be closed).
    bool (*settled)(void* context);
};

// Sends message to process `to`; false where it cannot be sent.
template <typename message>
bool send_message(const cluster_transport& transport, int to, const message& m) {
    message_frame frame = frame_of(m);
    return transport.send(transport.context, to, frame);
}

}  // namespace frequenza
