// SPDX-License-Identifier: GPL-3.0-or-later
#include "results/AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "scan/ScanState.h"

namespace morvell {

namespace {

// How often a wait for a stream's reader looks at the stop request, and how long, once a stop is
// requested, a stream may take nothing before it is given up.
constexpr int kWaitSliceMs = 50;
constexpr std::chrono::milliseconds kStopGrace(250);

// Waits for a stream: they last while the stream takes nothing, and run out a short grace after a
// stop request is seen (never without one). Progress starts the grace again.
class StreamWait {
  public:
    explicit StreamWait(const StopRequest* stop) : stop_(stop) {}

    // Sleeps until `fd` takes bytes or a slice has passed (only the slice for -1, and no slice
    // without a stop to look at); false when the wait is given up.
    bool Next(int fd) {
        pollfd ready{fd, POLLOUT, 0};
        const int found = ::poll(&ready, fd >= 0 ? 1 : 0, stop_ || fd < 0 ? kWaitSliceMs : -1);
        if (found > 0 || !StopRequested(stop_)) return true;
        const auto now = std::chrono::steady_clock::now();
        if (!stopSeen_) {
            stopSeen_ = true;
            stoppedAt_ = now;
        }
        return now - stoppedAt_ < kStopGrace;
    }
    // The stream took bytes.
    void Progressed() { stopSeen_ = false; }

  private:
    const StopRequest* stop_;
    bool stopSeen_ = false;
    std::chrono::steady_clock::time_point stoppedAt_{};
};

// Why an output was given up: its reader took nothing after the stop was requested.
Failure GivenUp() {
    return Failure(0, "no reader took it after the stop");
}

std::string ParentDirectory(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Whether `directory` is the process's own folder of descriptors, however it is spelled
// (/proc/self/fd, /dev/fd, /proc/<pid>/fd, the thread's).
bool IsOwnDescriptorFolder(const std::string& directory) {
    const int dirFd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    bool own = false;
    struct stat folder {};
    if (::fstat(dirFd, &folder) == 0) {
        // While `directory` is held open its entry stays, so the same folder looked up again has
        // the same inode.
        for (const char* name : {"/proc/self/fd", "/proc/thread-self/fd"}) {
            struct stat mine {};
            if (::stat(name, &mine) == 0 && mine.st_dev == folder.st_dev &&
                mine.st_ino == folder.st_ino)
                own = true;
        }
    }
    ::close(dirFd);
    return own;
}

// The descriptor an entry of the descriptor folder is named after; -1 for any other name.
int DescriptorNumber(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    int number = -1;
    const char* end = name.data() + name.size();
    auto result = std::from_chars(name.data(), end, number);
    if (name.empty() || result.ec != std::errc() || result.ptr != end || number < 0) return -1;
    return number;
}

// What a path names for writing, its links followed.
struct Target {
    enum Kind { kNew, kRegular, kStream, kDescriptor } kind = kNew;
    std::string path;      // the end of the links: what is created, replaced or opened
    struct stat found {};  // kRegular, kStream: that file, as it was seen
    int descriptor = -1;   // kDescriptor
    int error = 0;         // not 0: nothing can be written there
};

Target FindTarget(const std::string& path) {
    constexpr int kMostLinks = 40;  // as the kernel follows at most, before ELOOP
    Target target;
    if (path.empty()) {
        target.error = ENOENT;
        return target;
    }
    std::string current = path;
    for (int links = 0; links <= kMostLinks; ++links) {
        struct stat st {};
        if (!current.empty() && current.back() == '/') {
            // A trailing separator asks for a directory, which is never written.
            target.error = ::stat(current.c_str(), &st) != 0 && errno != ENOENT ? errno : EISDIR;
            return target;
        }
        if (::lstat(current.c_str(), &st) != 0) {
            target.error = errno;
            if (target.error == ENOENT) {
                // Nothing can be created among the descriptors: this one is not open.
                target.error = IsOwnDescriptorFolder(ParentDirectory(current)) ? EBADF : 0;
                target.path = current;
            }
            return target;
        }
        if (S_ISLNK(st.st_mode)) {
            const std::string directory = ParentDirectory(current);
            if (IsOwnDescriptorFolder(directory)) {
                // Its text names the open file (or "pipe:[…]"); only the descriptor writes to
                // it as it is open, at its offset or appending.
                target.kind = Target::kDescriptor;
                target.descriptor = DescriptorNumber(current);
                if (target.descriptor < 0) target.error = EBADF;
                return target;
            }
            char text[PATH_MAX];
            const ssize_t length = ::readlink(current.c_str(), text, sizeof text);
            if (length < 0 || length == static_cast<ssize_t>(sizeof text)) {
                target.error = length < 0 ? errno : ENAMETOOLONG;
                return target;
            }
            const std::string named(text, static_cast<std::size_t>(length));
            current = named.starts_with('/') ? named : JoinPath(directory, named);
            continue;
        }
        target.path = current;
        target.found = st;
        if (S_ISDIR(st.st_mode))
            target.error = EISDIR;
        else if (S_ISREG(st.st_mode))
            target.kind = Target::kRegular;
        else if (S_ISSOCK(st.st_mode))
            target.error = ENXIO;  // as opening a socket for writing fails
        else
            target.kind = Target::kStream;
        return target;
    }
    target.error = ELOOP;
    return target;
}

// The replacement takes what the old file had: its owner and group where the process may give
// them (not having the privilege is no failure), then its mode, without a set-id bit whose owner
// could not be kept.
void KeepOwnerAndMode(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        // Without the privilege to give the file away, the group alone may still be one of the
        // process's.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        if (::fstat(fd, &now) != 0) return;
    }
    mode_t mode = old.st_mode & 07777;
    if (now.st_uid != old.st_uid) mode &= ~S_ISUID;
    if (now.st_gid != old.st_gid) mode &= ~S_ISGID;
    (void)::fchmod(fd, mode);
}

// Why the file found at a target may not be replaced by this process, or 0. The folder's
// permission alone would let a user put a new file in place of one the user may not write (a
// file of root's in a folder open to all): the file's own permission decides. In a folder with
// the sticky bit (/tmp) only the file's or the folder's owner may rename over it.
int ReplaceProblem(const Target& target) {
    if (target.kind != Target::kRegular) return 0;
    if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    const uid_t user = ::geteuid();
    struct stat folder {};
    if (user != 0 && target.found.st_uid != user &&
        ::stat(ParentDirectory(target.path).c_str(), &folder) == 0 &&
        (folder.st_mode & S_ISVTX) != 0 && folder.st_uid != user)
        return EPERM;
    return 0;
}

Done ReplaceFile(const Target& target, const ContentProducer& produce) {
    const std::string& path = target.path;
    const std::string directory = ParentDirectory(path);
    const bool replacing = target.kind == Target::kRegular;
    if (const int problem = ReplaceProblem(target)) return Failure(problem);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = JoinPath(directory, ".morvell-" + UniqueSuffix() + ".tmp");
        // Over an existing file, nobody else may read the new content before it gets the old
        // file's owner and mode.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    replacing ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) return Failure(errno);
    }
    if (fd < 0) return Failure(EEXIST);

    auto fail = [&](int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return Failure(error);
    };
    if (replacing) KeepOwnerAndMode(fd, target.found);
    Done written;
    try {
        written = produce([fd](std::string_view bytes) { return WriteAll(fd, bytes); });
    } catch (...) {
        fail(0);
        throw;
    }
    if (!written) return fail(written.Why().Error());
    if (::fsync(fd) != 0) return fail(errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);

    // The file is complete under its name now; making the directory entry durable is best effort
    // (some file systems refuse fsync on a directory), and a refusal is no reason to call the
    // save failed.
    int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

// Why `fd` cannot take the bytes: 0 when it is open for writing.
int DescriptorProblem(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_PATH) || (flags & O_ACCMODE) == O_RDONLY) return EBADF;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
    return 0;
}

Done WriteDescriptor(int fd, const ContentProducer& produce, const StopRequest* stop) {
    if (int problem = DescriptorProblem(fd)) return Failure(problem);
    // Whatever the program has already put there comes first.
    if (fd == STDOUT_FILENO) std::fflush(stdout);
    if (fd == STDERR_FILENO) std::fflush(stderr);
    return produce([fd, stop](std::string_view bytes) { return WriteAll(fd, bytes, stop); });
}

// Opens a device or FIFO for writing without blocking: a FIFO with no reader yet (ENXIO) is tried
// again until one comes, or the wait is given up. The descriptor stays non-blocking; WriteAll
// waits when it is full.
int OpenStream(const Target& target, const StopRequest* stop) {
    StreamWait wait(stop);
    for (;;) {
        const int fd =
            ::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO || !S_ISFIFO(target.found.st_mode)) return fd;
        if (!wait.Next(-1)) {
            errno = EINTR;
            return -1;
        }
    }
}

// Writes to a device or FIFO as it is. `*changed` tells that the path no longer names what was
// found there, so it is to be looked at again.
Done WriteStream(const Target& target, const ContentProducer& produce, const StopRequest* stop,
                 bool* changed) {
    const int fd = OpenStream(target, stop);
    if (fd < 0) {
        if (errno == EINTR) return GivenUp();
        *changed = errno == ELOOP;
        return Failure(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != (target.found.st_mode & S_IFMT)) {
        // Never write into a regular file from its start without replacing it.
        ::close(fd);
        *changed = true;
        return Failure(EAGAIN);
    }
    Done written;
    try {
        written = produce([fd, stop](std::string_view bytes) { return WriteAll(fd, bytes, stop); });
    } catch (...) {
        ::close(fd);
        throw;
    }
    // A disk takes the bytes when they are flushed; a terminal or FIFO has nothing to flush.
    if (written && S_ISBLK(st.st_mode) && ::fsync(fd) != 0) written = Failure(errno);
    const int closed = ::close(fd);
    if (!written) return written;
    if (closed != 0 && errno != EINTR) return Failure(errno);
    return {};
}

}  // namespace

// A name no other writer picks: the process, a per-process counter and a random part.
std::string UniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    char text[64];
    std::snprintf(text, sizeof text, "%ld-%u-%08x", static_cast<long>(::getpid()),
                  counter.fetch_add(1), seed ^ static_cast<unsigned>(std::random_device{}()));
    return text;
}

Done WriteAll(int fd, std::string_view bytes, const StopRequest* stop) {
    // A blocking write to a pipe, socket or terminal that takes nothing would be restarted after
    // a signal and never end: with a stop to heed, such a stream is written a piece at a time, only
    // once it takes one. A file or disk never keeps a write waiting for a reader.
    bool piecewise = false;
    if (stop) {
        struct stat st {};
        piecewise = ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
    }
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    StreamWait wait(stop);
    while (left > 0) {
        if (piecewise) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, 0) == 0) {
                if (!wait.Next(fd)) return GivenUp();
                continue;
            }
        }
        // A piece of PIPE_BUF bytes goes into a pipe with room at once, whole.
        ssize_t n = ::write(fd, data, piecewise ? std::min<std::size_t>(left, PIPE_BUF) : left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!wait.Next(fd)) return GivenUp();
                continue;
            }
            return Failure(errno);
        }
        if (n == 0) return Failure(ENOSPC);
        wait.Progressed();
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

std::string ErrorText(int error) {
    return Failure(error).Text();
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

Done WriteFileAtomically(const std::string& path, std::string_view bytes, const StopRequest* stop) {
    return WriteFileAtomically(
        path, [bytes](const ChunkWriter& write) { return write(bytes); }, stop);
}

Done WriteFileAtomically(const std::string& path, const ContentProducer& produce,
                         const StopRequest* stop) {
    for (int attempt = 0;; ++attempt) {
        const Target target = FindTarget(path);
        if (target.error != 0) return Failure(target.error);
        switch (target.kind) {
            case Target::kDescriptor:
                return WriteDescriptor(target.descriptor, produce, stop);
            case Target::kStream: {
                bool changed = false;
                Done written = WriteStream(target, produce, stop, &changed);
                if (changed && attempt < 3) continue;
                return written;
            }
            case Target::kNew:
            case Target::kRegular:
                return ReplaceFile(target, produce);
        }
    }
}

Done CheckOutputFile(const std::string& path) {
    const Target target = FindTarget(path);
    if (target.error != 0) return Failure(target.error);
    switch (target.kind) {
        case Target::kDescriptor:
            if (int problem = DescriptorProblem(target.descriptor)) return Failure(problem);
            return {};
        case Target::kStream:
            if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
                return Failure(errno);
            return {};
        case Target::kNew:
        case Target::kRegular:
            if (const int problem = ReplaceProblem(target)) return Failure(problem);
            break;
    }
    // A new file, or one replacing the old, is made in the directory.
    const std::string directory = ParentDirectory(target.path);
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0) return Failure(errno);
    if (!S_ISDIR(st.st_mode)) return Failure(ENOTDIR);
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return Failure(errno);
    return {};
}

}  // namespace morvell
