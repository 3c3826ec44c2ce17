#include "cli/Run.h"

#include "digest/Digest.h"
#include "scan/FolderListing.h"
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

// The same over a digest list, which needs no file system.
template <class Job>
void RunListJob(Job job, ScanState& state, RunRecorder& recorder, ListedFolder& list,
                const RunSettings& settings) {
    state.JobStartMs = ClockMs();
    state.AlgorithmName = std::string(AlgorithmItemText(settings.algorithm));
    state.SetJobDone(false);
    list.includeSubfolders = settings.includeSubfolders ? 1 : 0;
    job(state, recorder, std::move(list));
}

// Keeps each file the job is done with, as a digest list holds it.
class FileCollector : public JobObserver {
  public:
    FileCollector(FolderFiles& out, const RunSettings& settings, JobObserver* watcher)
        : out_(out),
          prefix_(static_cast<std::size_t>(PrefixLength(settings.original))),
          noBytes_(DigestBytes(std::string_view(), settings.algorithm)),
          watcher_(watcher) {}

    void PhaseStarted(JobPhase phase) override {
        if (watcher_) watcher_->PhaseStarted(phase);
    }
    void Listed(JobPhase phase, std::span<const std::string> paths) override {
        if (watcher_) watcher_->Listed(phase, paths);
    }
    void FolderProgress(JobPhase phase, const FolderCounts& counts) override {
        if (watcher_) watcher_->FolderProgress(phase, counts);
    }
    void FileDone(const FileRecord& file) override {
        const bool chunked = !file.digest.empty() && file.digest.back() == '*';
        if ((file.digest.empty() && !file.zeroBytes) || chunked) {
            ++out_.left;
            return;
        }
        ListedFile listed;
        listed.name = std::string(file.path.substr(std::min(prefix_, file.path.size())));
        listed.size = file.size;
        listed.digest = file.zeroBytes ? noBytes_ : std::string(file.digest);
        listed.zeroBytes = file.zeroBytes;
        out_.files.push_back(std::move(listed));
    }

  private:
    FolderFiles& out_;
    std::size_t prefix_;
    std::string noBytes_;
    JobObserver* watcher_;
};

bool BothHaveDigests(const ScanState& state) {
    return !state.OriginalDigests.empty() && !state.ComparisonDigests.empty();
}

}  // namespace

RunResult RunLikeWindow(ScanState& state, RunSettings& settings, JobObserver* watcher) {
    RunResult result;
    RunRecorder recorder(result, watcher);
    using Folder = void (*)(ScanState&, JobObserver&, const FolderJobSettings&);
    using Listed = void (*)(ScanState&, JobObserver&, ListedFolder);

    if (settings.originalList)
        RunListJob(static_cast<Listed>(OriginalJob), state, recorder, *settings.originalList,
                   settings);
    else
        RunFolderJob(static_cast<Folder>(OriginalJob), state, recorder, settings.original,
                     settings);
    result.original.digested = static_cast<int>(state.OriginalPaths.size());
    result.original.empty = state.OriginalEmptyCount;

    if (settings.comparisonList)
        RunListJob(static_cast<Listed>(ComparisonJob), state, recorder, *settings.comparisonList,
                   settings);
    else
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

FolderFiles DigestFolderFiles(ScanState& state, const RunSettings& settings, JobObserver* watcher) {
    FolderFiles files;
    FileCollector collector(files, settings, watcher);
    state.JobStartMs = ClockMs();
    state.AlgorithmName = std::string(AlgorithmItemText(settings.algorithm));
    state.SetJobDone(false);
    OriginalJob(state, collector, JobSettings(settings.original, settings, state.AlgorithmName));
    return files;
}

}  // namespace morvell::cli
