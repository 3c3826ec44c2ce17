// SPDX-License-Identifier: GPL-3.0-or-later
#include "digest/LongPath.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace morvell {

namespace {

// open(2) for a path of any length: -1 with errno set on failure.
int OpenPiecewise(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags);
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;

    // Half of PATH_MAX per piece leaves room for a last component of NAME_MAX bytes.
    constexpr std::size_t kPiece = PATH_MAX / 2;
    int folder = AT_FDCWD;
    std::size_t start = 0;
    int result = -1;
    for (;;) {
        if (path.size() - start < kPiece) {
            result = ::openat(folder, path.c_str() + start, flags);
            break;
        }
        // Never the last byte: a trailing separator stays with the last component.
        const std::size_t cut = path.rfind('/', std::min(start + kPiece, path.size() - 2));
        if (cut == std::string::npos || cut < start) {
            errno = ENAMETOOLONG;  // one component longer than any file system allows
            break;
        }
        const std::size_t from = start;
        start = cut + 1;
        if (cut == from && cut != 0) continue;  // a doubled separator
        // An absolute path's first piece may be its root alone.
        const std::string piece = cut == 0 ? std::string("/") : path.substr(from, cut - from);
        const int next = ::openat(folder, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        if (folder != AT_FDCWD) ::close(folder);
        if (next < 0) {
            errno = error;
            return -1;
        }
        folder = next;
    }
    const int error = errno;
    if (folder != AT_FDCWD) ::close(folder);
    errno = error;
    return result;
}

}  // namespace

Outcome<UniqueFd> OpenPath(const std::string& path, int flags) {
    const int fd = OpenPiecewise(path, flags);
    if (fd < 0) return Failure(errno);
    return UniqueFd(fd);
}

Outcome<struct stat> StatPath(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return info;
    if (errno != ENAMETOOLONG) return Failure(errno);
    const Outcome<UniqueFd> file = OpenPath(path, O_PATH | O_CLOEXEC);
    if (!file) return file.Why();
    if (::fstat(file->Get(), &info) != 0) return Failure(errno);
    return info;
}

}  // namespace morvell
