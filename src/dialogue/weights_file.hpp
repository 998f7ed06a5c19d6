// The file of frequenza-esatta --pesi: its bytes through a seam (the
// process's own in src/main, refusing what is not a regular file, so that
// a device such as /dev/zero or a pipe with no end is never read; the
// tests' in memory), read as weights_text.hpp reads them, and the message
// that says what is wrong with it.
#pragma once

#include <string>

#include "console/console.hpp"
#include "exact/weighted_values.hpp"

namespace frequenza {

// Why a file cannot be opened for its weights.
enum class weights_file_state { opened, missing, folder, not_a_file, denied, unreadable };

struct weights_files {
    // Opens path: opened with its bytes in source, or why not.
    weights_file_state (*open)(void* context, const char* path, byte_source& source);
    // Closes the file opened last; false where a read failed on the way.
    bool (*close)(void* context);
    void* context;
};

// Reads the weights in the file at path: true with values, or false with
// the problem for the message ("'births.csv', riga 3: peso negativo: '-2'").
bool read_weights_file(const weights_files& files, const char* path, weighted_values& values, std::string& problem);

}  // namespace frequenza
