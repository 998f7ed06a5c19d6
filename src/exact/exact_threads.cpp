/*
 * Hands out job indices from one atomic counter: the calling thread and its helpers each take the
 * next until none is left, so long and short jobs balance out. The processor limit is
 * program-wide, the nesting flag per thread. The first exception caught is rethrown after the
 * joins.
 */
#include "exact/exact_threads.hpp"

#include <flint/flint.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace frequenza {

namespace {

std::atomic<unsigned> processors_allowed{1};
thread_local bool inside_split = false;

}  // namespace

void set_exact_processors(unsigned processors) { processors_allowed = processors < 1 ? 1 : processors; }

unsigned exact_processors() { return processors_allowed; }

void for_each_split(std::size_t count, const std::function<void(std::size_t)>& job) {
    // 8 processors and 3 jobs give 3 workers, the caller and 2 threads; a count of 0 runs nothing.
    const std::size_t workers = std::min<std::size_t>(processors_allowed, count);
    if (workers <= 1 || inside_split) {
        for (std::size_t i = 0; i < count; ++i) job(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::mutex failure_lock;
    std::exception_ptr failure;
    const auto work = [&]() {
        const bool was_inside = inside_split;
        inside_split = true;
        try {
            for (std::size_t i = next++; i < count; i = next++) job(i);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
            next = count;  // the others stop at their next job
        }
        // The calling thread outlives the split: left set, the flag would make its later splits
        // serial.
        inside_split = was_inside;
    };
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (std::size_t t = 1; t < workers; ++t) {
        try {
            threads.emplace_back([&work]() {
                work();
                flint_cleanup();  // the thread's own caches (pi, log 2, ...)
            });
        } catch (const std::system_error&) {
            break;  // no more threads: the others take its share
        }
    }
    work();
    // The threads hold this call's locals by reference, so they must end before it returns or
    // throws.
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace frequenza
