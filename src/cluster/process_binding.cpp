#include "cluster/process_binding.hpp"

#include <algorithm>

namespace frequenza {

process_binding binding_of(const processor_view& view, unsigned processes_on_host) {
    const unsigned share = view.host / std::max(processes_on_host, 1u);
    const unsigned given = view.batch_task > 0 ? std::min(view.batch_task, share) : share;
    return {view.affinity, std::max(given, 1u)};
}

std::string binding_warning(const process_binding* bindings, int processes) {
    int short_processes = 0;
    const process_binding* first_short = nullptr;
    for (int process = 0; process < processes; ++process) {
        if (bindings[process].affinity >= bindings[process].given) continue;
        ++short_processes;
        if (first_short == nullptr) first_short = &bindings[process];
    }
    if (first_short == nullptr) return {};
    const std::string affinity = std::to_string(first_short->affinity);
    const std::string given = std::to_string(first_short->given);
    const std::string which = std::to_string(short_processes) + " of " + std::to_string(processes);
    const std::string what =
        short_processes == 1 ? which + " processes is bound to " + affinity + " of the " + given +
                                   " processors it was given and counts on those alone"
                             : which + " processes are bound to fewer processors than they were given (the first to " +
                                   affinity + " of " + given + ") and count on those alone";
    return "frequenza-mpi: " + what + "; start mpirun with --bind-to none, or with --map-by ppr:1:node:PE=" + given +
           " for one process a node, to count on all of them.\n";
}

}  // namespace frequenza
