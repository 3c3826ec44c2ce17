#include "cli/Run.h"

#include <fcntl.h>
#include <unistd.h>

#include "digest/Digest.h"
#include "digest/LongPath.h"
#include "scan/FolderListing.h"
#include "scan/Jobs.h"

namespace morvell::cli {

namespace {

// The folder job's settings as a click builds them: the algorithm at the click and the slow-file
// note on the status line.
FolderJobSettings JobSettings(const std::string& folder, const RunSettings& settings,
                              const std::string& algorithmName, ConsoleControls& controls) {
    FolderJobSettings job;
    job.folder = folder;
    job.includeSubfolders = settings.includeSubfolders ? 1 : 0;
    job.digest.algorithm = settings.algorithm;
    job.digest.algorithmName = algorithmName;
    job.digest.tierLimit = settings.tierLimit;
    job.digest.showStatus = [&controls](const std::string& text) {
        controls.SetText(control::kStatusLine, text);
    };
    return job;
}

// Subfolders of `folder` that cannot be read. The listing passes over them without a word; their
// files are neither digested nor counted. Each is opened as the listing opens it: piece by piece
// where its path is too long for one call, and never through a link put in its place.
int UnreadableSubfolders(const std::string& folder) {
    std::vector<std::string> subfolders;
    ListSubfolders(folder, subfolders);
    int unreadable = 0;
    for (const std::string& subfolder : subfolders) {
        const int fd = OpenPath(subfolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        else
            ++unreadable;
    }
    return unreadable;
}

bool BothHaveDigests(const ScanState& state) {
    return !state.OriginalDigests.empty() && !state.ComparisonDigests.empty();
}

}  // namespace

RunResult RunLikeWindow(ScanState& state, ConsoleControls& controls, const RunSettings& settings) {
    RunResult result;
    controls.SetText(control::kStatusLine, " 就绪");

    // The original folder's button.
    controls.SetText(control::kOriginalPathBox, settings.original);
    state.JobStartMs = ClockMs();
    controls.ClearTable();
    state.AlgorithmName = std::string(AlgorithmItemText(settings.algorithm));
    controls.SetInputsEnabled(false);
    state.SetJobDone(false);
    OriginalJob(state, controls,
                JobSettings(settings.original, settings, state.AlgorithmName, controls));
    result.original = {state.OriginalFileCount, static_cast<int>(state.OriginalPaths.size()),
                       state.OriginalEmptyCount};
    if (settings.includeSubfolders)
        result.original.unreadableFolders = UnreadableSubfolders(settings.original);
    // A fresh run state has no comparison digests yet, so this matching never starts; it is kept
    // so that the order of steps stays the window's.
    if (BothHaveDigests(state)) MatchingJob(state, controls);
    controls.SetInputsEnabled(true);

    // The comparison folder's button.
    controls.SetText(control::kComparisonPathBox, settings.comparison);
    state.JobStartMs = ClockMs();
    controls.SetInputsEnabled(false);
    state.AlgorithmName = std::string(AlgorithmItemText(settings.algorithm));
    controls.ResetMatchColumns();
    state.SetJobDone(false);
    ComparisonJob(state, controls,
                  JobSettings(settings.comparison, settings, state.AlgorithmName, controls));
    result.comparison = {state.ComparisonFileCount, static_cast<int>(state.ComparisonPaths.size()),
                         state.ComparisonEmptyCount};
    result.comparisonNames.reserve(state.ComparisonPaths.size());
    for (const std::string& path : state.ComparisonPaths)
        result.comparisonNames.push_back(DisplayName(path, state.ComparisonPrefixLength));
    result.comparisonDigests = state.ComparisonDigests;
    if (BothHaveDigests(state)) {
        state.SetJobDone(false);
        MatchingJob(state, controls);
        result.matchingRan = true;
    }
    controls.SetInputsEnabled(true);
    return result;
}

}  // namespace morvell::cli
