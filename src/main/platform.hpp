// The process as the programs meet it: its standard streams as console
// streams, the system clock and what of the machine it may use. Every
// platform call of the programs is in platform.cpp, and frequenza-mpi's own
// in mpi_platform.cpp, and nowhere else.
#pragma once

#include <cstdint>

#include "console/console.hpp"
#include "limits/machine_limits.hpp"

namespace frequenza {

// The process's standard streams: output flushed after every write when it
// is a terminal, input tied to it, error for the one message. Made in
// place by open_process_console, since the streams point at its handles.
struct process_console {
    std::intptr_t handles[3];  // standard input, output and error
    console_output out;
    console_input in;
    byte_sink error;
    bool error_is_terminal;  // where a long calculation may show how far it is
};

// Readies the process (a reader of standard output that goes away must not
// end it) and makes console's streams on the standard handles.
void open_process_console(process_console& console);

// Seconds since 1970-01-01 00:00:00 UTC by the system clock.
std::int64_t system_clock_seconds();

// What of the machine this process may use: the processors in its affinity
// within its CPU quota, the memory its container and the system leave, and
// the steady clock for the engine to time its strategies by.
machine_limits process_limits();

// The processors this process may run on, the host's, and its batch task's
// (0 where no batch system says).
processor_view process_processors();

}  // namespace frequenza
