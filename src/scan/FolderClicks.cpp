/*
 * Handles the clicks that pick the original and the comparison folder. Each click picks a folder
 * and refuses one that is the same folder as the other box's. It then records the start time and
 * algorithm, disables the inputs and starts that side's digest job on the runner. When the job
 * ends and both digest lists hold entries, a matching job follows. EndRun re-enables the inputs
 * and clears running_, which with runner_.Busy() keeps a second click from starting a run while
 * one is going.
 */
#include "FolderClicks.h"

#include <sys/stat.h>

#include <utility>

#include "Jobs.h"
#include "digest/Digest.h"

namespace morvell {

FolderClicks::FolderClicks(ScanState& state, Controls& controls, Interaction& interaction,
                           JobRunner& runner, FileDigestSettings digestBase)
    : state_(state),
      controls_(controls),
      interaction_(interaction),
      runner_(runner),
      digestBase_(std::move(digestBase)) {}

namespace {

// Whether two folder texts name one folder: the same text, or the same folder spelled another way
// (a trailing "/", "..", a link to it), which would match every file with itself.
bool SameFolder(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The digest settings of a run: the algorithm selected at the click.
FileDigestSettings DigestSettingsFor(const FileDigestSettings& base, int algorithmIndex,
                                     const std::string& algorithmName) {
    FileDigestSettings settings = base;
    // The settings count one above the list's index: nothing selected (-1) gives 0, and the third
    // item (2) gives 3.
    settings.algorithm = algorithmIndex >= 0 ? algorithmIndex + 1 : 0;  // 0: nothing selected, MD5
    settings.algorithmName = algorithmName;
    return settings;
}

}  // namespace

void FolderClicks::OnOriginalButton() {
    if (running_ || runner_.Busy()) return;

    std::string folder = interaction_.PickFolder("原始文件夹路径");
    // The box is set before the empty check, so cancelling the picker clears the shown path.
    controls_.SetText(control::kOriginalPathBox, folder);
    if (folder.empty()) return;
    if (SameFolder(folder, controls_.Text(control::kComparisonPathBox))) {
        interaction_.MessageBox("相同文件夹无需比对", kStyleOkExclamation,
                                std::string(kMessageBoxTitle));
        return;
    }

    state_.JobStartMs = ClockMs();
    // A new original listing clears the whole table, while the comparison click resets only the
    // match columns and keeps the original rows.
    controls_.ClearTable();
    const int algorithmIndex = interaction_.AlgorithmIndex();
    // AlgorithmItemText is indexed with the same one-up shift as DigestSettingsFor.
    state_.AlgorithmName = std::string(AlgorithmItemText(algorithmIndex + 1));
    controls_.SetInputsEnabled(false);

    FolderJobSettings settings;
    settings.folder = std::move(folder);
    settings.includeSubfolders = interaction_.IncludeSubfolders() ? 1 : 0;
    settings.digest =
        DigestSettingsFor(digestBase_, algorithmIndex, state_.AlgorithmName);
    StartRun(std::move(settings), true);
}

void FolderClicks::OnComparisonButton() {
    if (running_ || runner_.Busy()) return;

    std::string folder = interaction_.PickFolder("比对文件夹路径");
    controls_.SetText(control::kComparisonPathBox, folder);
    if (folder.empty()) return;
    if (SameFolder(folder, controls_.Text(control::kOriginalPathBox))) {
        interaction_.MessageBox("相同文件夹无需比对", kStyleOkExclamation,
                                std::string(kMessageBoxTitle));
        return;
    }

    state_.JobStartMs = ClockMs();
    controls_.SetInputsEnabled(false);
    const int algorithmIndex = interaction_.AlgorithmIndex();
    state_.AlgorithmName = std::string(AlgorithmItemText(algorithmIndex + 1));
    controls_.ResetMatchColumns();

    FolderJobSettings settings;
    settings.folder = std::move(folder);
    settings.includeSubfolders = interaction_.IncludeSubfolders() ? 1 : 0;
    settings.digest =
        DigestSettingsFor(digestBase_, algorithmIndex, state_.AlgorithmName);
    StartRun(std::move(settings), false);
}

void FolderClicks::StartRun(FolderJobSettings settings, bool original) {
    running_ = true;
    // Cleared here too, so that nothing can take the previous job's flag for this one's.
    state_.SetJobDone(false);
    // The settings are moved into the job because it runs on the worker after StartRun has
    // returned; `this` must outlive the run.
    auto job = [this, original, settings = std::move(settings)] {
        if (original)
            OriginalJob(state_, controls_, settings);
        else
            ComparisonJob(state_, controls_, settings);
    };
    auto then = [this] {
        // The worker has been joined: its writes to the lists are visible here.
        if (!state_.OriginalDigests.empty() && !state_.ComparisonDigests.empty()) {
            // Cleared again so the matching job's done flag is not taken from the digest job that
            // just finished.
            state_.SetJobDone(false);
            // When the matching job starts, its completion calls EndRun; when it cannot start,
            // control falls through to EndRun below, so EndRun runs once either way.
            if (runner_.RunWorkerAndWait([this] { MatchingJob(state_, controls_); },
                                         [this] { EndRun(); }))
                return;
        }
        EndRun();
    };
    // A refused job ends the run at once, so the inputs are not left disabled.
    if (!runner_.RunWorkerAndWait(std::move(job), std::move(then))) EndRun();
}

void FolderClicks::EndRun() {
    controls_.SetInputsEnabled(true);
    running_ = false;
    // Called after running_ is cleared, so the handler sees this run as over.
    if (onRunEnded) onRunEnded();
}

}  // namespace morvell
