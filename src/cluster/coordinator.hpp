// The first process's side of a run spread over the processes of a job:
// the hand-out of chunks as each process asks (chunk_ledger.hpp), the watch
// over processes that go silent, the chunks they held handed again, and
// their late copies dropped; then, after the dialogue, the end of every
// process's part. Plain single-threaded code over a transport
// (cluster_transport.hpp) and a clock the caller passes in: it never
// waits, and its tests drive it without MPI, threads or sleeps.
//
// Every process that counts is a peer reached through the transport, the
// first process's own counting thread among them (process 0, through its
// mailbox), so what any of them counts reaches the tallies only when the
// ledger takes its chunk: a late copy is dropped before anything of it is
// written.
//
// A process may go silent: stopped, swapping, or on a host cut off the
// network. Every watch period, each process holding chunks is compared:
// the time since it was heard last or handed a chunk, whichever came
// later, against four times what its chunks should take at the speed it
// showed last, and never less than the patience (a busy machine is not a
// dead one). Past that its chunks are handed again to live processes,
// before any fresh unit, in pieces of what each asks for. A chunk is at
// most an eighth of the patience of the taker's measured work, so a lost
// process costs a few seconds counted twice. A process that asks while
// nothing can be handed but still counts a chunk is told so (none_now)
// and sends that chunk's hits at once; one that holds none waits until a
// chunk is handed again, or the run is over.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "cluster/chunk_ledger.hpp"
#include "cluster/cluster_transport.hpp"
#include "cluster/journal_resume.hpp"

namespace frequenza {

using coordinator_clock = std::chrono::steady_clock;
using coordinator_time = coordinator_clock::time_point;

enum class process_state : unsigned char {
    idle,     // not in the run
    joining,  // sent the run, its threads not heard yet
    serving,  // counting, or about to ask
    asking,   // asked for a chunk that is not handed yet
    done,     // said it wants no more
    silent,   // held chunks far past their time: they were handed again
    leaving,  // told the dialogue is over, its farewell not heard yet
};

// What the first process knows of a process.
struct process_view {
    process_state state = process_state::idle;
    unsigned threads = 1;
    coordinator_time last_heard{};  // or handed a chunk, whichever came later
    double draws_per_second = 0;  // measured last; 0: not yet
};

// How a run is kept as its chunks are counted: the journal's keeper, or
// none (all null).
struct run_recorder {
    void* context = nullptr;
    // The layout a fresh run was given; false: nothing more is recorded.
    bool (*layout)(void* context, std::int32_t pieces) = nullptr;
    // A chunk counted, with its hits (whole trials) or its pieces' counts.
    void (*counted)(void* context, trial_range range, std::int64_t hits, const piece_count* counts) = nullptr;
    // Time passes: what was recorded may be made durable.
    void (*tick)(void* context, coordinator_time now) = nullptr;
};

// What a run takes up from its journal before the hand-out: the layout and
// the chunks counted (sorted, apart), their hits, and their pieces' counts.
struct resumed_chunks {
    std::int32_t pieces = -1;  // -1: a fresh run, laid out once the processes' threads are heard
    const trial_range* counted = nullptr;
    counted_units gathered{0, 0, 0};
    std::unique_ptr<piece_count[]> piece_counts;  // a run in pieces': every unit's
};

enum class coordinator_phase : unsigned char {
    idle,      // no run yet
    joining,   // the run sent, the processes' threads being heard
    handing,   // chunks handed as asked
    stopping,  // stopped: no more chunks; the run ends once process 0 is done
    over,      // every unit counted, or stopped
    ending,    // after the dialogue: each process answered until it is done
    leaving,   // each process told the dialogue is over, its farewell awaited
};

struct coordinator {
    cluster_transport transport{};
    int processes = 1;
    std::chrono::milliseconds patience{0};
    unsigned own_threads = 1;  // process 0's
    std::unique_ptr<process_view[]> views;
    coordinator_phase phase = coordinator_phase::idle;
    bool own_worker = false;  // process 0 counts through the transport
    run_parameters run{0, 0, 0, 0, 0, 0};
    resumed_chunks resumed;
    run_recorder recorder;
    std::unique_ptr<held_chunk[]> slots;
    std::int32_t slot_count = 0;
    chunk_ledger ledger{};
    std::unique_ptr<piece_count[]> piece_counts;
    std::int64_t hits = 0;  // of the chunks of whole trials counted
    coordinator_time started{}, last_watch{}, last_heard{};
    bool unreached = false;  // a process could not be told that the dialogue is over
};

// A coordinator of a job of `processes` (>= 1) processes whose patience is
// the least silence that loses one; process 0 counts on own_threads. False
// where its views cannot be had.
bool start_coordinator(coordinator& c, cluster_transport transport, int processes,
                       std::chrono::milliseconds patience, unsigned own_threads);

// Starts run (its pieces unused): sends it to every other process, and to
// process 0 where own_worker (else the caller counts process 0's share,
// own_chunk); chunks are handed once the processes' threads are heard, or
// the patience has passed. False where the ledger's room cannot be had:
// nothing is sent, and the caller counts the run alone.
bool begin_run(coordinator& c, const run_parameters& run, resumed_chunks resumed, run_recorder recorder,
               bool own_worker, coordinator_time now);

// Takes every frame that has arrived and answers it, and watches for
// silent processes; never waits. The caller calls it every half millisecond
// or so.
void coordinator_step(coordinator& c, coordinator_time now);

// Hands no more chunks: the run is over once process 0 has given back what
// it counts. A stop before the processes' threads are heard lays nothing
// out (a resumed run keeps the journal's layout, a fresh one picks its
// own next time).
void stop_run(coordinator& c);

// Process 0's counting thread has ended (done, or given up): the chunks it
// holds wait for others, and the caller counts its share from now on.
void own_worker_gone(coordinator& c);

// Whether the run is over (every unit counted, or stopped) with process 0
// done.
bool run_over(const coordinator& c);

// Whether every unit of the run is counted.
bool run_complete(const coordinator& c);

// The run's hits, once complete; -1 where a piece could not be counted.
std::int32_t run_hits(const coordinator& c);

// Whether a process other than 0 can still take a chunk.
bool others_can_count(const coordinator& c);

// Without a worker of its own: the next chunk for process 0, count 0 where
// none can be handed; once counted, own_chunk_counted takes it back.
trial_range own_chunk(coordinator& c);
void own_chunk_counted(coordinator& c, trial_range range, std::int64_t hits, const piece_count* counts);

// After the dialogue: every process is answered (no more chunks) until it
// is done; end_over says when each is, or when the job has been quiet for
// the patience with some not done (*lost is then set).
void begin_end(coordinator& c, coordinator_time now);
bool end_over(const coordinator& c, coordinator_time now, bool* lost);

// Tells every other process that the dialogue is over; farewells_heard
// says when each told has answered, or when the job has been quiet for the
// patience with some not heard (*lost is then set: the end must not wait
// for them, MPI_Finalize included). A process the message could not be sent
// to never answers, and is lost too.
void send_stop(coordinator& c, coordinator_time now);
bool farewells_heard(const coordinator& c, coordinator_time now, bool* lost);

}  // namespace frequenza
