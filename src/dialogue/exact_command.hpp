// frequenza-esatta's command line: none runs the dialogue; "N K Z" writes
// the two exact probabilities on one line; "--minimo N Z P" the least K
// that reaches P, with the probabilities at K-1 and K (--minimo alone asks
// for them); "--attesa N Z" the expected number of draws until some value
// comes up Z times (alone, it asks for them); "--curva N Z K1 K2 [PASSO]" a
// line for each K, K and the two probabilities tab-separated, and with
// "--grafico FILE" the two curves as an SVG picture in FILE ("--soglia P" a
// level it marks beside 1/2). "--pesi FILE" takes the values' weights from
// FILE in place of N equal values and of N (weights_file.hpp), with every
// mode. A mode is a flag of a table, each its own function. Numbers are
// read by number_argument.hpp (any size, powers), P as a decimal; anything
// else, and a weights' file that cannot be read or holds no weights, is a
// message and exit_usage, with nothing on the output; an answer that
// cannot be proven is a message too, and exit_not_proven.
#pragma once

#include <cstddef>

#include "console/console.hpp"
#include "console/exit_status.hpp"
#include "dialogue/dialogue.hpp"
#include "dialogue/weights_file.hpp"

namespace frequenza {

// Where a picture goes: a new file beside its target, put in the target's
// place once whole, and removed where it is not. The target is checked
// before the calculation, and the file made only after it, so that a run
// stopped on the way leaves nothing. The process's own is in src/main; the
// tests' in memory.
struct picture_files {
    // Whether a file can be made beside target and put in its place (the
    // folder is there and takes a new file, the target is no folder, and
    // not the file spared, where one is: the weights the curve was drawn
    // from); the file tried is removed at once.
    bool (*check)(void* context, const char* target, const char* spared);
    // Opens a new file beside target and gives the sink that writes it;
    // false where it cannot be made.
    bool (*open)(void* context, const char* target, byte_sink& sink);
    // Closes the file opened last: with keep, puts it in its target's place
    // (false where that fails, the file then removed); else removes it.
    bool (*close)(void* context, bool keep);
    void* context;
};

// Where a long --curva shows how far it is: on standard error when that is a
// terminal and the lines go elsewhere (a file, a pipe), a line rewritten in
// place at most once a second of the clock; nowhere otherwise.
struct progress_display {
    bool shown;
    clock_source clock;
};

// What the command line reaches beyond its streams: the picture files, the
// weights' files, the progress display.
struct command_places {
    picture_files pictures;
    weights_files weights;
    progress_display progress;
};

// Runs the command line without the program's name on the given streams
// and places; returns the exit status.
int run_exact_command(std::size_t argument_count, const char* const* arguments, console_input& in, console_output& out,
                      console_output& error, const command_places& places);

}  // namespace frequenza
