// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "digest/UniqueFd.h"
#include "scan/ScanState.h"

namespace morvell {

// Why a pair's comparison file was or was not moved.
enum class MoveStatus {
    kMoved,
    kNoOriginalFolder,          // no original folder text (or it names no folder)
    kNotUnderOriginalFolder,    // the original file is not inside the folder the box shows
    kNoComparisonFolder,        // no comparison folder text
    kNotUnderComparisonFolder,  // the comparison file is not inside the folder the box shows
    kOriginalMissing,
    kComparisonMissing,
    kChanged,           // the comparison file is not the file that was digested, or that is unknown
    kTargetExists,      // something already has the target's name; it is left alone
    kUnsafeTarget,      // a symbolic link stands where a target folder belongs
    kInOriginalFolder,  // the comparison file is one of the original folder's own entries
    kLinkWouldMove,     // a symbolic link that would name another file at the target
    kFailed,            // any other failure; the detail tells the reason
    kStopped,           // a stop was requested before the pair was moved; it is left in its place
};

// Stages of a move across file systems, reported to MoveOptions::onStep.
enum class MoveStep {
    kCopying,  // after each block copied into the temporary file
    kCopied,   // the temporary file is complete and on disk; nothing has its final name yet
    kPlaced,   // the copy has its final name; the source is still there
};

struct MoveOptions {
    // Make every check of a real rebuild, but create and move nothing.
    bool dryRun = false;
    // Take the copy path even when a rename would do (tests use it where no second file
    // system can be mounted).
    bool forceCopy = false;
    std::function<void(MoveStep step, std::uint64_t bytesCopied)> onStep;
    // Once requested, no new pair is started. A rename in progress completes; a copy across file
    // systems still copying is abandoned (the source untouched, the partial copy removed), and one
    // already complete is carried through. Null: the rebuild never stops.
    const StopRequest* stop = nullptr;
};

struct MoveResult {
    MoveStatus status = MoveStatus::kFailed;
    std::string detail;  // the system's reason for kFailed and some other refusals
};

// What a check before a move found: nothing in the way, so that the move may go on; or the result
// the pair ends with. A pair's status is kMoved only once its file has moved.
class MoveCheck {
  public:
    MoveCheck() = default;                                  // nothing in the way
    MoveCheck(MoveResult stop) : stop_(std::move(stop)) {}  // NOLINT: implicit, as an Outcome's
    MoveCheck(MoveStatus status, std::string detail = {})   // NOLINT
        : stop_(MoveResult{status, std::move(detail)}) {}

    explicit operator bool() const { return !stop_.has_value(); }
    const MoveResult& Stop() const { return *stop_; }

  private:
    std::optional<MoveResult> stop_;
};

// Whether the entry `name` of the folder open as `dirFd` is still the file `expected` names: for a
// plain file, that very file unchanged; for a file read through a link, that same link, still
// leading to that very file unchanged.
MoveCheck CheckSourceEntry(int dirFd, const std::string& name, const FileStamp& expected);

// Moves the entry `sourceName` of the folder open as `sourceDirFd` into the folder open as
// `targetDirFd`, under `name` (one path component). Never replaces anything, and never follows a
// link on the way. Within a file system this is one rename, checked afterwards: should another
// entry have been put in the source's place in the meantime, it is put back. Across file systems
// the file is copied to a temporary name in the target folder, flushed, given its final name
// without replacing, and only then is the source removed, so that a failure (or a crash) at any
// point leaves the source whole and never a partial file under `name`. A source that is no longer
// `expected` is not moved. A stop requested while the copy is still being written ends it there:
// kStopped, the source untouched.
MoveResult MoveFileInto(int sourceDirFd, const std::string& sourceName, int targetDirFd,
                        const std::string& name, const FileStamp& expected,
                        const MoveOptions& options = {});

}  // namespace morvell
