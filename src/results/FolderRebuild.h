// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "results/SafeMove.h"
#include "scan/ScanState.h"

namespace morvell {

// One comparison file to be moved into the rebuilt tree.
struct PlannedMove {
    std::size_t pair = 0;      // index into the matched-pair lists
    std::string source;        // the comparison file, as a full path (for showing)
    std::string originalPath;  // the original file it stands for
    // The folders below the comparison folder that lead to the source, outermost first, and its
    // name there.
    std::vector<std::string> sourceFolders;
    std::string sourceName;
    std::string target;  // where it goes, as a full path (for showing)
    // The folders below the rebuilt tree's root that lead to the target, outermost first: the
    // original file's folders below the original folder.
    std::vector<std::string> folders;
    std::string name;      // the original file's real name
    FileStamp stamp;       // the comparison file as it was digested
    bool stamped = false;  // false when no record of it was kept: it counts as changed
};

// A pair the plan leaves alone, and why.
struct SkippedPair {
    std::size_t pair = 0;
    std::string source;
    MoveStatus reason = MoveStatus::kFailed;
    std::string detail;
};

struct RebuildPlan {
    std::string originalFolder;
    std::string comparisonFolder;
    // The comparison folder + "/" + the original folder's name; the comparison folder itself when
    // the original folder has no name (it is "/"); empty when there is no comparison folder or the
    // root is refused.
    std::string targetRoot;
    // The rebuilt tree's root: one folder directly inside the comparison folder, by this name. It
    // must be one plain name (RebuildRootProblem); the rebuild checks it again when carried out.
    std::string rootName;
    // Only for the original folder "/", whose tree has no name: the tree is rebuilt in the
    // comparison folder itself (every comparison file then lies inside the original folder, so
    // none ever moves).
    bool rootIsComparisonFolder = false;
    // Why the root was refused (nothing is moved; every pair is kFailed with this detail), or
    // empty.
    std::string refusedRoot;
    std::size_t pairCount = 0;
    std::vector<PlannedMove> moves;
    std::vector<SkippedPair> skipped;
    // False when the original files are a digest list's entries, not files of this machine: then
    // there is no original file to look for and no original tree to keep the moves out of.
    bool originalsOnDisk = true;
};

// Where the original files of a rebuild come from, when not from the folder the text names.
struct OriginalSource {
    bool onDisk = true;               // false: a digest list's entries
    std::optional<std::string> name;  // the name the rebuilt tree gets, instead of the folder's
};

// Why `name` cannot be the rebuilt tree's root folder (empty, ".", "..", holding "/" or a NUL
// byte), in the system's language; empty when it can.
std::string RebuildRootProblem(const std::string& name);

// Works out the moves for the recorded pairs from the folder texts alone, touching nothing on
// disk but to learn the original folder's name where its text does not give it ("." or ".."):
// pairs whose original file is not inside `originalFolderText` (or that text is empty), or whose
// comparison file is not inside `comparisonFolderText`, are skipped; with a root name that breaks
// the rule every pair is. Everything on disk is checked when the plan is carried out (also in a
// dry run).
RebuildPlan PlanRebuild(const ScanState& state, const std::string& originalFolderText,
                        const std::string& comparisonFolderText, const OriginalSource& source = {});

struct MoveReport {
    std::size_t pair = 0;
    std::string source;
    std::string target;  // empty for a pair the plan skipped
    MoveStatus status = MoveStatus::kFailed;
    std::string detail;
};

struct RebuildOutcome {
    int moved = 0;
    int notMoved = 0;                 // every other pair, planned or skipped
    std::string refusedRoot;          // as RebuildPlan::refusedRoot: why nothing was moved
    std::vector<MoveReport> reports;  // one per pair, in pair order
};

// Carries out a plan, pair by pair, each step from a folder handle and never through a symbolic
// link: the original file must still exist; the comparison file must lie outside the original
// folder's tree (folders compared by device and inode, so that no bind mount or second route
// hides it; a check that cannot be finished refuses the move) and still be the very file that was
// digested; a link moves only when it names that same file from the target's place; the root is
// made with mkdirat in the comparison folder and then used through its handle, the target's
// folders are made inside it, and nothing is ever replaced. Folders a pair made and left empty
// (it failed or was stopped) are removed, and the root too when the run made it and left it empty.
// With `options.dryRun` every check is made and nothing is created or moved, taking into account
// what the earlier pairs would have done (targets taken, folders made, sources gone): a pair is
// reported as the real run would report it as things stand.
// Once `options.stop` is requested no further pair is tried: each is reported as kStopped.
RebuildOutcome ExecuteRebuild(const RebuildPlan& plan, const MoveOptions& options = {});

}  // namespace morvell
