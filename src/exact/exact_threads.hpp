// frequenza-esatta's threads, all in one place: a calculation split into
// jobs that share nothing (the contour's points, the curve's K) runs them
// over the processors the program may use, each job writing its own slot
// of the caller's, which the caller then combines in a fixed order, so
// that every byte is the same whatever the number of processors. A split
// inside a job runs in that job's thread; a thread that cannot be had
// leaves its share to the others, the caller's own thread at least.
#pragma once

#include <cstddef>
#include <functional>

namespace frequenza {

// Sets how many processors the calculations may use (at least 1; main
// gives the process's limits), and gives it.
void set_exact_processors(unsigned processors);
unsigned exact_processors();

// Calls job(i) once for each i in [0, count), over the processors, and
// returns once every call has; an exception from a job (memory that could
// not be had) is thrown again here, after the others have ended.
void for_each_split(std::size_t count, const std::function<void(std::size_t)>& job);

}  // namespace frequenza
