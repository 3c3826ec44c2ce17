// SPDX-License-Identifier: GPL-3.0-or-later
// A digest list's job stands for its folder's: over a list of a folder's files it keeps and tells
// what the folder's own job does, zero-byte files wherever they lie, each side, with or without
// subfolders and a filter; stopped, it keeps exactly the files before the stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TempTree.h"
#include "scan/Jobs.h"
#include "scan/lists/ListInput.h"

namespace morvell {
namespace {

using test::TempTree;
using Strings = std::vector<std::string>;

// What a job tells, as far as a list can tell it: no device, inode or times, paths relative to
// the side's folder. Asked to, requests the stop once it has heard `stopAfter` files.
class Heard : public JobObserver {
  public:
    Heard(std::size_t prefix, StopRequest* stop = nullptr, int stopAfter = 0)
        : prefix_(prefix), stop_(stop), stopAfter_(stopAfter) {}

    void FileDone(const FileRecord& file) override {
        events.push_back("file " + std::to_string(file.number) + " " +
                         std::string(file.path.substr(prefix_)) + " " + std::to_string(file.size) +
                         " " + file.digest.Text() + (file.zeroBytes ? " empty" : ""));
        if (stop_ && ++files_ == stopAfter_) stop_->Request();
    }
    void FolderProgress(JobPhase, const FolderCounts& counts) override {
        events.push_back("progress " + std::to_string(counts.kept) + " " +
                         std::to_string(counts.empty) + " " + std::to_string(counts.listed) + " " +
                         std::to_string(counts.bytes));
    }
    void RowAdded(const RowRecord& row) override {
        events.push_back("row " + std::to_string(row.position) + " " + std::to_string(row.number) +
                         " " + std::string(row.name) + " " + row.digest.Text());
    }
    void Unreadable(const ReadProblem& problem) override {
        events.push_back("unreadable " + std::string(problem.path.substr(prefix_)));
    }
    void PhaseEnded(JobPhase, std::int64_t) override { events.push_back("end"); }

    Strings events;

  private:
    std::size_t prefix_;
    StopRequest* stop_;
    int stopAfter_;
    int files_ = 0;
};

// What a side's job leaves in the run record, its paths relative to the side's folder and its
// stamps as a list has them (sizes only).
struct Side {
    int files = 0;
    int empty = 0;
    Strings names;
    Strings digests;
    std::vector<std::int32_t> numbers;
    std::vector<std::int64_t> sizes;
    bool operator==(const Side&) const = default;
};

Side SideOf(const ScanState& state, bool original) {
    Side side;
    side.files = original ? state.OriginalFileCount : state.ComparisonFileCount;
    side.empty = original ? state.OriginalEmptyCount : state.ComparisonEmptyCount;
    const PathColumn& paths = original ? state.OriginalPaths : state.ComparisonPaths;
    for (std::size_t i = 0; i < paths.size(); ++i)
        side.names.emplace_back(original ? state.OriginalName(i) : state.ComparisonName(i));
    side.digests = (original ? state.OriginalDigests : state.ComparisonDigests).Strings();
    if (original) side.numbers = state.OriginalNumbers;
    for (const FileStamp& stamp : state.ComparisonStamps.Stamps()) side.sizes.push_back(stamp.size);
    return side;
}

// Zero-byte files first, between, together and last, in the root and in subfolders, with files
// the filter leaves out among them.
void MakeTree(TempTree& tree) {
    tree.Make({{"0-empty", ""},
               {"a.txt", "x"},
               {"b-empty", ""},
               {"c-empty", ""},
               {"d.skip", "skipped"},
               {"e.txt", "yy"},
               {"Sub/a-empty", ""},
               {"Sub/b.txt", "x"},
               {"Sub/Deep/c.txt", "zzz"},
               {"Sub/Deep/d.skip", ""},
               {"Sub/z-empty", ""},
               {"z.txt", "yy"},
               {"zz-empty", ""}});
}

struct JobRun {
    Side side;
    Strings events;
};

FolderJobSettings FolderSettings(const std::string& folder, int includeSubfolders,
                                 PathFilter* filter) {
    FolderJobSettings settings;
    settings.folder = folder;
    settings.includeSubfolders = includeSubfolders;
    settings.digest.algorithm = kMd5;
    settings.digest.algorithmName = "MD5";
    settings.filter = filter;
    return settings;
}

JobRun RunFolderJob(const std::string& folder, bool original, int includeSubfolders,
                    const std::optional<std::string>& exclude) {
    PathFilter filter;
    if (exclude) filter.Exclude(*exclude);
    ScanState state;
    Heard heard(folder.size() + 1);
    const FolderJobSettings settings = FolderSettings(folder, includeSubfolders, &filter);
    if (original)
        OriginalJob(state, heard, settings);
    else
        ComparisonJob(state, heard, settings);
    return {SideOf(state, original), heard.events};
}

// Every file of `folder` as a list holds it, the entries in reverse listing order (a list's own
// order is not the listing's), with their sizes.
ListedFolder ListOf(const std::string& folder, const std::string& listPath) {
    struct Collector : JobObserver {
        std::size_t prefix = 0;
        std::vector<ListEntry> entries;
        void FileDone(const FileRecord& file) override {
            ListEntry entry;
            entry.name = std::string(file.path.substr(prefix));
            entry.size = file.size;
            entry.digest =
                file.zeroBytes ? DigestBytes(std::string_view(), kMd5) : file.digest.Text();
            entries.insert(entries.begin(), std::move(entry));
        }
    } collector;
    collector.prefix = folder.size() + 1;
    ScanState state;
    OriginalJob(state, collector, FolderSettings(folder, 1, nullptr));
    DigestList list;
    list.algorithm = kMd5;
    list.entries = std::move(collector.entries);
    for (std::size_t i = 0; i < list.entries.size(); ++i) list.entries[i].line = i + 1;
    Outcome<ListInput> input = ListInputOf(std::move(list), listPath);
    EXPECT_TRUE(input) << input.Why().Text();
    return input ? std::move(input->folder) : ListedFolder{};
}

JobRun RunListJob(const ListedFolder& list, bool original, int includeSubfolders,
                  const std::optional<std::string>& exclude, StopRequest* stop = nullptr,
                  int stopAfter = 0) {
    PathFilter filter;
    if (exclude) filter.Exclude(*exclude);
    ListedFolder taken = list;
    taken.includeSubfolders = includeSubfolders;
    taken.filter = &filter;
    ScanState state;
    state.Stop = stop;
    Heard heard(taken.folder.size() + 1, stop, stopAfter);
    if (original)
        OriginalJob(state, heard, std::move(taken));
    else
        ComparisonJob(state, heard, std::move(taken));
    return {SideOf(state, original), heard.events};
}

TEST(ListJobs, AListOfAFolderKeepsAndTellsWhatTheFoldersJobDoes) {
    TempTree tree;
    MakeTree(tree);
    const ListedFolder list = ListOf(tree.Root(), "/lists/tree.md5");
    ASSERT_EQ(list.size(), 13u);
    for (const bool original : {true, false}) {
        for (const int includeSubfolders : {1, 0}) {
            for (const std::optional<std::string>& exclude :
                 {std::optional<std::string>(), std::optional<std::string>("*.skip")}) {
                SCOPED_TRACE(std::string(original ? "original" : "comparison") +
                             (includeSubfolders == 1 ? ", subfolders" : ", no subfolders") +
                             (exclude ? ", excluding " + *exclude : ""));
                const JobRun folder =
                    RunFolderJob(tree.Root(), original, includeSubfolders, exclude);
                const JobRun listed = RunListJob(list, original, includeSubfolders, exclude);
                EXPECT_EQ(listed.events, folder.events);
                EXPECT_EQ(listed.side, folder.side);
            }
        }
    }
}

// Each file has the size its entry gives, -1 where it gives none, however many entries before it
// gave one: a list may give sizes for some entries only.
TEST(ListJobs, EachFileHasTheSizeItsEntryGives) {
    const std::string digest = DigestBytes(std::string_view("x"), kMd5);
    const std::vector<std::vector<std::int64_t>> cases = {
        {-1, -1, -1, -1}, {1, 2, 3, 4}, {-1, -1, 3, 4}, {1, -1, -1, -1}, {-1, 2, -1, 4}};
    for (const std::vector<std::int64_t>& sizes : cases) {
        DigestList list;
        list.algorithm = kMd5;
        for (std::size_t i = 0; i < sizes.size(); ++i)
            list.entries.push_back(
                {0, std::string(1, static_cast<char>('a' + i)), sizes[i], digest, i + 1, {}});
        Outcome<ListInput> input = ListInputOf(std::move(list), "/lists/sized.md5");
        ASSERT_TRUE(input) << input.Why().Text();
        ScanState state;
        Heard heard(input->folder.folder.size() + 1);
        ComparisonJob(state, heard, std::move(input->folder));
        EXPECT_EQ(SideOf(state, false).sizes, sizes);
        for (std::size_t i = 0; i < sizes.size(); ++i)
            EXPECT_EQ(heard.events[2 * i], "file " + std::to_string(i + 1) + " " +
                                               std::string(1, static_cast<char>('a' + i)) + " " +
                                               std::to_string(sizes[i]) + " " + digest);
    }
}

// The side keeps the files before the stop and reports nothing after them: what the whole job
// kept and told, cut where the stop came.
TEST(ListJobs, AStopKeepsExactlyTheFilesBeforeIt) {
    TempTree tree;
    MakeTree(tree);
    const ListedFolder list = ListOf(tree.Root(), "/lists/tree.md5");
    for (const bool original : {true, false}) {
        const JobRun whole = RunListJob(list, original, 1, std::nullopt);
        // Stopped before the job, after the first file, after a zero-byte file that follows a
        // kept one, after a kept file that follows zero-byte ones, after the last file.
        for (const int stopAfter : {0, 1, 3, 6, 13}) {
            SCOPED_TRACE(std::string(original ? "original" : "comparison") + ", stopped after " +
                         std::to_string(stopAfter) + " files");
            StopRequest stop;
            if (stopAfter == 0) stop.Request();
            const JobRun stopped = RunListJob(list, original, 1, std::nullopt, &stop, stopAfter);

            // The whole job's events up to the next file, then its end.
            Strings told;
            int files = 0;
            for (const std::string& event : whole.events) {
                if (event.starts_with("file ") && files++ == stopAfter) break;
                if (event != "end") told.push_back(event);
            }
            told.push_back("end");
            EXPECT_EQ(stopped.events, told);

            Side kept = whole.side;
            const auto rows = static_cast<std::size_t>(
                std::count_if(told.begin(), told.end(),
                              [](const std::string& e) { return e.starts_with("progress "); }));
            kept.empty = static_cast<int>(std::count_if(
                told.begin(), told.end(), [](auto& e) { return e.ends_with(" empty"); }));
            kept.names.resize(rows);
            kept.digests.resize(rows);
            if (original) {
                kept.numbers.resize(rows);
                kept.digests.resize(static_cast<std::size_t>(kept.files));  // none past the kept
            } else {
                kept.sizes.resize(rows);
            }
            EXPECT_EQ(stopped.side, kept);
        }
    }
}

}  // namespace
}  // namespace morvell
