// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/WindowJobs.h"

#include "window/WindowTexts.h"

namespace morvell {

// Each wrapper puts the controls behind a WindowTexts paced by the settings' interval and hands
// it, as the observer, to the job of the same name; the WindowTexts lives only for this call.
void OriginalJob(ScanState& state, Controls& controls, const WindowFolderJobSettings& settings) {
    WindowTexts texts(controls, settings.progressIntervalMs);
    OriginalJob(state, texts, settings);
}

void ComparisonJob(ScanState& state, Controls& controls, const WindowFolderJobSettings& settings) {
    WindowTexts texts(controls, settings.progressIntervalMs);
    ComparisonJob(state, texts, settings);
}

void MatchingJob(ScanState& state, Controls& controls, const MatchingJobSettings& settings) {
    WindowTexts texts(controls, settings.progressIntervalMs);
    // The matching settings carry only the interval, so the job itself is given just the state and
    // the texts.
    MatchingJob(state, texts);
}

}  // namespace morvell
