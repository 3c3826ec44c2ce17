// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/Jobs.h"
#include "window/Controls.h"

namespace morvell {

// How often, at most, a job writes its progress texts (and scrolls the table). Every table row and
// cell is written in full; only intermediate progress is coalesced, and the last progress text of
// a job is always written. 0 writes every progress text.
inline constexpr int kProgressIntervalMs = 50;

// A folder job as the window runs it: the job, and how often its progress is shown.
struct WindowFolderJobSettings : FolderJobSettings {
    int progressIntervalMs = kProgressIntervalMs;
};

struct MatchingJobSettings {
    int progressIntervalMs = kProgressIntervalMs;
};

// The jobs as the window runs them: what they report is shown in the window's controls.
void OriginalJob(ScanState& state, Controls& controls, const WindowFolderJobSettings& settings);
void ComparisonJob(ScanState& state, Controls& controls, const WindowFolderJobSettings& settings);
void MatchingJob(ScanState& state, Controls& controls, const MatchingJobSettings& settings = {});

}  // namespace morvell
