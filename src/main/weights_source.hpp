// The file of frequenza-esatta --pesi as the process reads it: opened only
// where it is a regular file (a folder, a device such as /dev/zero, a pipe
// or a socket is refused before a byte is read, so none can keep the run
// waiting or reading for ever), then read to its end. POSIX calls, like
// the rest of this folder's: frequenza-esatta is built where Arb is.
#pragma once

#include "dialogue/weights_file.hpp"

namespace frequenza {

// The process's weights' files, one open at a time.
weights_files process_weights_files();

}  // namespace frequenza
