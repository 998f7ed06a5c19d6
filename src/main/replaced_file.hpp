// A file written beside its target and then renamed into its place, for
// frequenza-esatta's pictures: a reader never meets it half-written, and a
// write that fails leaves the target as it was and nothing beside it.
// POSIX calls, like the rest of this folder's: frequenza-esatta is built
// where Arb is, on POSIX systems.
#pragma once

#include <string>

#include "console/console.hpp"

namespace frequenza {

struct replaced_file {
    int descriptor = -1;
    std::string target;
    std::string temporary;  // the target's name and ".XXXXXX", beside it
};

// Whether a file can be made beside target to be renamed over it: target
// is missing or a regular file (not a link, a device or a folder), and a
// file made beside it (and removed at once) can be, and it is not the file
// spared (where that is not null), under this name or another. Whether the
// rename itself will be let through (a folder of others' files with its
// sticky bit) is known only when it is tried.
bool can_replace(const char* target, const char* spared);

// Makes a new file beside target, readable as the process's umask lets a
// new file be; false where it cannot. A file size limit then refuses a
// write instead of ending the process (SIGXFSZ is ignored).
bool open_replacement(replaced_file& file, const char* target);

// The sink that writes to the file opened last.
byte_sink replacement_sink(replaced_file& file);

// Closes the file: with keep, syncs it and renames it over its target (false
// where that fails, the file then removed); else removes it.
bool close_replacement(replaced_file& file, bool keep);

}  // namespace frequenza
