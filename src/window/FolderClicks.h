// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "digest/FileDigest.h"
#include "scan/JobRunner.h"
#include "scan/ScanState.h"
#include "window/Controls.h"
#include "window/WindowJobs.h"

namespace morvell {

// The click handlers of 原始夹按钮 and 比对夹按钮, run on the window's thread: pick and check the
// folder, prepare the table, run the folder job on the worker and, when both digest lists have
// entries of the same algorithm, the matching job after it. The four input controls stay disabled
// from the start of the folder job until the matching that follows it has ended.
//
// Digests of two algorithms are never compared. When the other folder's digests, which the
// matching would take, were made with another algorithm than the one now selected, the click
// digests that folder again first with the selected one (the original folder before the
// comparison folder, each job with its own texts), then matches, and the status line ends by
// saying which folder was digested again.
class FolderClicks {
  public:
    // `digestBase` carries the tier limit and external-tool seams; its algorithm fields are
    // filled in at each click.
    FolderClicks(ScanState& state, Controls& controls, Interaction& interaction, JobRunner& runner,
                 FileDigestSettings digestBase = {});

    void OnOriginalButton();
    void OnComparisonButton();
    // A folder dropped onto a side: chosen there as the picker's answer would be, with every check
    // and guard of the click. An empty text does nothing.
    void OnOriginalDropped(std::string folder);
    void OnComparisonDropped(std::string folder);

    // True from the start of a folder job until its run (and matching) has ended.
    bool Running() const { return running_; }
    // True while the table's rows are the ones the last matching went through: from the end of a
    // run that matched until the next run starts.
    bool RowsMatched() const { return rowsMatched_; }
    // Called on the window's thread each time a run has ended (tests wait on it).
    std::function<void()> onRunEnded;

  private:
    // One folder job of a run.
    struct FolderStep {
        WindowFolderJobSettings settings;
        bool original = true;
    };

    // Both buttons and drops: pick (unless `dropped` gives it) and check the folder, prepare the
    // table, run the job (or jobs).
    void OnFolderChosen(JobPhase phase, const std::string* dropped);
    // The other folder's job again with `step`'s algorithm, where its digests were made with
    // another; none where they can meet this job's as they are.
    std::optional<FolderStep> OtherFolderAgain(const FolderStep& step);
    // The table as a new run of `original`'s side starts it, inputs off.
    void ClearForRun(bool original, bool again);
    void StartRun(std::deque<FolderStep> steps);
    // Runs the next folder job of the run; after the last, the matching or the end.
    void RunNextStep();
    void MatchOrEnd();
    void EndRun();

    ScanState& state_;
    Controls& controls_;
    Interaction& interaction_;
    JobRunner& runner_;
    FileDigestSettings digestBase_;
    bool running_ = false;
    bool matching_ = false;         // the run at hand has started its matching
    bool rowsMatched_ = false;      // see RowsMatched
    std::deque<FolderStep> steps_;  // the run's folder jobs not yet started
    // The job each side's digests came from, to digest that folder again with another algorithm.
    std::optional<WindowFolderJobSettings> lastOriginal_;
    std::optional<WindowFolderJobSettings> lastComparison_;
    std::string endNote_;  // appended to the status line when the run ends
};

}  // namespace morvell
