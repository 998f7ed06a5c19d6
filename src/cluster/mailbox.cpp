/*
 * Carries frames between the first process and worker threads inside it, through a pair of
 * fixed-size rings in each mailbox, one per direction, both under the box's lock. worker_end and
 * first_end wrap these as transports, so both sides use the same interface as for remote
 * processes. The first process's end also joins the boxes to another transport, which serves the
 * ranks beyond them. Nothing here waits for room or for a frame: a full or empty ring gives false.
 */
#include "cluster/mailbox.hpp"

#include <utility>

namespace frequenza {

namespace {

// Puts frame at the ring's end; false where it is full.
bool push(frame_ring& ring, message_frame& frame) {
    // Checked before the move, so a refused frame is still whole and the caller can send it again.
    if (ring.count == frame_ring::capacity) return false;
    // Wraps past the end: were the capacity 8, first 6 and count 3 would give slot 1.
    ring.frames[(ring.first + ring.count) % frame_ring::capacity] = std::move(frame);
    ++ring.count;
    return true;
}

// Takes the ring's first frame; false where it is empty.
bool pop(frame_ring& ring, message_frame& frame) {
    if (ring.count == 0) return false;
    frame = std::move(ring.frames[ring.first]);
    ring.first = (ring.first + 1) % frame_ring::capacity;
    --ring.count;
    return true;
}

// The destination is ignored, as a worker's frames go only to the first process.
bool worker_send(void* context, int, message_frame& frame) {
    auto& box = *static_cast<mailbox*>(context);
    const std::lock_guard<std::mutex> hold(box.lock);
    return push(box.to_first, frame);
}

bool worker_receive(void* context, int& from, message_frame& frame) {
    auto& box = *static_cast<mailbox*>(context);
    const std::lock_guard<std::mutex> hold(box.lock);
    from = 0;
    return pop(box.to_worker, frame);
}

// Ranks below box_count have a mailbox; higher ones go to the other transport under the same rank,
// or fail where there is none.
bool first_send(void* context, int to, message_frame& frame) {
    auto& t = *static_cast<first_process_transport*>(context);
    if (to >= t.box_count) return t.others.send != nullptr && t.others.send(t.others.context, to, frame);
    mailbox& box = t.boxes[to];
    const std::lock_guard<std::mutex> hold(box.lock);
    return push(box.to_worker, frame);
}

// Boxes are looked at from rank 0 up, one lock at a time, and the other transport only when all
// are empty.
bool first_receive(void* context, int& from, message_frame& frame) {
    auto& t = *static_cast<first_process_transport*>(context);
    for (int rank = 0; rank < t.box_count; ++rank) {
        mailbox& box = t.boxes[rank];
        const std::lock_guard<std::mutex> hold(box.lock);
        if (pop(box.to_first, frame)) {
            from = rank;
            return true;
        }
    }
    return t.others.receive != nullptr && t.others.receive(t.others.context, from, frame);
}

// A push is complete when it returns, so nothing sent is left pending.
bool mailbox_settled(void*) { return true; }

bool first_settled(void* context) {
    auto& t = *static_cast<first_process_transport*>(context);
    return t.others.settled == nullptr || t.others.settled(t.others.context);
}

}  // namespace

// The transport keeps a pointer to the box, which must stay in place while it is used; first_end
// holds its argument the same way.
cluster_transport worker_end(mailbox& box) { return {&box, worker_send, worker_receive, mailbox_settled}; }

cluster_transport first_end(first_process_transport& transport) {
    return {&transport, first_send, first_receive, first_settled};
}

}  // namespace frequenza
