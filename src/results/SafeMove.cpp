// SPDX-License-Identifier: GPL-3.0-or-later
#include "results/SafeMove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2, RENAME_NOREPLACE
#include <vector>

#include "results/AtomicFile.h"

namespace morvell {

namespace {

constexpr std::size_t kCopyBlock = 1 << 20;

MoveResult Result(MoveStatus status, std::string detail = {}) {
    return {status, std::move(detail)};
}
MoveResult FailedWith(int error) {
    return {MoveStatus::kFailed, ErrorText(error)};
}

std::string TemporaryName() {
    return ".morvell-move-" + UniqueSuffix() + ".part";
}

bool SameInode(const struct stat& st, std::uint64_t device, std::uint64_t inode) {
    return static_cast<std::uint64_t>(st.st_dev) == device &&
           static_cast<std::uint64_t>(st.st_ino) == inode;
}

// Gives `from` the name `to` unless `to` exists. 0 or an errno value.
int PlaceWithoutReplacing(int fromDirFd, const char* from, int toDirFd, const char* to,
                          bool* linked) {
    *linked = false;
    if (::renameat2(fromDirFd, from, toDirFd, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // This file system cannot refuse to replace within a rename: a hard link refuses instead
    // (of a link itself, never of what it names), and the caller then removes the old name.
    if (::linkat(fromDirFd, from, toDirFd, to, 0) != 0) return errno;
    *linked = true;
    return 0;
}

// Whether the entry `name` of `dirFd` is the moved entry: the file itself, or the same link still
// leading to it. Only identities count here, as a rename may touch the change time.
bool IsMovedEntry(int dirFd, const std::string& name, const FileStamp& expected) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!expected.IsLink())
        return S_ISREG(st.st_mode) && SameInode(st, expected.device, expected.inode);
    if (!S_ISLNK(st.st_mode) || !SameInode(st, expected.linkDevice, expected.linkInode))
        return false;
    return ::fstatat(dirFd, name.c_str(), &st, 0) == 0 &&
           SameInode(st, expected.device, expected.inode);
}

void Notify(const MoveOptions& options, MoveStep step, std::uint64_t bytes) {
    if (options.onStep) options.onStep(step, bytes);
}

MoveResult RenameInto(int sourceDirFd, const std::string& sourceName, int targetDirFd,
                      const std::string& name, const FileStamp& expected, int* error) {
    bool linked = false;
    *error =
        PlaceWithoutReplacing(sourceDirFd, sourceName.c_str(), targetDirFd, name.c_str(), &linked);
    if (*error != 0) return FailedWith(*error);
    // Something may have taken the source's place between its check and the rename: then that
    // is what moved, and it goes back.
    if (!IsMovedEntry(targetDirFd, name, expected)) {
        const bool back = linked ? ::unlinkat(targetDirFd, name.c_str(), 0) == 0
                                 : ::renameat2(targetDirFd, name.c_str(), sourceDirFd,
                                               sourceName.c_str(), RENAME_NOREPLACE) == 0;
        return Result(MoveStatus::kChanged, back ? std::string()
                                                 : "the file that took the source's place could "
                                                   "not be moved back and stays at the target");
    }
    if (linked && ::unlinkat(sourceDirFd, sourceName.c_str(), 0) != 0) {
        const int unlinkError = errno;
        ::unlinkat(targetDirFd, name.c_str(), 0);
        return FailedWith(unlinkError);
    }
    return Result(MoveStatus::kMoved);
}

// The source's bytes copied into `out`, each block told to `options`; or why not: the system's
// error, or ECANCELED for a stop requested meanwhile.
Outcome<std::uint64_t> CopyBytes(int in, int out, const MoveOptions& options) {
    std::vector<char> buffer(kCopyBlock);
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure(errno);
        }
        if (n == 0) return copied;
        if (const Done written =
                WriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            !written)
            return written.Why();
        copied += static_cast<std::uint64_t>(n);
        Notify(options, MoveStep::kCopying, copied);
        if (StopRequested(options.stop)) return Failure(ECANCELED);
    }
}

// A move keeps what the file looked like: mode, owner where allowed, and times; then the copy is
// made durable.
Done KeepLookAndSync(int out, const struct stat& st) {
    ::fchmod(out, st.st_mode & 07777);
    if (::fchown(out, st.st_uid, st.st_gid) != 0) {
        // Keeping another user's ownership needs privileges; lacking them is no reason to refuse.
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (::fsync(out) != 0) return Failure(errno);
    return {};
}

// The complete copy `temp` given the target's name, durable there, and then the source taken away
// while it is still the file that was copied (`st`).
MoveResult PlaceCopy(int sourceDirFd, const std::string& sourceName, int dirFd,
                     const std::string& temp, const std::string& name, const struct stat& st,
                     std::uint64_t copied, const MoveOptions& options) {
    bool linked = false;
    if (int error = PlaceWithoutReplacing(dirFd, temp.c_str(), dirFd, name.c_str(), &linked)) {
        ::unlinkat(dirFd, temp.c_str(), 0);
        return error == EEXIST ? Result(MoveStatus::kTargetExists) : FailedWith(error);
    }
    if (linked) ::unlinkat(dirFd, temp.c_str(), 0);
    // The copy must be durable under its name before the only other copy goes. (EINVAL: the file
    // system has no such flush for folders.)
    if (::fsync(dirFd) != 0 && errno != EINVAL) {
        int error = errno;
        ::unlinkat(dirFd, name.c_str(), 0);
        return FailedWith(error);
    }
    Notify(options, MoveStep::kPlaced, copied);

    // Should something else have taken the source's place, the copy may be the last one of that
    // content: it stays.
    struct stat now {};
    if (::fstatat(sourceDirFd, sourceName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        return Result(MoveStatus::kChanged,
                      "the source was replaced during the move; the copy stays at the target");
    }
    if (::unlinkat(sourceDirFd, sourceName.c_str(), 0) != 0) {
        // The source is whole and the same file: taking the copy back loses nothing.
        int error = errno;
        ::unlinkat(dirFd, name.c_str(), 0);
        return FailedWith(error);
    }
    return Result(MoveStatus::kMoved);
}

MoveResult CopyAcross(int sourceDirFd, const std::string& sourceName, int dirFd,
                      const std::string& name, const FileStamp& expected,
                      const MoveOptions& options) {
    // A copy would turn a link into a file of its own; leave links where they are.
    if (expected.IsLink())
        return Result(MoveStatus::kFailed, "a symbolic link is not moved across file systems");

    UniqueFd in(::openat(sourceDirFd, sourceName.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.Valid())
        return errno == ENOENT  ? Result(MoveStatus::kComparisonMissing)
               : errno == ELOOP ? Result(MoveStatus::kChanged)
                                : FailedWith(errno);
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0 || !SameFile(st, expected)) return Result(MoveStatus::kChanged);

    const std::string temp = TemporaryName();
    int out =
        ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return FailedWith(errno);
    // Until the copy has its final name it can go without a trace.
    auto abandon = [&](MoveResult result) {
        if (out >= 0) ::close(out);
        ::unlinkat(dirFd, temp.c_str(), 0);
        return result;
    };
    const Outcome<std::uint64_t> copied = CopyBytes(in.Get(), out, options);
    if (!copied)
        return abandon(copied.Why().Error() == ECANCELED ? Result(MoveStatus::kStopped)
                                                         : FailedWith(copied.Why().Error()));
    if (*copied != static_cast<std::uint64_t>(st.st_size))
        return abandon(Result(MoveStatus::kChanged));
    if (const Done kept = KeepLookAndSync(out, st); !kept)
        return abandon(FailedWith(kept.Why().Error()));
    const int closed = ::close(out);
    out = -1;
    if (closed != 0) return abandon(FailedWith(errno));

    struct stat after {};
    if (::fstat(in.Get(), &after) != 0 || !SameFile(after, expected))
        return abandon(Result(MoveStatus::kChanged));
    Notify(options, MoveStep::kCopied, *copied);
    return PlaceCopy(sourceDirFd, sourceName, dirFd, temp, name, st, *copied, options);
}

}  // namespace

MoveCheck CheckSourceEntry(int dirFd, const std::string& name, const FileStamp& expected) {
    if (expected.size < 0 || (expected.device == 0 && expected.inode == 0))
        return MoveStatus::kChanged;  // no record of the file as digested: no telling
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? MoveStatus::kComparisonMissing : MoveStatus::kChanged;
    if (expected.IsLink()) {
        if (!S_ISLNK(st.st_mode) || !SameInode(st, expected.linkDevice, expected.linkInode))
            return MoveStatus::kChanged;
        if (::fstatat(dirFd, name.c_str(), &st, 0) != 0) return MoveStatus::kChanged;
    }
    if (!SameFile(st, expected)) return MoveStatus::kChanged;
    return {};
}

MoveResult MoveFileInto(int sourceDirFd, const std::string& sourceName, int targetDirFd,
                        const std::string& name, const FileStamp& expected,
                        const MoveOptions& options) {
    if (MoveCheck check = CheckSourceEntry(sourceDirFd, sourceName, expected); !check)
        return check.Stop();

    if (!options.forceCopy) {
        int error = 0;
        MoveResult result =
            RenameInto(sourceDirFd, sourceName, targetDirFd, name, expected, &error);
        if (error == 0) return result;
        if (error == EEXIST) return Result(MoveStatus::kTargetExists);
        if (error == ENOENT) return Result(MoveStatus::kComparisonMissing);
        if (error != EXDEV) return result;
    }
    return CopyAcross(sourceDirFd, sourceName, targetDirFd, name, expected, options);
}

}  // namespace morvell
