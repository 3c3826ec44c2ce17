// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "digest/FileDigest.h"
#include "scan/JobEvents.h"
#include "scan/Jobs.h"
#include "scan/PathFilter.h"
#include "scan/ScanState.h"
#include "scan/lists/DigestList.h"

namespace morvell::cli {

struct RunSettings {
    std::string original;  // the folder texts as given, used as the path boxes hold them
    std::string comparison;
    DigestAlgorithm algorithm = kMd5;
    bool includeSubfolders = true;
    std::uint64_t tierLimit = kTierLimit;
    // A digest list given in place of a folder: its files stand for the folder's.
    std::optional<ListedFolder> originalList;
    std::optional<ListedFolder> comparisonList;
    // The name a rebuild from an original list gives the rebuilt tree.
    std::string originalListName;
    // Which files of each side are taken (--exclude, --include); each counts what it left out.
    std::shared_ptr<PathFilter> originalFilter;
    std::shared_ptr<PathFilter> comparisonFilter;
    // The lists' files being put in listing order on threads of their own (OrderAhead); each
    // side's job waits for its own. Last, so that they are waited for before the lists go.
    std::shared_future<void> originalOrdering;
    std::shared_future<void> comparisonOrdering;
};

// Starts putting `list`'s files in listing order on a thread of its own, while the caller reads
// the other side and runs the first job; none when no thread can be had (the job orders them).
// `list` stays where it is until the ordering is waited for.
std::shared_future<void> OrderAhead(ListedFolder& list, bool includeSubfolders);

// What one folder's job found.
struct SideCounts {
    int found = 0;     // files the listing found
    int digested = 0;  // files that gave a digest
    int empty = 0;     // zero-byte files
    // Files that could not be read or digested: listed, but neither digested nor empty.
    int Unreadable() const { return found - digested - empty; }
    // Folders the listing could not read: their files were never seen.
    int unreadableFolders = 0;
    // Left out by --exclude and --include: files, and folders never walked.
    std::int64_t leftOutFiles = 0;
    std::int64_t leftOutFolders = 0;
};

// What the outputs need beyond the run record: the table's rows are the record's original rows,
// their matches the entries each took (ScanState::TakenNames).
struct RunResult {
    SideCounts original;
    SideCounts comparison;
    // Parallel to ScanState::TakenNames: 1 for an entry that is the original file itself (the
    // same device and inode, reached through a symbolic or hard link), no copy at all. Empty when
    // no original file's identity is known (a digest list).
    std::vector<char> sameFile;
};

// Runs the two folder jobs and the matching exactly as the two folder buttons of the window do,
// one after the other: the original folder's job, then the comparison folder's job, then matching
// when both digest lists have entries. The jobs run on the calling thread and report to
// `watcher` as well (the progress display), when there is one.
// The lists of `settings` are consumed (their files handed to the jobs); that there was one stays.
RunResult RunLikeWindow(ScanState& state, RunSettings& settings, JobObserver* watcher = nullptr);

// Every file of one folder as its job meets it, for a digest list: the folder's files in listing
// order with their real names (relative to the folder), sizes and digests (zero-byte files with
// the digest of no bytes). Files that could not be read, or that have only the chunked digest
// ("...*", no digest of the file itself), are counted in `left` and not listed.
// Each subfolder that could not be read, and each file left out, is in `missing` with why.
struct FolderFiles {
    struct Missing {
        std::string path;
        bool folder = false;
        std::string reason;  // empty for a file that has only the chunked digest
    };
    std::vector<ListEntry> files;  // numbered when the list is made
    int left = 0;
    std::vector<Missing> missing;
};
FolderFiles DigestFolderFiles(ScanState& state, const RunSettings& settings,
                              JobObserver* watcher = nullptr);

}  // namespace morvell::cli
