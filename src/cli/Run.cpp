#include "cli/Run.h"

#include "digest/Digest.h"
#include "scan/Jobs.h"

namespace morvell::cli {

namespace {

// Keeps what the jobs report for the outputs, and passes every event on to the watcher.
class RunRecorder : public JobObserver {
  public:
    RunRecorder(RunResult& result, JobObserver* watcher) : result_(result), watcher_(watcher) {}

    void PhaseStarted(JobPhase phase) override {
        if (watcher_) watcher_->PhaseStarted(phase);
    }
    void Listed(JobPhase phase, std::span<const std::string> paths) override {
        Side(phase).found = static_cast<int>(paths.size());
        if (watcher_) watcher_->Listed(phase, paths);
    }
    void SlowFile(JobPhase phase, std::uint64_t size, std::uint64_t tierLimit) override {
        if (watcher_) watcher_->SlowFile(phase, size, tierLimit);
    }
    void SlowFileDone(JobPhase phase) override {
        if (watcher_) watcher_->SlowFileDone(phase);
    }
    void FolderProgress(JobPhase phase, const FolderCounts& counts) override {
        if (watcher_) watcher_->FolderProgress(phase, counts);
    }
    void RowAdded(const RowRecord& row) override {
        result_.rows.push_back({row.number, std::string(row.name), std::string(row.digest), {}});
        if (watcher_) watcher_->RowAdded(row);
    }
    void Unreadable(const ReadProblem& problem) override {
        if (problem.folder) ++Side(problem.phase).unreadableFolders;
        if (watcher_) watcher_->Unreadable(problem);
    }
    void MatchingProgress(int row, int rows, int listed) override {
        if (watcher_) watcher_->MatchingProgress(row, rows, listed);
    }
    void RowMatched(const RowMatches& matches) override {
        result_.rows[static_cast<std::size_t>(matches.position)].matched.assign(
            matches.names.begin(), matches.names.end());
        if (watcher_) watcher_->RowMatched(matches);
    }
    void PhaseEnded(JobPhase phase, std::int64_t elapsedSeconds) override {
        if (watcher_) watcher_->PhaseEnded(phase, elapsedSeconds);
    }

  private:
    SideCounts& Side(JobPhase phase) {
        return phase == JobPhase::kOriginalFolder ? result_.original : result_.comparison;
    }

    RunResult& result_;
    JobObserver* watcher_;
};

FolderJobSettings JobSettings(const std::string& folder, const RunSettings& settings,
                              const std::string& algorithmName) {
    FolderJobSettings job;
    job.folder = folder;
    job.includeSubfolders = settings.includeSubfolders ? 1 : 0;
    job.digest.algorithm = settings.algorithm;
    job.digest.algorithmName = algorithmName;
    job.digest.tierLimit = settings.tierLimit;
    return job;
}

// A folder job as its button starts it: the clock and the algorithm set at the click.
template <class Job>
void RunFolderJob(Job job, ScanState& state, RunRecorder& recorder, const std::string& folder,
                  const RunSettings& settings) {
    state.JobStartMs = ClockMs();
    state.AlgorithmName = std::string(AlgorithmItemText(settings.algorithm));
    state.SetJobDone(false);
    job(state, recorder, JobSettings(folder, settings, state.AlgorithmName));
}

bool BothHaveDigests(const ScanState& state) {
    return !state.OriginalDigests.empty() && !state.ComparisonDigests.empty();
}

}  // namespace

RunResult RunLikeWindow(ScanState& state, const RunSettings& settings, JobObserver* watcher) {
    RunResult result;
    RunRecorder recorder(result, watcher);
    using Folder = void (*)(ScanState&, JobObserver&, const FolderJobSettings&);

    RunFolderJob(static_cast<Folder>(OriginalJob), state, recorder, settings.original, settings);
    result.original.digested = static_cast<int>(state.OriginalPaths.size());
    result.original.empty = state.OriginalEmptyCount;

    RunFolderJob(static_cast<Folder>(ComparisonJob), state, recorder, settings.comparison,
                 settings);
    result.comparison.digested = static_cast<int>(state.ComparisonPaths.size());
    result.comparison.empty = state.ComparisonEmptyCount;
    if (BothHaveDigests(state)) {
        state.SetJobDone(false);
        MatchingJob(state, static_cast<JobObserver&>(recorder));
        result.matchingRan = true;
    }
    return result;
}

}  // namespace morvell::cli
