#include "cluster/process_binding.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace frequenza {
namespace {

TEST(binding_of, takes_the_hosts_share_within_the_batch_tasks_processors) {
    struct row {
        processor_view view;
        unsigned processes_on_host;
        unsigned given;
    };
    const row rows[] = {
        {{1, 64, 32}, 1, 32},  // Slurm's task: 32 of the host's 64
        {{1, 64, 32}, 2, 32},  // two tasks of 32 on the host
        {{1, 64, 32}, 32, 2},  // mpirun's 32 processes on one task's host: their share
        {{1, 2, 0}, 1, 2},     // mpirun -n 1 on a host of 2
        {{1, 2, 0}, 2, 1},     // mpirun -n 2 on a host of 2
        {{2, 2, 0}, 4, 1},     // more processes than processors: at least 1
        {{8, 8, 0}, 3, 2},     // shared evenly, rounded down
        {{8, 8, 0}, 0, 8},     // no count of processes on the host: taken as 1
    };
    for (const row& r : rows) {
        const process_binding binding = binding_of(r.view, r.processes_on_host);
        EXPECT_EQ(binding.affinity, r.view.affinity);
        EXPECT_EQ(binding.given, r.given) << r.view.host << " processors, " << r.processes_on_host << " processes";
    }
}

TEST(binding_warning, names_the_processes_bound_short_and_the_remedy) {
    struct row {
        std::vector<process_binding> bindings;
        const char* warning;
    };
    const row rows[] = {
        {{{2, 2}}, ""},
        {{{4, 2}, {2, 2}}, ""},  // more than given: nothing to say
        {{{1, 2}},
         "frequenza-mpi: 1 of 1 processes is bound to 1 of the 2 processors it was given and counts on those "
         "alone; start mpirun with --bind-to none, or with --map-by ppr:1:node:PE=2 for one process a node, to "
         "count on all of them.\n"},
        {{{32, 32}, {1, 32}, {1, 32}, {32, 32}},
         "frequenza-mpi: 2 of 4 processes are bound to fewer processors than they were given (the first to 1 of "
         "32) and count on those alone; start mpirun with --bind-to none, or with --map-by ppr:1:node:PE=32 for "
         "one process a node, to count on all of them.\n"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(binding_warning(summarise_bindings(r.bindings.data(), static_cast<int>(r.bindings.size()))), r.warning);
    }
}

}  // namespace
}  // namespace frequenza
