#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "scan/ScanState.h"

namespace morvell {

// Why a pair's comparison file was or was not moved.
enum class MoveStatus {
    kMoved,
    kNoOriginalFolder,          // 原始夹路径框 empty (or names no folder)
    kNotUnderOriginalFolder,    // the original file is not inside the folder the box shows
    kNoComparisonFolder,        // 比对夹路径框 empty
    kNotUnderComparisonFolder,  // the comparison file is not inside the folder the box shows
    kOriginalMissing,
    kComparisonMissing,
    kChanged,       // the comparison file differs from when it was digested, or that is unknown
    kTargetExists,  // something already has the target's name; it is left alone
    kUnsafeTarget,  // a symbolic link stands where a target folder belongs
    kFailed,        // any other failure; the detail tells the reason
};

// A short description of a status, in the system's language.
std::string MoveStatusText(MoveStatus status);

// Stages of a move across file systems, reported to MoveOptions::onStep.
enum class MoveStep {
    kCopying,  // after each block copied into the temporary file
    kCopied,   // the temporary file is complete and on disk; nothing has its final name yet
    kPlaced,   // the copy has its final name; the source is still there
};

struct MoveOptions {
    // Take the copy path even when a rename would do (tests use it where no second file
    // system can be mounted).
    bool forceCopy = false;
    std::function<void(MoveStep step, std::uint64_t bytesCopied)> onStep;
};

struct MoveResult {
    MoveStatus status = MoveStatus::kFailed;
    std::string detail;  // the system's reason for kFailed and some other refusals
};

// What a file looks like now, in the terms its digest was recorded in.
FileStamp StampOf(const struct stat& st);

// Moves `source` into the folder open as `targetDirFd`, under `name` (one path component). Never
// replaces anything. Within a file system this is one rename; across file systems the file is
// copied to a temporary name in the target folder, flushed, given its final name without
// replacing, and only then is the source removed, so that a failure (or a crash) at any point
// leaves the source whole and never a partial file under `name`. A source that no longer matches
// `expected` is not moved.
MoveResult MoveFileInto(const std::string& source, int targetDirFd, const std::string& name,
                        const FileStamp& expected, const MoveOptions& options = {});

}  // namespace morvell
