// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Run.h"

#include <sys/stat.h>

#include <future>
#include <mutex>
#include <system_error>

#include "digest/Digest.h"
#include "scan/DigestPool.h"
#include "scan/FolderListing.h"
#include "scan/Jobs.h"

namespace morvell::cli {

namespace {

// Passes every job event on to the watcher (the progress display), when there is one; what keeps
// something of the events derives from it and passes them on as well. The two sides' jobs may run
// at once: the watcher hears one event at a time.
class Relay : public JobObserver {
  public:
    explicit Relay(JobObserver* watcher) : watcher_(watcher) {}

    void PhaseStarted(JobPhase phase) override {
        Pass([&](JobObserver& w) { w.PhaseStarted(phase); });
    }
    void Listed(JobPhase phase, int files, std::span<const std::string> paths) override {
        Pass([&](JobObserver& w) { w.Listed(phase, files, paths); });
    }
    void SlowFile(JobPhase phase, std::uint64_t size, std::uint64_t tierLimit) override {
        Pass([&](JobObserver& w) { w.SlowFile(phase, size, tierLimit); });
    }
    void SlowFileDone(JobPhase phase) override {
        Pass([&](JobObserver& w) { w.SlowFileDone(phase); });
    }
    void FileDone(const FileRecord& file) override {
        Pass([&](JobObserver& w) { w.FileDone(file); });
    }
    void FolderProgress(JobPhase phase, const FolderCounts& counts) override {
        Pass([&](JobObserver& w) { w.FolderProgress(phase, counts); });
    }
    void RowAdded(const RowRecord& row) override {
        Pass([&](JobObserver& w) { w.RowAdded(row); });
    }
    void Unreadable(const ReadProblem& problem) override {
        Pass([&](JobObserver& w) { w.Unreadable(problem); });
    }
    void MatchingProgress(int row, int rows, int listed) override {
        Pass([&](JobObserver& w) { w.MatchingProgress(row, rows, listed); });
    }
    void RowMatched(const RowMatches& matches) override {
        Pass([&](JobObserver& w) { w.RowMatched(matches); });
    }
    void PhaseEnded(JobPhase phase, std::int64_t elapsedSeconds) override {
        Pass([&](JobObserver& w) { w.PhaseEnded(phase, elapsedSeconds); });
    }

  private:
    template <typename Event>
    void Pass(const Event& event) {
        if (!watcher_) return;
        std::lock_guard lock(mutex_);
        event(*watcher_);
    }

    JobObserver* watcher_;
    std::mutex mutex_;
};

// Keeps what the jobs report for the outputs beyond the run record: the counts, and which
// matches are the original file itself. While both sides' jobs run at once, each side's events
// touch only that side's counts (and the original side's files).
class RunRecorder : public Relay {
  public:
    RunRecorder(RunResult& result, JobObserver* watcher) : Relay(watcher), result_(result) {}

    void Listed(JobPhase phase, int files, std::span<const std::string> paths) override {
        Side(phase).found = files;
        Relay::Listed(phase, files, paths);
    }
    void FileDone(const FileRecord& file) override {
        if (file.phase == JobPhase::kOriginalFolder) lastOriginal_ = {file.device, file.inode};
        Relay::FileDone(file);
    }
    void RowAdded(const RowRecord& row) override {
        // The row's file was the last one done. Rows of a list have no file behind them: nothing
        // is kept for them until a row with a known file comes.
        const auto at = static_cast<std::size_t>(row.position);
        if (lastOriginal_.inode != 0) {
            if (originals_.size() <= at) originals_.resize(at + 1);
            originals_[at] = lastOriginal_;
        }
        Relay::RowAdded(row);
    }
    void Unreadable(const ReadProblem& problem) override {
        if (problem.folder) ++Side(problem.phase).unreadableFolders;
        Relay::Unreadable(problem);
    }
    void RowMatched(const RowMatches& matches) override {
        const auto at = static_cast<std::size_t>(matches.position);
        const std::size_t first = taken_;
        taken_ += matches.names.size();
        const FileId original = at < originals_.size() ? originals_[at] : FileId{};
        for (std::size_t i = 0; i < matches.stamps.size() && original.inode != 0; ++i) {
            const FileStamp& copy = matches.stamps[i];
            if (copy.device != original.device || copy.inode != original.inode) continue;
            if (result_.sameFile.size() < taken_) result_.sameFile.resize(taken_, 0);
            result_.sameFile[first + i] = 1;
        }
        Relay::RowMatched(matches);
    }
    void PhaseStarted(JobPhase phase) override {
        if (phase == JobPhase::kMatching) {
            taken_ = 0;
            result_.sameFile.clear();
        }
        Relay::PhaseStarted(phase);
    }

  private:
    struct FileId {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;  // 0: not known
    };

    SideCounts& Side(JobPhase phase) {
        return phase == JobPhase::kOriginalFolder ? result_.original : result_.comparison;
    }

    RunResult& result_;
    FileId lastOriginal_;
    std::vector<FileId> originals_;  // by row: the file each row was digested from
    std::size_t taken_ = 0;          // comparison entries taken by the rows so far
};

FolderJobSettings JobSettings(const std::string& folder, const RunSettings& settings,
                              const std::string& algorithmName, PathFilter* filter) {
    FolderJobSettings job;
    job.filter = filter;
    job.folder = folder;
    job.includeSubfolders = settings.includeSubfolders ? 1 : 0;
    job.digest.algorithm = settings.algorithm;
    job.digest.algorithmName = algorithmName;
    job.digest.tierLimit = settings.tierLimit;
    return job;
}

// What a side's button sets at its click: the clock the job's time counts from, and the algorithm.
void Click(ScanState& state, const RunSettings& settings) {
    state.JobStartMs = ClockMs();
    state.AlgorithmName = std::string(AlgorithmItemText(settings.algorithm));
}

// How a side's job shares the machine with the other side's.
struct Sharing {
    int descriptorShare = kDescriptorShareDivisor;  // of the free descriptors (DigestPool)
    std::shared_ptr<std::mutex> diskTurn;           // the large files' reads, on a spinning disk
    std::shared_ptr<CoreShare> cores;               // the cores, while both jobs run
};

// Both sides at once: half the descriptors and half the cores each (until one ends), and on one
// disk that says it spins one turn for both, so that its large files are still read one at a time.
Sharing SharingOfSides(const RunSettings& settings) {
    Sharing sharing{.descriptorShare = 2 * kDescriptorShareDivisor,
                    .diskTurn = nullptr,
                    .cores = std::make_shared<CoreShare>(2)};
    struct stat original {};
    struct stat comparison {};
    if (!settings.originalList && !settings.comparisonList &&
        ::stat(settings.original.c_str(), &original) == 0 &&
        ::stat(settings.comparison.c_str(), &comparison) == 0 &&
        original.st_dev == comparison.st_dev && OnRotationalDisk(settings.original))
        sharing.diskTurn = std::make_shared<std::mutex>();
    return sharing;
}

// One side's job after its click, over the folder, or over the digest list given in its place.
void RunSideJob(JobPhase phase, ScanState& state, RunRecorder& recorder, RunSettings& settings,
                const Sharing& sharing) {
    const bool original = phase == JobPhase::kOriginalFolder;
    std::optional<ListedFolder>& list = original ? settings.originalList : settings.comparisonList;
    PathFilter* filter = (original ? settings.originalFilter : settings.comparisonFilter).get();
    state.SetJobDone(false);
    if (list) {
        if (auto& ordering = original ? settings.originalOrdering : settings.comparisonOrdering;
            ordering.valid())
            ordering.get();
        list->includeSubfolders = settings.includeSubfolders ? 1 : 0;
        list->filter = filter;
        if (original)
            OriginalJob(state, recorder, std::move(*list));
        else
            ComparisonJob(state, recorder, std::move(*list));
        return;
    }
    FolderJobSettings job = JobSettings(original ? settings.original : settings.comparison,
                                        settings, state.AlgorithmName, filter);
    job.descriptorShare = sharing.descriptorShare;
    job.digest.diskTurn = sharing.diskTurn;
    job.cores = sharing.cores;
    if (original)
        OriginalJob(state, static_cast<JobObserver&>(recorder), job);
    else
        ComparisonJob(state, static_cast<JobObserver&>(recorder), job);
}

// Keeps each file the job is done with, as a digest list holds it.
class FileCollector : public Relay {
  public:
    FileCollector(FolderFiles& out, const RunSettings& settings, JobObserver* watcher)
        : Relay(watcher),
          out_(out),
          prefix_(static_cast<std::size_t>(PrefixLength(settings.original))),
          noBytes_(DigestBytes(std::string_view(), settings.algorithm)) {}

    void FileDone(const FileRecord& file) override {
        Relay::FileDone(file);
        const bool chunked = file.digest.Composite();
        if ((file.digest.empty() && !file.zeroBytes) || chunked) {
            ++out_.left;
            // A file that could not be read is told with its reason by Unreadable.
            if (chunked) out_.missing.push_back({std::string(file.path), false, {}});
            return;
        }
        out_.files.push_back({0, std::string(file.path.substr(std::min(prefix_, file.path.size()))),
                              file.size, file.zeroBytes ? noBytes_ : file.digest.Text(), 0,
                              ListStamp{file.mtimeNs, file.ctimeNs, file.inode}});
    }

    void Unreadable(const ReadProblem& problem) override {
        out_.missing.push_back(
            {std::string(problem.path), problem.folder, std::string(problem.reason)});
        Relay::Unreadable(problem);
    }

  private:
    FolderFiles& out_;
    std::size_t prefix_;
    std::string noBytes_;
};

void CountLeftOut(SideCounts& counts, const PathFilter* filter) {
    if (!filter) return;
    counts.leftOutFiles = filter->FilesLeftOut();
    counts.leftOutFolders = filter->FoldersLeftOut();
}

bool BothHaveDigests(const ScanState& state) {
    return !state.OriginalDigests.empty() && !state.ComparisonDigests.empty();
}

}  // namespace

std::shared_future<void> OrderAhead(ListedFolder& list, bool includeSubfolders) {
    list.includeSubfolders = includeSubfolders ? 1 : 0;
    try {
        return std::async(std::launch::async, [&list] { OrderListedFiles(list); }).share();
    } catch (const std::system_error&) {
        return {};
    }
}

RunResult RunLikeWindow(ScanState& state, RunSettings& settings, JobObserver* watcher) {
    RunResult result;
    RunRecorder recorder(result, watcher);
    // Both sides at once, as if both buttons were clicked together: each job writes only its own
    // side of the run record, so the rows are those of one job after the other. Two disks are
    // read together, and a large file of each side is hashed on a core of its own.
    std::future<void> comparison;
    Click(state, settings);
    const Sharing sharing = SharingOfSides(settings);
    try {
        comparison = std::async(std::launch::async, [&] {
            RunSideJob(JobPhase::kComparisonFolder, state, recorder, settings, sharing);
            sharing.cores->JobEnded();
        });
    } catch (const std::system_error&) {
        // No thread for it: the comparison side runs after the original one.
    }
    RunSideJob(JobPhase::kOriginalFolder, state, recorder, settings,
               comparison.valid() ? sharing : Sharing{});
    sharing.cores->JobEnded();
    if (comparison.valid()) {
        comparison.get();
    } else {
        Click(state, settings);
        RunSideJob(JobPhase::kComparisonFolder, state, recorder, settings, Sharing{});
    }
    result.original.digested = static_cast<int>(state.OriginalPaths.size());
    result.original.empty = state.OriginalEmptyCount;
    CountLeftOut(result.original, settings.originalFilter.get());
    result.comparison.digested = static_cast<int>(state.ComparisonPaths.size());
    result.comparison.empty = state.ComparisonEmptyCount;
    CountLeftOut(result.comparison, settings.comparisonFilter.get());
    if (BothHaveDigests(state)) {
        state.SetJobDone(false);
        MatchingJob(state, static_cast<JobObserver&>(recorder));
    }
    return result;
}

FolderFiles DigestFolderFiles(ScanState& state, const RunSettings& settings, JobObserver* watcher) {
    FolderFiles files;
    FileCollector collector(files, settings, watcher);
    state.JobStartMs = ClockMs();
    state.AlgorithmName = std::string(AlgorithmItemText(settings.algorithm));
    state.SetJobDone(false);
    OriginalJob(state, collector,
                JobSettings(settings.original, settings, state.AlgorithmName,
                            settings.originalFilter.get()));
    return files;
}

}  // namespace morvell::cli
