// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/FolderClicks.h"

#include <utility>

#include "digest/Digest.h"
#include "scan/FolderListing.h"
#include "window/Language.h"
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
    OnFolderChosen(JobPhase::kOriginalFolder, nullptr);
}

void FolderClicks::OnComparisonButton() {
    OnFolderChosen(JobPhase::kComparisonFolder, nullptr);
}

void FolderClicks::OnOriginalDropped(std::string folder) {
    if (!folder.empty()) OnFolderChosen(JobPhase::kOriginalFolder, &folder);
}

void FolderClicks::OnComparisonDropped(std::string folder) {
    if (!folder.empty()) OnFolderChosen(JobPhase::kComparisonFolder, &folder);
}

void FolderClicks::OnFolderChosen(JobPhase phase, const std::string* dropped) {
    if (running_ || runner_.Busy()) return;
    const bool original = phase == JobPhase::kOriginalFolder;
    const FolderSide side = original ? FolderSide::kOriginal : FolderSide::kComparison;

    std::string folder = dropped ? *dropped
                         : original
                             ? interaction_.PickFolder(Tr("FolderClicks", "原始文件夹路径"), side)
                             : interaction_.PickFolder(Tr("FolderClicks", "比对文件夹路径"), side);
    controls_.SetText(original ? control::kOriginalPathBox : control::kComparisonPathBox, folder);
    if (folder.empty()) return;
    interaction_.FolderChosen(side, folder);
    if (SameFolder(folder, controls_.Text(original ? control::kComparisonPathBox
                                                   : control::kOriginalPathBox))) {
        interaction_.MessageBox(Tr("FolderClicks", "相同文件夹无需比对"), kStyleOkExclamation,
                                MessageBoxTitle());
        return;
    }

    state_.JobStartMs = ClockMs();
    const int algorithmIndex = interaction_.AlgorithmIndex();
    state_.AlgorithmName = std::string(AlgorithmItemText(AlgorithmAtIndex(algorithmIndex)));

    FolderStep step;
    step.original = original;
    step.settings.folder = std::move(folder);
    step.settings.includeSubfolders = interaction_.IncludeSubfolders() ? 1 : 0;
    step.settings.digest = DigestSettingsFor(digestBase_, algorithmIndex, state_.AlgorithmName);

    std::optional<FolderStep> again = OtherFolderAgain(step);
    ClearForRun(original, again.has_value());

    std::deque<FolderStep> steps{std::move(step)};
    if (again) {
        // The original folder's job always comes first, as the buttons would run them.
        if (again->original)
            steps.push_front(std::move(*again));
        else
            steps.push_back(std::move(*again));
    }
    StartRun(std::move(steps));
}

std::optional<FolderClicks::FolderStep> FolderClicks::OtherFolderAgain(const FolderStep& step) {
    // The other folder's digests, made with another algorithm, would meet this job's in the
    // matching: that folder is digested again, as its last job did it, with this algorithm.
    const bool original = step.original;
    const std::string chosen(AlgorithmItemText(step.settings.digest.algorithm));
    const std::optional<WindowFolderJobSettings>& otherRun =
        original ? lastComparison_ : lastOriginal_;
    const bool otherHasDigests =
        !(original ? state_.ComparisonDigests : state_.OriginalDigests).empty();
    const std::string& otherAlgorithm =
        original ? state_.ComparisonAlgorithm : state_.OriginalAlgorithm;
    if (!otherHasDigests || !otherRun || otherAlgorithm == chosen) return std::nullopt;
    FolderStep again{*otherRun, !original};
    again.settings.digest = step.settings.digest;
    // Short enough that the whole end text still fits the status line.
    endNote_ = original ? Tr("FolderClicks", "，已重算比对文件夹")
                        : Tr("FolderClicks", "，已重算原始文件夹");
    return again;
}

void FolderClicks::ClearForRun(bool original, bool again) {
    // A new original folder starts a new table; a new comparison folder only new matches, unless
    // the original rows are made again.
    if (original) {
        controls_.ClearTable();
        controls_.SetInputsEnabled(false);
        return;
    }
    controls_.SetInputsEnabled(false);
    if (again)
        controls_.ClearTable();
    else
        controls_.ResetMatchColumns();
}

void FolderClicks::StartRun(std::deque<FolderStep> steps) {
    running_ = true;
    matching_ = false;
    rowsMatched_ = false;
    // Cleared here too, so that nothing can take the previous job's flag for this one's.
    state_.SetJobDone(false);
    steps_ = std::move(steps);
    RunNextStep();
}

void FolderClicks::RunNextStep() {
    if (steps_.empty()) {
        MatchOrEnd();
        return;
    }
    FolderStep step = std::move(steps_.front());
    steps_.pop_front();
    // Written while no worker runs: the side's lists are about to be made with this algorithm.
    (step.original ? state_.OriginalAlgorithm : state_.ComparisonAlgorithm) =
        std::string(AlgorithmItemText(step.settings.digest.algorithm));
    (step.original ? lastOriginal_ : lastComparison_) = step.settings;
    auto job = [this, step = std::move(step)] {
        if (step.original)
            OriginalJob(state_, controls_, step.settings);
        else
            ComparisonJob(state_, controls_, step.settings);
    };
    if (!runner_.RunWorkerAndWait(std::move(job), [this] { RunNextStep(); })) EndRun();
}

void FolderClicks::MatchOrEnd() {
    // The worker has been joined: its writes to the lists are visible here.
    if (!state_.OriginalDigests.empty() && !state_.ComparisonDigests.empty() &&
        state_.OriginalAlgorithm == state_.ComparisonAlgorithm) {
        state_.SetJobDone(false);
        matching_ = true;
        if (runner_.RunWorkerAndWait([this] { MatchingJob(state_, controls_); },
                                     [this] { EndRun(); }))
            return;
        matching_ = false;
    }
    EndRun();
}

void FolderClicks::EndRun() {
    steps_.clear();
    if (!endNote_.empty()) {
        controls_.SetText(control::kStatusLine, controls_.Text(control::kStatusLine) + endNote_);
        endNote_.clear();
    }
    controls_.SetInputsEnabled(true);
    rowsMatched_ = matching_;
    matching_ = false;
    running_ = false;
    if (onRunEnded) onRunEnded();
}

}  // namespace morvell
