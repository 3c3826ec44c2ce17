#include "Jobs.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "DigestPool.h"
#include "FolderListing.h"

namespace morvell {

namespace {

// Decides when a progress text is worth sending: every time with interval 0, else the first time
// and then at most once per interval.
class Pacer {
  public:
    explicit Pacer(int intervalMs) : intervalMs_(intervalMs) {}
    bool Due() {
        if (intervalMs_ <= 0) return true;
        std::int64_t now = ClockMs();
        if (!started_ || now - lastMs_ >= intervalMs_) {
            started_ = true;
            lastMs_ = now;
            return true;
        }
        return false;
    }

  private:
    int intervalMs_;
    bool started_ = false;
    std::int64_t lastMs_ = 0;
};

std::string FolderProgressText(int kept, std::int32_t emptyCount, int fileCount) {
    std::string text = " " + std::to_string(kept);
    if (emptyCount > 0) text += "(" + std::to_string(emptyCount) + ")";
    return text + "/" + std::to_string(fileCount);
}

std::string ElapsedText(std::string_view head, std::int64_t startMs) {
    return std::string(head) + std::to_string(ElapsedSeconds(startMs)) + "s)";
}

void FolderJob(ScanState& state, Controls& controls, const FolderJobSettings& settings,
               bool original) {
    state.SetJobDone(false);

    std::vector<std::string>& paths = original ? state.OriginalPaths : state.ComparisonPaths;
    std::vector<std::string>& digests = original ? state.OriginalDigests : state.ComparisonDigests;
    std::int32_t& fileCount = original ? state.OriginalFileCount : state.ComparisonFileCount;
    std::int32_t& prefixLength =
        original ? state.OriginalPrefixLength : state.ComparisonPrefixLength;
    std::int32_t& emptyCount = original ? state.OriginalEmptyCount : state.ComparisonEmptyCount;
    const std::string busyText =
        original ? " 正在生成原始文件夹文件比对值" : " 正在生成比对文件夹文件比对值";
    const std::string_view endHead = original ? " 原始比对值生成完毕(" : " 比对值生成完毕(";
    const std::string_view progressBox =
        original ? control::kOriginalProgress : control::kComparisonProgress;

    const int count = ListFolderFiles(settings.folder, paths, settings.includeSubfolders);
    fileCount = count;
    std::vector<std::string>(static_cast<std::size_t>(count)).swap(digests);
    if (!original)
        std::vector<FileStamp>(static_cast<std::size_t>(count)).swap(state.ComparisonStamps);
    prefixLength = PrefixLength(settings.folder);

    controls.SetText(control::kStatusLine, busyText);

    // The slow-file note replaces the busy text for one file; the busy text is written again after
    // that file. Rewriting an unchanged text would show nothing new.
    FileDigestSettings digestSettings = settings.digest;
    std::function<void(const std::string&)> showNote = std::move(digestSettings.showStatus);
    if (!showNote) {
        showNote = [&controls](const std::string& text) {
            controls.SetText(control::kStatusLine, text);
        };
    }
    bool noteShown = false;
    const std::function<void(const std::string&)> noteOfFile = [&](const std::string& text) {
        noteShown = true;
        showNote(text);
    };
    // Several files are digested at once; their results still come in listing order, so every
    // row, number and text is what digesting them one after another gives.
    const int threads = DigestThreadCount(settings.digestThreads);
    // A spinning disk serves one file at a time; reads from memory need no turn.
    if (threads > 1 && count > 1 && !digestSettings.diskTurn && OnRotationalDisk(settings.folder))
        digestSettings.diskTurn = std::make_shared<std::mutex>();
    std::optional<DigestPool> pool;
    pool.emplace(paths, count, std::move(digestSettings), threads, kDigestWindow,
                 settings.largeFileFirstBytes);

    Pacer pacer(settings.progressIntervalMs);
    int kept = 0;
    bool progressPending = false;
    int pendingKept = 0;
    std::int32_t pendingEmpty = 0;
    int scrollRow = -1;
    for (int i = 0; i < count; ++i) {
        FileDigestResult result = pool->Take(i, noteOfFile);
        if (result.zeroBytes) ++emptyCount;
        if (noteShown) {
            controls.SetText(control::kStatusLine, busyText);
            noteShown = false;
        }
        if (result.text.empty()) continue;  // dropped; the next row keeps its own number

        ++kept;
        const bool due = pacer.Due();
        if (due) {
            controls.SetText(progressBox, FolderProgressText(kept, emptyCount, count));
            progressPending = false;
        } else {
            // The text as it stood at this file: zero-byte files after the last kept one do not
            // show in it.
            progressPending = true;
            pendingKept = kept;
            pendingEmpty = emptyCount;
        }
        if (original) {
            int row = controls.AppendRow(std::to_string(i + 1));
            controls.SetCell(row, kNameColumn, DisplayName(paths[i], prefixLength));
            controls.SetCell(row, kDigestColumn, result.text);
            if (due) {
                controls.ScrollToRow(row);
                scrollRow = -1;
            } else {
                scrollRow = row;
            }
        } else {
            state.ComparisonStamps[kept - 1] = result.stamp;
        }
        digests[kept - 1] = std::move(result.text);
        if (kept - 1 != i) paths[kept - 1] = std::move(paths[i]);
    }
    pool.reset();
    if (progressPending)
        controls.SetText(progressBox, FolderProgressText(pendingKept, pendingEmpty, count));
    if (scrollRow >= 0) controls.ScrollToRow(scrollRow);

    paths.resize(static_cast<std::size_t>(kept));
    if (!original) {
        // OriginalDigests keeps one entry per listed file; the comparison lists hold kept files
        // only.
        digests.resize(static_cast<std::size_t>(kept));
        state.ComparisonStamps.resize(static_cast<std::size_t>(kept));
    }

    controls.SetText(control::kStatusLine, ElapsedText(endHead, state.JobStartMs));
    state.SetJobDone(true);
}

// Open-addressing index of the comparison digests: each distinct digest leads to the chain of its
// positions in ascending list order.
class DigestIndex {
  public:
    explicit DigestIndex(const std::vector<std::string>& digests)
        : digests_(digests), next_(digests.size(), -1) {
        std::size_t capacity = 16;
        while (capacity < digests.size() * 2) capacity *= 2;
        mask_ = capacity - 1;
        slots_.assign(capacity, Slot{});
        // Walking backwards and pushing each position in front keeps every chain ascending.
        for (std::size_t c = digests.size(); c-- > 0;) {
            const std::string& digest = digests[c];
            if (digest.empty()) continue;  // a file without digest can match nothing
            const std::size_t hash = Hash(digest);
            Slot& slot = Find(digest, hash);
            if (slot.head >= 0) next_[c] = slot.head;
            slot.head = static_cast<std::int32_t>(c);
            slot.tag = static_cast<std::uint32_t>(hash);
        }
    }

    // First position of the digest's chain, or -1.
    std::int32_t Head(const std::string& digest) {
        if (digest.empty()) return -1;
        return Find(digest, Hash(digest)).head;
    }
    std::int32_t Next(std::int32_t position) const {
        return next_[static_cast<std::size_t>(position)];
    }

  private:
    struct Slot {
        std::int32_t head = -1;
        std::uint32_t tag = 0;
    };

    static std::size_t Hash(const std::string& digest) { return std::hash<std::string>{}(digest); }

    Slot& Find(const std::string& digest, std::size_t hash) {
        const auto tag = static_cast<std::uint32_t>(hash);
        std::size_t i = hash & mask_;
        while (true) {
            Slot& slot = slots_[i];
            if (slot.head < 0) return slot;
            if (slot.tag == tag && digests_[static_cast<std::size_t>(slot.head)] == digest)
                return slot;
            i = (i + 1) & mask_;
        }
    }

    const std::vector<std::string>& digests_;
    std::vector<std::int32_t> next_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

}  // namespace

void OriginalJob(ScanState& state, Controls& controls, const FolderJobSettings& settings) {
    FolderJob(state, controls, settings, true);
}

void ComparisonJob(ScanState& state, Controls& controls, const FolderJobSettings& settings) {
    FolderJob(state, controls, settings, false);
}

void MatchingJob(ScanState& state, Controls& controls, const MatchingJobSettings& settings) {
    state.SetJobDone(false);

    state.OriginalEmptyCount = 0;
    state.ComparisonEmptyCount = 0;
    state.MatchedCount = 0;
    state.MatchedOriginalPaths.clear();
    state.MatchedComparisonPaths.clear();
    state.MatchedComparisonStamps.clear();
    controls.SetText(control::kMatchedCount, " 0");

    const std::vector<std::string>& originals = state.OriginalDigests;
    std::vector<std::string>& compDigests = state.ComparisonDigests;
    std::vector<std::string>& compPaths = state.ComparisonPaths;
    std::vector<FileStamp>& compStamps = state.ComparisonStamps;
    // Keep the three comparison lists parallel whatever filled them.
    compPaths.resize(compDigests.size());
    compStamps.resize(compDigests.size());

    // All remaining comparison entries of one digest go to the first original row with that
    // digest, so a chain is consumed whole, and one flag per chain head is enough.
    DigestIndex index(compDigests);
    std::vector<char> consumed(compDigests.size(), 0);
    const std::size_t mostPairs = std::min(originals.size(), compDigests.size());
    state.MatchedOriginalPaths.reserve(mostPairs);
    state.MatchedComparisonPaths.reserve(mostPairs);
    state.MatchedComparisonStamps.reserve(mostPairs);

    const std::size_t rows = originals.size();
    const std::string fileCount = std::to_string(state.OriginalFileCount);
    auto progressText = [&](std::size_t r) {
        return " 正在比对文件，比对进度" + std::to_string(r) + "/" + fileCount;
    };

    Pacer pacer(settings.progressIntervalMs);
    std::size_t progressShown = 0;
    bool countPending = false;
    int scrollRow = -1;
    for (std::size_t r = 0; r < rows; ++r) {
        const bool due = pacer.Due();
        if (due) {
            controls.SetText(control::kStatusLine, progressText(r + 1));
            progressShown = r + 1;
            if (countPending) {
                controls.SetText(control::kMatchedCount, " " + std::to_string(state.MatchedCount));
                countPending = false;
            }
            if (scrollRow >= 0) {
                controls.ScrollToRow(scrollRow);
                scrollRow = -1;
            }
        }

        std::int32_t head = index.Head(originals[r]);
        if (head < 0 || consumed[static_cast<std::size_t>(head)]) continue;

        const int row = static_cast<int>(r);
        int matches = 0;
        std::string names;
        for (std::int32_t c = head; c >= 0; c = index.Next(c)) {
            const auto pos = static_cast<std::size_t>(c);
            consumed[pos] = 1;
            if (matches++ > 0) names += '|';
            names += DisplayName(compPaths[pos], state.ComparisonPrefixLength);
        }
        controls.SetCell(row, kMatchCountColumn, std::to_string(matches));
        controls.SetCell(row, kMatchNamesColumn, std::move(names));

        ++state.MatchedCount;
        state.MatchedOriginalPaths.push_back(r < state.OriginalPaths.size() ? state.OriginalPaths[r]
                                                                            : std::string());
        state.MatchedComparisonPaths.push_back(compPaths[static_cast<std::size_t>(head)]);
        state.MatchedComparisonStamps.push_back(compStamps[static_cast<std::size_t>(head)]);
        if (due) {
            controls.SetText(control::kMatchedCount, " " + std::to_string(state.MatchedCount));
            controls.ScrollToRow(row);
        } else {
            countPending = true;
            scrollRow = row;
        }
    }
    if (rows > 0 && progressShown != rows)
        controls.SetText(control::kStatusLine, progressText(rows));
    if (countPending)
        controls.SetText(control::kMatchedCount, " " + std::to_string(state.MatchedCount));
    if (scrollRow >= 0) controls.ScrollToRow(scrollRow);

    // What matched leaves the comparison lists; the rest keeps its order.
    std::size_t kept = 0;
    for (std::size_t c = 0; c < compDigests.size(); ++c) {
        if (consumed[c]) continue;
        if (kept != c) {
            compDigests[kept] = std::move(compDigests[c]);
            compPaths[kept] = std::move(compPaths[c]);
            compStamps[kept] = compStamps[c];
        }
        ++kept;
    }
    compDigests.resize(kept);
    compPaths.resize(kept);
    compStamps.resize(kept);

    controls.SetText(control::kStatusLine, ElapsedText(" 比对操作执行完毕(", state.JobStartMs));
    state.SetJobDone(true);
}

}  // namespace morvell
