// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include "DigestPool.h"
#include "JobEvents.h"
#include "PathFilter.h"
#include "ScanState.h"
#include "digest/FileDigest.h"

namespace morvell {

struct FolderJobSettings {
    std::string folder;         // the text of the job's path box
    int includeSubfolders = 1;  // 1 includes the subfolders; any other value leaves them out
    // The algorithm and the large-file seams (its onSlowFile is the job's own).
    FileDigestSettings digest;
    // Files digested at once: 0 one per core, 1 one after another on the job's thread. The
    // results are taken in listing order whatever the number.
    int digestThreads = 0;
    // With several threads, files of at least this size start first, largest first.
    std::uint64_t largeFileFirstBytes = kLargeFileFirstBytes;
    // Which files the listing takes (and counts what it leaves out); null: every file.
    PathFilter* filter = nullptr;
    // The share of the process's free descriptors its digest threads may hold (DigestPool):
    // 1 / descriptorShare; a job that runs beside another takes half as much.
    int descriptorShare = kDescriptorShareDivisor;
    // The cores it shares with the other side's job when both run at once (none: all its own).
    std::shared_ptr<CoreShare> cores = nullptr;
};

// The jobs run on the worker. Each clears JobDone first and sets it last; none of them enables or
// disables the input controls, which the caller keeps disabled for the whole run. They report
// what they do to a JobObserver.
// Each looks at state.Stop between files (rows): once it is requested, a folder job starts no new
// digest (those already started finish), keeps the files taken so far and ends its phase as
// usual; the matching ends with the rows matched so far.

// Lists the original folder, digests every file, reports a row (number, shown name, digest) per
// file that gives a digest and keeps those files in OriginalPaths / OriginalDigests.
void OriginalJob(ScanState& state, JobObserver& observer, const FolderJobSettings& settings);

// Lists the comparison folder and digests every file; ComparisonPaths, ComparisonDigests and
// ComparisonStamps end holding the files that gave a digest.
void ComparisonJob(ScanState& state, JobObserver& observer, const FolderJobSettings& settings);

// A folder as a digest list gives it, its files in columns: names relative to the folder ("/"
// between folders, real letter case), digests (none for a file of no bytes, which gets no row and
// is counted as empty) and sizes (-1 where the list does not say; none at all kept for a list that
// gives no size, as coreutils and tag lists do).
struct ListedFolder {
    std::string folder;  // the text its files' paths begin with (shown as the folder)
    NameColumn names;
    DigestColumn digests;
    std::vector<std::int64_t> sizes;
    int includeSubfolders = 1;     // as for a folder: 1 takes the files of subfolders too
    PathFilter* filter = nullptr;  // as for a folder: which of its files are taken
    // Its files' listing order for `includeSubfolders`, before the filter, when it was made ahead
    // of the job (OrderListedFiles); else the job makes it.
    struct Order {
        int includeSubfolders = 1;
        std::vector<std::size_t> indices;
    };
    std::optional<Order> order;

    std::size_t size() const { return names.size(); }
    bool ZeroBytes(std::size_t i) const { return !digests.Has(i); }
    void Add(std::string_view name, std::int64_t size, std::string_view digest, bool zeroBytes) {
        // From the first entry that gives a size on, every entry has one; -1 for those before.
        if (size >= 0 || !sizes.empty()) {
            sizes.resize(names.size(), -1);
            sizes.push_back(size);
        }
        names.push_back(name);
        digests.push_back(zeroBytes ? std::string_view() : digest);
    }
};

// Puts the list's files in the order its job takes them for its `includeSubfolders`, so that this
// can be done on another thread while the other side is read.
void OrderListedFiles(ListedFolder& list);

// The folder jobs over a digest list: the listed files in the order listing the folder would give
// them (with `includeSubfolders` other than 1, files in subfolders left out as the listing leaves
// them; files in hidden folders kept, as the list holds them), each with the list's digest; the run
// state, the events and so the rows, counts and matches are those of the folder job over the folder
// itself.
void OriginalJob(ScanState& state, JobObserver& observer, ListedFolder list);
void ComparisonJob(ScanState& state, JobObserver& observer, ListedFolder list);

// Pairs each original entry, in table order, with every remaining comparison entry of equal digest:
// reports the row's matches, records the first as the partner and takes the matched entries out
// of the comparison lists.
void MatchingJob(ScanState& state, JobObserver& observer);

}  // namespace morvell
