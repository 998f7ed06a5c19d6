// frequenza-esatta: the exact probabilities' dialogue or command line on the
// process's standard streams, over the processors the process may use, its
// pictures written beside their targets and renamed into place, its weights
// read from their file. Arb, FLINT and GMP end the process with abort()
// where memory runs out, and the program's own allocations throw; here
// both end it as frequenza does where its buffer cannot be had: the
// message on standard error and status 3.
#include <flint/flint.h>
#include <gmp.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dialogue/dialogue.hpp"
#include "dialogue/exact_command.hpp"
#include "exact/exact_threads.hpp"
#include "main/platform.hpp"
#include "main/replaced_file.hpp"
#include "main/weights_source.hpp"

namespace {

frequenza::byte_sink error_stream{};

// The picture files: one at a time, beside its target.
frequenza::replaced_file picture{};

// Ends the process as frequenza does when its buffer cannot be had, a
// picture being written removed.
[[noreturn]] void out_of_memory() {
    if (picture.descriptor >= 0) frequenza::close_replacement(picture, false);
    if (error_stream.write != nullptr) {
        error_stream.write(error_stream.context, frequenza::allocation_failure_message,
                           std::strlen(frequenza::allocation_failure_message));
    }
    std::_Exit(frequenza::exit_allocation_failed);
}

// The allocation functions Arb, FLINT and GMP are given: the C library's,
// ending the process where they fail.
void* allocate(std::size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr && size > 0) out_of_memory();
    return block;
}

void* allocate_zeroed(std::size_t count, std::size_t size) {
    void* block = std::calloc(count, size);
    if (block == nullptr && count > 0 && size > 0) out_of_memory();
    return block;
}

void* reallocate(void* block, std::size_t size) {
    void* moved = std::realloc(block, size);
    if (moved == nullptr && size > 0) out_of_memory();
    return moved;
}

void* reallocate_sized(void* block, std::size_t, std::size_t size) { return reallocate(block, size); }

void release_sized(void* block, std::size_t) { std::free(block); }

bool check_picture(void*, const char* target, const char* spared) { return frequenza::can_replace(target, spared); }

bool open_picture(void*, const char* target, frequenza::byte_sink& sink) {
    if (!frequenza::open_replacement(picture, target)) return false;
    sink = frequenza::replacement_sink(picture);
    return true;
}

bool close_picture(void*, bool keep) { return frequenza::close_replacement(picture, keep); }

std::int64_t clock_seconds(const void*) { return frequenza::system_clock_seconds(); }

}  // namespace

int main(int argc, char** argv) {
    using namespace frequenza;
    process_console console;
    open_process_console(console);
    error_stream = console.error;
    mp_set_memory_functions(allocate, reallocate_sized, release_sized);
    __flint_set_memory_functions(allocate, allocate_zeroed, reallocate, std::free);
    flint_set_abort(out_of_memory);
    console_output error = make_console_output(console.error, true);
    set_exact_processors(process_limits().processors);
    const std::size_t argument_count = argc > 1 ? static_cast<std::size_t>(argc - 1) : 0;
    int status = exit_completed;
    try {
        const command_places places{{check_picture, open_picture, close_picture, nullptr},
                                    process_weights_files(),
                                    {console.error_is_terminal && !console.out.unit_buffered, {clock_seconds, nullptr}}};
        status = run_exact_command(argument_count, argv + 1, console.in, console.out, error, places);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    flint_cleanup();
    return status;
}
