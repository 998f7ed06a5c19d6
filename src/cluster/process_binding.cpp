/*
 * Compares the processors a process may run on with those it was given, cuts its limits to its
 * share, and words one line for a job where some fall short. binding_of makes the pair that
 * share_of limits by and summarise_bindings compares across the job; binding_warning turns that
 * summary into text, empty where no process is short. Nothing here keeps state between calls.
 */
#include "cluster/process_binding.hpp"

#include <algorithm>

namespace frequenza {

process_binding binding_of(const processor_view& view, unsigned processes_on_host) {
    const unsigned share = view.host / std::max(processes_on_host, 1u);
    // A batch_task of 0 means it is not known. On a host of 64 with 2 processes, a batch task of
    // 16 gives 16, and one of 48 gives the share, 32.
    const unsigned given = view.batch_task > 0 ? std::min(view.batch_task, share) : share;
    return {view.affinity, std::max(given, 1u)};
}

machine_limits share_of(const machine_limits& own, const process_binding& binding, unsigned processes_on_host) {
    machine_limits share = own;
    share.processors = std::max(std::min(own.processors, binding.given), 1u);
    if (own.memory_room != no_memory_limit) share.memory_room = own.memory_room / std::max(processes_on_host, 1u);
    return share;
}

binding_summary summarise_bindings(const process_binding* bindings, int processes) {
    binding_summary summary{processes, 0, {0, 0}};
    for (int process = 0; process < processes; ++process) {
        if (bindings[process].affinity >= bindings[process].given) continue;
        // The count is still 0 only at the first short process, so later ones do not replace it.
        if (summary.short_processes++ == 0) summary.first_short = bindings[process];
    }
    return summary;
}

std::string binding_warning(const binding_summary& summary) {
    if (summary.short_processes == 0) return {};
    const std::string affinity = std::to_string(summary.first_short.affinity);
    const std::string given = std::to_string(summary.first_short.given);
    const std::string which = std::to_string(summary.short_processes) + " of " + std::to_string(summary.processes);
    const std::string what =
        summary.short_processes == 1
            ? which + " processes is bound to " + affinity + " of the " + given +
                  " processors it was given and counts on those alone"
            : which + " processes are bound to fewer processors than they were given (the first to " + affinity +
                  " of " + given + ") and count on those alone";
    return "frequenza-mpi: " + what + "; start mpirun with --bind-to none, or with --map-by ppr:1:node:PE=" + given +
           " for one process a node, to count on all of them.\n";
}

}  // namespace frequenza
