// frequenza: the dialogue on the process's standard streams, the system
// clock, and the processors and memory the process may use (platform.hpp).
#include "dialogue/dialogue.hpp"
#include "main/platform.hpp"

int main() {
    using namespace frequenza;
    process_console console;
    open_process_console(console);
    const clock_source clock{[](const void*) { return system_clock_seconds(); }, nullptr};
    return run_dialogue(console.in, console.out, console.error, clock, process_limits());
}
