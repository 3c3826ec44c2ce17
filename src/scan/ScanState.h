// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RunRecord.h"
#include "digest/FileStamp.h"

namespace morvell {

// A request to stop a run, which a signal handler may make: the flag is lock-free, so setting it
// there is safe. Jobs and the rebuild look at it between files (and pairs); once made it stays.
class StopRequest {
  public:
    // Release and acquire: what the requester wrote before (the signal's number) is seen by
    // whoever sees the request.
    void Request() noexcept { requested_.store(true, std::memory_order_release); }
    bool Requested() const noexcept { return requested_.load(std::memory_order_acquire); }

  private:
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::atomic<bool> requested_{false};
};

// Whether `stop` is set and has been requested; a null request never stops anything.
inline bool StopRequested(const StopRequest* stop) {
    return stop != nullptr && stop->Requested();
}

// The one process-wide record of run state. Paths are the files' real paths, bytes as the file
// system gave them, packed in columns; digests are kept as bytes and read as upper-case hex (a
// composite digest's text ends in "*"). Nothing here is a display form.
//
// At most one job writes each side's lists at a time: the two folder jobs may run at once (as
// morvell-cli runs them), each writing only its own side; the matching runs alone after both.
// The window's thread reads the lists only after it has seen JobDone set: the worker sets it with
// release order, readers load it with acquire order.
struct ScanState {
    std::int64_t JobStartMs = 0;
    std::string AlgorithmName;
    std::atomic<int> JobDone{0};
    // One entry per listed file: the kept files' digests first, then none for the rest.
    DigestColumn OriginalDigests;
    std::int64_t CounterFrequency = 0;  // kept for the record; the monotonic clock needs none
    std::int32_t OriginalFileCount = 0;
    PathColumn OriginalPaths;
    std::int32_t OriginalPrefixLength = 0;
    std::int32_t OriginalEmptyCount = 0;
    std::int32_t ComparisonEmptyCount = 0;
    PathColumn ComparisonPaths;
    std::int32_t MatchedCount = 0;
    PathColumn MatchedOriginalPaths;
    PathColumn MatchedComparisonPaths;
    std::int32_t ComparisonPrefixLength = 0;
    std::int32_t ComparisonFileCount = 0;
    DigestColumn ComparisonDigests;

    // Parallel to ComparisonPaths and MatchedComparisonPaths: what each comparison file looked
    // like when it was digested.
    StampColumn ComparisonStamps;
    StampColumn MatchedComparisonStamps;

    // Parallel to OriginalPaths: each kept file's number in the listing, from 1.
    std::vector<std::int32_t> OriginalNumbers;

    // The comparison entries each original row took, in listing order: row r's are
    // TakenNames[TakenStarts[r] .. TakenStarts[r + 1]) (names relative to the comparison folder)
    // with their stamps. The matching moves them here out of the comparison lists; rows past the
    // end of TakenStarts (a stopped matching) took none.
    NameColumn TakenNames;
    StampColumn TakenStamps;
    std::vector<std::int32_t> TakenStarts;

    // The rows that took nothing because an earlier row with the same digest took every
    // comparison entry of it first: each with that earlier row, in row order. Their content is in
    // the comparison folder; the window's table shows them unmatched all the same.
    struct SharedContent {
        std::int32_t row = 0;
        std::int32_t takenBy = 0;
    };
    std::vector<SharedContent> ContentTakenEarlier;

    // A kept file's path relative to its folder, byte for byte.
    std::string_view OriginalName(std::size_t i) const {
        return RelativeIn(OriginalPaths, i, OriginalPrefixLength);
    }
    std::string_view ComparisonName(std::size_t i) const {
        return RelativeIn(ComparisonPaths, i, ComparisonPrefixLength);
    }

    // Row r's taken entries as a range of indices into TakenNames and TakenStamps.
    std::pair<std::size_t, std::size_t> TakenRange(std::size_t r) const {
        if (r + 1 >= TakenStarts.size()) return {0, 0};
        return {static_cast<std::size_t>(TakenStarts[r]),
                static_cast<std::size_t>(TakenStarts[r + 1])};
    }

    // The algorithm each side's digests were made with, by its item text ("MD5" also when nothing
    // was selected, since MD5 then digests). The folder buttons set them as each side's job starts;
    // the two lists are matched only when they agree, and the export names the rows' algorithm.
    std::string OriginalAlgorithm;
    std::string ComparisonAlgorithm;

    // Looked at by the jobs between files and between matching rows: once it is requested a
    // folder job starts no new digest and ends with the files digested so far, and the matching
    // ends with the rows matched so far. Null (the window): the jobs always run to the end.
    const StopRequest* Stop = nullptr;

    // The bytes of path `i` after the side's first `prefixLength` bytes (the folder's joined text,
    // which the column holds once when a job filled it).
    static std::string_view RelativeIn(const PathColumn& paths, std::size_t i,
                                       std::int32_t prefixLength) {
        const std::string_view rest = paths.Relative(i);
        const auto held = static_cast<std::int64_t>(paths.Folder().size());
        const std::int64_t more = std::max<std::int64_t>(prefixLength - held, 0);
        return rest.size() <= static_cast<std::size_t>(more)
                   ? std::string_view()
                   : rest.substr(static_cast<std::size_t>(more));
    }

    bool IsJobDone() const { return JobDone.load(std::memory_order_acquire) != 0; }
    void SetJobDone(bool done) { JobDone.store(done ? 1 : 0, std::memory_order_release); }
};

// A listed path relative to its folder, byte for byte: the bytes after the folder's joined text.
inline std::string_view RelativeName(std::string_view path, std::int32_t prefixLength) {
    const auto prefix = static_cast<std::size_t>(prefixLength < 0 ? 0 : prefixLength);
    return path.size() <= prefix ? std::string_view() : path.substr(prefix);
}

// Milliseconds of a monotonic clock; any thread may call it.
std::int64_t ClockMs();

// Whole seconds elapsed since `startMs`, truncated toward zero, as the end texts show them.
std::int64_t ElapsedSeconds(std::int64_t startMs);

}  // namespace morvell
