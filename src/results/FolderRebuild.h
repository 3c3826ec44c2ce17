#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "results/SafeMove.h"
#include "scan/Controls.h"
#include "scan/ScanState.h"

namespace morvell {

// One comparison file to be moved into the rebuilt tree.
struct PlannedMove {
    std::size_t pair = 0;  // index into the matched-pair lists
    std::string source;    // the comparison file
    std::string target;    // where it goes, as a full path (for showing)
    // The folders below the comparison folder that lead to the target, outermost first: the
    // original folder's name (when it has one), then the original file's folders.
    std::vector<std::string> folders;
    std::string name;  // the original file's real name
    FileStamp stamp;   // the comparison file as it was digested
};

// A pair the plan leaves alone, and why.
struct SkippedPair {
    std::size_t pair = 0;
    std::string source;
    MoveStatus reason = MoveStatus::kFailed;
    std::string detail;
};

struct RebuildPlan {
    std::string comparisonFolder;
    // The comparison folder + "/" + the original folder's name; the comparison folder itself when
    // the original folder has no name (it is "/"); empty when there is no comparison folder.
    std::string targetRoot;
    std::size_t pairCount = 0;
    std::vector<PlannedMove> moves;
    std::vector<SkippedPair> skipped;
};

// Works out the moves for the recorded pairs without touching anything on disk beyond looking:
// pairs whose files are gone, whose original file is not inside `originalFolderText` (or that text
// is empty), whose comparison file is not inside `comparisonFolderText`, whose comparison file is
// itself a file of the original folder (the two folders overlap), or whose comparison file changed
// since it was digested are skipped.
RebuildPlan PlanRebuild(const ScanState& state, const std::string& originalFolderText,
                        const std::string& comparisonFolderText);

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
    std::vector<MoveReport> reports;  // one per pair, in pair order
};

// Carries out a plan: creates the target folders inside the comparison folder (never through a
// symbolic link) and moves each file without replacing anything. Each file is checked again just
// before it moves.
RebuildOutcome ExecuteRebuild(const RebuildPlan& plan, const MoveOptions& options = {});

// " 重构完毕：已移动 <moved> 个文件，<notMoved> 个未移动"
std::string RebuildStatusText(const RebuildOutcome& outcome);

// The click of 名目重构. Does nothing at all before a matching run has found pairs or while a job
// runs.
void OnRebuildClick(ScanState& state, Controls& controls, Interaction& interaction);

}  // namespace morvell
