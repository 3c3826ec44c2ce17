#pragma once

#include <functional>

#include "digest/FileDigest.h"
#include "scan/JobRunner.h"
#include "scan/ScanState.h"
#include "window/Controls.h"
#include "window/WindowJobs.h"

namespace morvell {

// The click handlers of 原始夹按钮 and 比对夹按钮, run on the window's thread: pick and check the
// folder, prepare the table, run the folder job on the worker and, when both digest lists have
// entries, the matching job after it. The four input controls stay disabled from the start of the
// folder job until the matching that follows it has ended.
class FolderClicks {
  public:
    // `digestBase` carries the tier limit and external-tool seams; its algorithm fields are
    // filled in at each click.
    FolderClicks(ScanState& state, Controls& controls, Interaction& interaction, JobRunner& runner,
                 FileDigestSettings digestBase = {});

    void OnOriginalButton();
    void OnComparisonButton();

    // True from the start of a folder job until its run (and matching) has ended.
    bool Running() const { return running_; }
    // Called on the window's thread each time a run has ended (tests wait on it).
    std::function<void()> onRunEnded;

  private:
    // Both buttons: pick and check the folder, prepare the table, run the job.
    void OnFolderButton(JobPhase phase);
    void StartRun(FolderJobSettings settings, bool original);
    void EndRun();

    ScanState& state_;
    Controls& controls_;
    Interaction& interaction_;
    JobRunner& runner_;
    FileDigestSettings digestBase_;
    bool running_ = false;
};

}  // namespace morvell
