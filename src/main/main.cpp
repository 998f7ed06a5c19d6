// frequenza: the dialogue on the process's standard streams, the system
// clock, and the processors and memory the process may use (platform.hpp).
#include "dialogue/dialogue.hpp"
#include "main/platform.hpp"

int main() {
    using namespace frequenza;
    process_console console;
    open_process_console(console);
    return run_dialogue(console.in, console.out, console.error, system_clock_seconds, process_limits());
}
