#include "main/replaced_file.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace frequenza {

namespace {

bool write_all(void* context, const char* data, std::size_t size) {
    const int descriptor = static_cast<replaced_file*>(context)->descriptor;
    while (size > 0) {
        const ssize_t put = ::write(descriptor, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

bool open_replacement(replaced_file& file, const char* target) {
    std::signal(SIGXFSZ, SIG_IGN);
    file.target = target;
    file.temporary = file.target + ".XXXXXX";
    file.descriptor = ::mkstemp(&file.temporary[0]);
    if (file.descriptor < 0) return false;
    // mkstemp makes it 0600: as open(2) would make a new file instead.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(file.descriptor, 0666 & ~mask) != 0) {
        close_replacement(file, false);
        return false;
    }
    return true;
}

bool can_replace(const char* target, const char* spared) {
    // The rename would put a file in place of a link, a device or a folder:
    // /dev/stdout, a link, is not written through but replaced.
    if (*target == '\0') return false;  // no name: no place to rename to
    struct stat status {};
    const bool there = ::lstat(target, &status) == 0;
    if (there && !S_ISREG(status.st_mode)) return false;
    // The spared file, reached through any link or other name of it.
    struct stat spared_status {};
    if (there && spared != nullptr && ::stat(spared, &spared_status) == 0 && spared_status.st_dev == status.st_dev &&
        spared_status.st_ino == status.st_ino)
        return false;
    replaced_file trial;
    if (!open_replacement(trial, target)) return false;
    close_replacement(trial, false);
    return true;
}

byte_sink replacement_sink(replaced_file& file) { return {write_all, &file}; }

bool close_replacement(replaced_file& file, bool keep) {
    bool kept = keep && ::fsync(file.descriptor) == 0;
    kept = ::close(file.descriptor) == 0 && kept;
    file.descriptor = -1;
    kept = kept && std::rename(file.temporary.c_str(), file.target.c_str()) == 0;
    if (!kept) ::unlink(file.temporary.c_str());
    return kept;
}

}  // namespace frequenza
