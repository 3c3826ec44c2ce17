#include "window/FolderClicks.h"

#include <utility>

#include "digest/Digest.h"
#include "scan/FolderListing.h"
#include "window/WindowJobs.h"

namespace morvell {

FolderClicks::FolderClicks(ScanState& state, Controls& controls, Interaction& interaction,
                           JobRunner& runner, FileDigestSettings digestBase)
    : state_(state),
      controls_(controls),
      interaction_(interaction),
      runner_(runner),
      digestBase_(std::move(digestBase)) {}

namespace {

// The digest settings of a run: the algorithm selected at the click.
FileDigestSettings DigestSettingsFor(const FileDigestSettings& base, int algorithmIndex,
                                     const std::string& algorithmName) {
    FileDigestSettings settings = base;
    settings.algorithm = AlgorithmAtIndex(algorithmIndex).value_or(kMd5);  // nothing selected: MD5
    settings.algorithmName = algorithmName;
    return settings;
}

}  // namespace

void FolderClicks::OnOriginalButton() {
    OnFolderButton(JobPhase::kOriginalFolder);
}

void FolderClicks::OnComparisonButton() {
    OnFolderButton(JobPhase::kComparisonFolder);
}

void FolderClicks::OnFolderButton(JobPhase phase) {
    if (running_ || runner_.Busy()) return;
    const bool original = phase == JobPhase::kOriginalFolder;

    std::string folder = interaction_.PickFolder(original ? "原始文件夹路径" : "比对文件夹路径");
    controls_.SetText(original ? control::kOriginalPathBox : control::kComparisonPathBox, folder);
    if (folder.empty()) return;
    if (SameFolder(folder, controls_.Text(original ? control::kComparisonPathBox
                                                   : control::kOriginalPathBox))) {
        interaction_.MessageBox("相同文件夹无需比对", kStyleOkExclamation,
                                std::string(kMessageBoxTitle));
        return;
    }

    state_.JobStartMs = ClockMs();
    const int algorithmIndex = interaction_.AlgorithmIndex();
    state_.AlgorithmName = std::string(AlgorithmItemText(AlgorithmAtIndex(algorithmIndex)));
    // A new original folder starts a new table; a new comparison folder only new matches.
    if (original) {
        controls_.ClearTable();
        controls_.SetInputsEnabled(false);
    } else {
        controls_.SetInputsEnabled(false);
        controls_.ResetMatchColumns();
    }

    FolderJobSettings settings;
    settings.folder = std::move(folder);
    settings.includeSubfolders = interaction_.IncludeSubfolders() ? 1 : 0;
    settings.digest = DigestSettingsFor(digestBase_, algorithmIndex, state_.AlgorithmName);
    StartRun(std::move(settings), original);
}

void FolderClicks::StartRun(FolderJobSettings settings, bool original) {
    running_ = true;
    // Cleared here too, so that nothing can take the previous job's flag for this one's.
    state_.SetJobDone(false);
    auto job = [this, original, settings = std::move(settings)] {
        if (original)
            OriginalJob(state_, controls_, settings);
        else
            ComparisonJob(state_, controls_, settings);
    };
    auto then = [this] {
        // The worker has been joined: its writes to the lists are visible here.
        if (!state_.OriginalDigests.empty() && !state_.ComparisonDigests.empty()) {
            state_.SetJobDone(false);
            if (runner_.RunWorkerAndWait([this] { MatchingJob(state_, controls_); },
                                         [this] { EndRun(); }))
                return;
        }
        EndRun();
    };
    if (!runner_.RunWorkerAndWait(std::move(job), std::move(then))) EndRun();
}

void FolderClicks::EndRun() {
    controls_.SetInputsEnabled(true);
    running_ = false;
    if (onRunEnded) onRunEnded();
}

}  // namespace morvell
