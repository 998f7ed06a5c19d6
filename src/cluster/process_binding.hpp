// Whether the processes of an MPI job count on every processor they were
// given. A launcher may bind a process to fewer: Open MPI 4.1 binds each
// process to one core when a job has at most two, so one process a node,
// given 32 processors by its batch task, would count on one of them, with
// nothing said. A process can tell only from what it sees of its host: its
// affinity against its batch task's processors where the batch system says
// how many (Slurm: SLURM_CPUS_PER_TASK), and against the host's processors
// shared evenly among the job's processes there (where mpirun starts more
// processes than the batch system's tasks, the share is the smaller). What
// it counts on and its results stay as they are; the first process says so
// once, with the remedy.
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

// The warning for a job whose processes are bound as bindings[0..processes)
// say, the first process's first: one line naming how many processes count
// on fewer processors than they were given, and the remedy; empty where
// none does.
std::string binding_warning(const process_binding* bindings, int processes);

}  // namespace frequenza
