#pragma once

#include "scan/Jobs.h"
#include "window/Controls.h"

namespace morvell {

struct MatchingJobSettings {
    int progressIntervalMs = kProgressIntervalMs;
};

// The jobs as the window runs them: what they report is shown in the window's controls.
void OriginalJob(ScanState& state, Controls& controls, const FolderJobSettings& settings);
void ComparisonJob(ScanState& state, Controls& controls, const FolderJobSettings& settings);
void MatchingJob(ScanState& state, Controls& controls, const MatchingJobSettings& settings = {});

}  // namespace morvell
