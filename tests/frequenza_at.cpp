// frequenza with its clock stopped: `frequenza_at SECONDS` holds frequenza's
// dialogue on the standard streams, seeded as if the clock read SECONDS, so
// that a test can have the bytes frequenza gives in any clock second.
#include <cstdlib>

#include "dialogue/dialogue.hpp"
#include "main/platform.hpp"

int main(int argc, char** argv) {
    using namespace frequenza;
    if (argc != 2) return 2;
    const std::int64_t seconds = std::strtoll(argv[1], nullptr, 10);
    process_console console;
    open_process_console(console);
    return run_dialogue(console.in, console.out, console.error, stopped_clock(&seconds), process_limits());
}
