// Whether the processes of an MPI job count on every processor they were
// given. A launcher may bind a process to fewer: Open MPI 4.1 binds each
// process to one core when a job has at most two, so one process a node,
// given 32 processors by its batch task, would count on one of them, with
// nothing said. A process can tell only from what it sees of its host: its
// affinity against its batch task's processors where the batch system says
// how many (Slurm: SLURM_CPUS_PER_TASK), and against the host's processors
// shared evenly among the job's processes there (where mpirun starts more
// processes than the batch system's tasks, the share is the smaller). A
// process bound to fewer counts on those, with the same results, and the
// first process says so once, with the remedy.
//
// Each process counts on its share alone, and within its share of the
// memory room: processes that each took every processor of a shared host
// would run more threads than it has, and slow one another.
#pragma once

#include <string>

#include "limits/machine_limits.hpp"

namespace frequenza {

// A process's processors against those it was given.
struct process_binding {
    unsigned affinity;
    unsigned given;
};

// The processors a process was given: the host's shared among
// processes_on_host (>= 1) processes, no more than its batch task's where
// known; at least 1.
process_binding binding_of(const processor_view& view, unsigned processes_on_host);

// The limits a process counts within where processes_on_host (>= 1) of its
// job share its host: no more processors than it was given by binding (its
// share of the host's, at least 1, within its own limits), and its share
// of the memory room.
machine_limits share_of(const machine_limits& own, const process_binding& binding, unsigned processes_on_host);

// How a job's processes are bound: how many count on fewer processors than
// they were given, and the first of them.
struct binding_summary {
    int processes;
    int short_processes;
    process_binding first_short;  // where short_processes > 0
};

// The summary of bindings[0..processes), the first process's first.
binding_summary summarise_bindings(const process_binding* bindings, int processes);

// The warning for a job bound as summary says: one line naming how many
// processes count on fewer processors than they were given, and the
// remedy; empty where none does.
std::string binding_warning(const binding_summary& summary);

}  // namespace frequenza
