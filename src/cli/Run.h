#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/ConsoleControls.h"
#include "digest/FileDigest.h"
#include "scan/ScanState.h"

namespace morvell::cli {

struct RunSettings {
    std::string original;  // the folder texts as given, used as the path boxes hold them
    std::string comparison;
    int algorithm = kMd5;  // DigestAlgorithm, 1..7
    bool includeSubfolders = true;
    std::uint64_t tierLimit = kTierLimit;
};

// What one folder's job found.
struct SideCounts {
    int found = 0;     // files the listing found
    int digested = 0;  // files that gave a digest
    int empty = 0;     // zero-byte files
    // Files that could not be read or digested: listed, but neither digested nor empty.
    int Unreadable() const { return found - digested - empty; }
    // Subfolders the listing could not enter: their files were never seen.
    int unreadableFolders = 0;
};

struct RunResult {
    SideCounts original;
    SideCounts comparison;
    bool matchingRan = false;
    // The names the comparison files are shown under and their digests, in listing order, before
    // matching consumed any of them.
    std::vector<std::string> comparisonNames;
    std::vector<std::string> comparisonDigests;
};

// Runs the two folder jobs and the matching exactly as the two folder buttons of the window do,
// one after the other: the original folder's job, then the comparison folder's job, then matching
// when both digest lists have entries. The jobs run on the calling thread.
RunResult RunLikeWindow(ScanState& state, ConsoleControls& controls, const RunSettings& settings);

}  // namespace morvell::cli
