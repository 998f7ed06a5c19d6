// The programs' exit statuses, one table for frequenza, frequenza-mpi and
// frequenza-esatta: each status means the same in all three, and the
// manual pages and the README list them.
#pragma once

namespace frequenza {

constexpr int exit_completed = 0;
constexpr int exit_output_failed = 1;      // completed, but a write to the output was refused
constexpr int exit_usage = 2;              // the command line is not the program's
constexpr int exit_allocation_failed = 3;  // the draw buffer (frequenza-esatta: any memory) cannot be had
constexpr int exit_journal_unusable = 4;   // the journal cannot be read, is not one, is damaged, or is another run's
constexpr int exit_run_stopped = 5;        // stopped on request, what was counted kept in the journal
constexpr int exit_not_proven = 6;         // frequenza-esatta: an answer given as bounds, or a K not proven least

}  // namespace frequenza
