#include "results/SafeMove.h"

#include <fcntl.h>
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
MoveResult Failure(int error) {
    return {MoveStatus::kFailed, ErrorText(error)};
}

std::string TemporaryName() { return ".morvell-move-" + UniqueSuffix() + ".part"; }

// Gives `from` the name `to` inside `dirFd` unless `to` exists. 0 or an errno value.
int PlaceWithoutReplacing(int fromDirFd, const char* from, int toDirFd, const char* to,
                          bool* linked) {
    *linked = false;
    if (::renameat2(fromDirFd, from, toDirFd, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // This file system cannot refuse to replace within a rename: a hard link refuses instead,
    // and the caller then removes the old name.
    if (::linkat(fromDirFd, from, toDirFd, to, 0) != 0) return errno;
    *linked = true;
    return 0;
}

void Notify(const MoveOptions& options, MoveStep step, std::uint64_t bytes) {
    if (options.onStep) options.onStep(step, bytes);
}

MoveResult CopyAcross(const std::string& source, int dirFd, const std::string& name,
                      const FileStamp& expected, const MoveOptions& options) {
    struct stat linkStat {};
    if (::lstat(source.c_str(), &linkStat) != 0) return Result(MoveStatus::kComparisonMissing);
    // A copy would turn a link into a file of its own; leave links where they are.
    if (S_ISLNK(linkStat.st_mode)) return Result(MoveStatus::kFailed, "符号链接不能跨文件系统移动");

    int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return Failure(errno);
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || StampOf(st) != expected) {
        ::close(in);
        return Result(MoveStatus::kChanged);
    }

    const std::string temp = TemporaryName();
    int out =
        ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        int error = errno;
        ::close(in);
        return Failure(error);
    }
    auto abandon = [&](MoveResult result) {
        if (out >= 0) ::close(out);
        ::unlinkat(dirFd, temp.c_str(), 0);
        ::close(in);
        return result;
    };

    std::vector<char> buffer(kCopyBlock);
    std::uint64_t copied = 0;
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(Failure(errno));
        }
        if (n == 0) break;
        if (!WriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return abandon(Failure(errno));
        copied += static_cast<std::uint64_t>(n);
        Notify(options, MoveStep::kCopying, copied);
    }
    if (copied != static_cast<std::uint64_t>(st.st_size))
        return abandon(Result(MoveStatus::kChanged));

    // A move keeps what the file looked like: mode, owner where allowed, and times.
    ::fchmod(out, st.st_mode & 07777);
    if (::fchown(out, st.st_uid, st.st_gid) != 0) {
        // Keeping another user's ownership needs privileges; lacking them is no reason to refuse.
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (::fsync(out) != 0) return abandon(Failure(errno));
    int closed = ::close(out);
    out = -1;
    if (closed != 0) return abandon(Failure(errno));

    struct stat after {};
    if (::fstat(in, &after) != 0 || StampOf(after) != expected)
        return abandon(Result(MoveStatus::kChanged));
    Notify(options, MoveStep::kCopied, copied);

    bool linked = false;
    if (int error = PlaceWithoutReplacing(dirFd, temp.c_str(), dirFd, name.c_str(), &linked)) {
        return abandon(error == EEXIST ? Result(MoveStatus::kTargetExists) : Failure(error));
    }
    if (linked) ::unlinkat(dirFd, temp.c_str(), 0);
    // The copy must be durable under its name before the only other copy goes. (EINVAL: the file
    // system has no such flush for folders.)
    if (::fsync(dirFd) != 0 && errno != EINVAL) {
        int error = errno;
        ::unlinkat(dirFd, name.c_str(), 0);
        ::close(in);
        return Failure(error);
    }
    Notify(options, MoveStep::kPlaced, copied);

    // Remove the source only while it is still the file that was copied. Should something else
    // have taken its place, the copy may be the last one of that content: it stays.
    struct stat now {};
    if (::lstat(source.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        ::close(in);
        return Result(MoveStatus::kChanged, "源文件在移动中被替换，副本保留在目标位置");
    }
    if (::unlink(source.c_str()) != 0) {
        // The source is whole and the same file: taking the copy back loses nothing.
        int error = errno;
        ::close(in);
        ::unlinkat(dirFd, name.c_str(), 0);
        return Failure(error);
    }
    ::close(in);
    return Result(MoveStatus::kMoved);
}

}  // namespace

std::string MoveStatusText(MoveStatus status) {
    switch (status) {
        case MoveStatus::kMoved:
            return "已移动";
        case MoveStatus::kNoOriginalFolder:
            return "未选择原始文件夹";
        case MoveStatus::kNotUnderOriginalFolder:
            return "原始文件不在原始文件夹内";
        case MoveStatus::kNoComparisonFolder:
            return "未选择比对文件夹";
        case MoveStatus::kNotUnderComparisonFolder:
            return "比对文件不在比对文件夹内";
        case MoveStatus::kOriginalMissing:
            return "原始文件不存在";
        case MoveStatus::kComparisonMissing:
            return "比对文件不存在";
        case MoveStatus::kChanged:
            return "比对文件在计算后已改变";
        case MoveStatus::kTargetExists:
            return "目标已存在";
        case MoveStatus::kUnsafeTarget:
            return "目标路径中有符号链接";
        case MoveStatus::kFailed:
            return "移动失败";
    }
    return {};
}

FileStamp StampOf(const struct stat& st) {
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

MoveResult MoveFileInto(const std::string& source, int targetDirFd, const std::string& name,
                        const FileStamp& expected, const MoveOptions& options) {
    // The file as the path shows it now (through a link, as it was digested).
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return Result(MoveStatus::kComparisonMissing);
    if (!S_ISREG(st.st_mode) || StampOf(st) != expected) return Result(MoveStatus::kChanged);

    if (!options.forceCopy) {
        bool linked = false;
        int error =
            PlaceWithoutReplacing(AT_FDCWD, source.c_str(), targetDirFd, name.c_str(), &linked);
        if (error == 0) {
            if (linked && ::unlink(source.c_str()) != 0) {
                int unlinkError = errno;
                ::unlinkat(targetDirFd, name.c_str(), 0);
                return Failure(unlinkError);
            }
            return Result(MoveStatus::kMoved);
        }
        if (error == EEXIST) return Result(MoveStatus::kTargetExists);
        if (error != EXDEV) return Failure(error);
    }
    return CopyAcross(source, targetDirFd, name, expected, options);
}

}  // namespace morvell
