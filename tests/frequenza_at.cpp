// frequenza with its clock stopped: `frequenza_at SECONDS` holds frequenza's
// dialogue on the standard streams, seeded as if the clock read SECONDS, so
// that a test can have the bytes frequenza gives in any clock second.
#include <cstdlib>

#include "dialogue/dialogue.hpp"
#include "main/platform.hpp"

namespace {

std::int64_t stopped_seconds = 0;

std::int64_t stopped_clock() { return stopped_seconds; }

}  // namespace

int main(int argc, char** argv) {
    using namespace frequenza;
    if (argc != 2) return 2;
    stopped_seconds = std::strtoll(argv[1], nullptr, 10);
    process_console console;
    open_process_console(console);
    return run_dialogue(console.in, console.out, console.error, stopped_clock, process_limits());
}
