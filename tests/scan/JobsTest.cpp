// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "FakeControls.h"
#include "TempTree.h"
#include "window/WindowJobs.h"
#include "window/WindowTexts.h"

namespace morvell {
namespace {

using test::FakeControls;
using test::TempTree;
using Strings = std::vector<std::string>;

const std::string kMd5X = "9DD4E461268C8034F5C8564E155C67A6";
const std::string kMd5YY = "2FB1C5CF58867B5BBC9A1B145A86F3A0";
const std::string kMd5ZZZ = "F3ABB86BD34CF4D52698F14C0DA1DC60";

WindowFolderJobSettings Settings(const std::string& folder, int intervalMs = 0) {
    WindowFolderJobSettings s;
    s.folder = folder;
    s.includeSubfolders = 1;
    s.digest.algorithm = kMd5;
    s.digest.algorithmName = "MD5";
    s.progressIntervalMs = intervalMs;
    return s;
}

// Three files, the second of zero bytes, and one in a subfolder.
void MakeSmallTree(TempTree& tree) {
    tree.Make({{"a.txt", "x"}, {"b.txt", ""}, {"c.txt", "yy"}, {"Sub/D.TXT", "zzz"}});
}

// Each side's job from the click to its end text: the status line, the progress counts, the rows
// (only the original side fills the table) and what the run record keeps of the files.
TEST(FolderJobs, WholeRunOnEachSide) {
    struct Side {
        const char* name;
        bool original;
        std::string_view progress;
        Strings status;
    };
    const Side sides[] = {
        {"original",
         true,
         control::kOriginalProgress,
         {" 正在生成原始文件夹文件比对值", " 原始比对值生成完毕(2s)"}},
        {"comparison",
         false,
         control::kComparisonProgress,
         {" 正在生成比对文件夹文件比对值", " 比对值生成完毕(2s)"}},
    };
    for (const Side& side : sides) {
        SCOPED_TRACE(side.name);
        const bool original = side.original;
        TempTree tree;
        MakeSmallTree(tree);
        ScanState state;
        state.SetJobDone(true);
        state.JobStartMs = ClockMs() - 2500;  // the end text shows whole seconds since the click
        state.ComparisonPaths = {"stale"};
        FakeControls controls;
        if (!original) controls.AppendRow("1");

        if (original)
            OriginalJob(state, controls, Settings(tree.Root()));
        else
            ComparisonJob(state, controls, Settings(tree.Root()));

        EXPECT_EQ(controls.History(control::kStatusLine), side.status);
        EXPECT_EQ(controls.History(side.progress), (Strings{" 1/4", " 2(1)/4", " 3(1)/4"}));
        const Strings kept = {tree.Path("a.txt"), tree.Path("c.txt"), tree.Path("Sub/D.TXT")};
        EXPECT_TRUE(state.IsJobDone());
        EXPECT_TRUE(controls.EnablingHistory().empty());  // the caller enables the inputs
        if (original) {
            ASSERT_EQ(controls.RowCount(), 3);
            EXPECT_EQ(controls.Row(0), (Strings{"1", "a.txt", kMd5X, "", ""}));
            EXPECT_EQ(controls.Row(1),
                      (Strings{"3", "c.txt", kMd5YY, "", ""}));  // the dropped file keeps 2
            EXPECT_EQ(controls.Row(2), (Strings{"4", "Sub/d.txt", kMd5ZZZ, "", ""}));
            EXPECT_EQ(controls.Scrolls(), (std::vector<int>{0, 1, 2}));
            EXPECT_EQ(state.OriginalFileCount, 4);
            EXPECT_EQ(state.OriginalPrefixLength, static_cast<int>(tree.Root().size()) + 1);
            EXPECT_EQ(state.OriginalPaths, kept);
            EXPECT_EQ(state.OriginalDigests, (Strings{kMd5X, kMd5YY, kMd5ZZZ, ""}));
            EXPECT_EQ(state.OriginalEmptyCount, 1);
            continue;
        }
        ASSERT_EQ(controls.RowCount(), 1);
        EXPECT_EQ(controls.Row(0), (Strings{"1", "", "", "", ""}));
        EXPECT_EQ(state.ComparisonFileCount, 4);
        EXPECT_EQ(state.ComparisonPaths, kept);
        EXPECT_EQ(state.ComparisonDigests, (Strings{kMd5X, kMd5YY, kMd5ZZZ}));
        ASSERT_EQ(state.ComparisonStamps.size(), 3u);
        EXPECT_EQ(state.ComparisonStamps[1].size, 2);
        struct stat st {};
        ASSERT_EQ(::stat(tree.Path("Sub/D.TXT").c_str(), &st), 0);
        EXPECT_EQ(state.ComparisonStamps[2], StampOf(st));
        EXPECT_EQ(state.ComparisonEmptyCount, 1);
    }
}

TEST(FolderJobs, ZeroByteCountsLastUntilMatchingResetsThem) {
    TempTree tree;
    MakeSmallTree(tree);
    ScanState state;
    FakeControls controls;

    OriginalJob(state, controls, Settings(tree.Root()));
    OriginalJob(state, controls, Settings(tree.Root()));
    ComparisonJob(state, controls, Settings(tree.Root()));
    ComparisonJob(state, controls, Settings(tree.Root()));
    EXPECT_EQ(controls.Text(control::kOriginalProgress), " 3(2)/4");
    EXPECT_EQ(controls.Text(control::kComparisonProgress), " 3(2)/4");

    MatchingJob(state, controls, {0});
    EXPECT_EQ(state.OriginalEmptyCount, 0);
    EXPECT_EQ(state.ComparisonEmptyCount, 0);

    OriginalJob(state, controls, Settings(tree.Root()));
    EXPECT_EQ(controls.Text(control::kOriginalProgress), " 3(1)/4");
}

TEST(FolderJobs, CoalescedProgressEndsWithTheLastKeptFile) {
    TempTree tree;
    tree.Make({{"a", "x"}, {"b", "yy"}, {"c", "zzz"}, {"d", ""}, {"e", ""}});
    ScanState state;
    FakeControls controls;
    OriginalJob(state, controls, Settings(tree.Root(), 1000000));
    // The last text is the one of the last file with a digest; the zero-byte files after it
    // do not show.
    EXPECT_EQ(controls.History(control::kOriginalProgress), (Strings{" 1/5", " 3/5"}));
    EXPECT_EQ(controls.RowCount(), 3);
    EXPECT_EQ(controls.Scrolls(), (std::vector<int>{0, 2}));
}

TEST(FolderJobs, SlowFileNoteIsReplacedByTheBusyText) {
    TempTree tree;
    tree.Make({{"big", "0123456789"}, {"small", "x"}});
    ScanState state;
    state.JobStartMs = ClockMs();
    FakeControls controls;
    WindowFolderJobSettings settings = Settings(tree.Root());
    settings.digest.tierLimit = 4;
    settings.digest.externalDigest = [](const std::string&, const std::string&) {
        return std::string(32, 'A');
    };
    OriginalJob(state, controls, settings);
    const std::string busy = " 正在生成原始文件夹文件比对值";
    Strings status = controls.History(control::kStatusLine);
    ASSERT_EQ(status.size(), 4u);
    EXPECT_EQ(status[0], busy);
    EXPECT_EQ(status[1], SlowFileStatusText(10, 4));
    EXPECT_EQ(status[2], busy);
    EXPECT_EQ(status[3], " 原始比对值生成完毕(0s)");
    EXPECT_EQ(state.OriginalDigests, (Strings{std::string(32, 'A'), kMd5X}));
}

TEST(FolderJobs, SpecialEntriesDoNotStopTheJob) {
    TempTree tree;
    tree.Make({{"a", "x"}, {"Sub/b", "yy"}});
    ASSERT_EQ(::mkfifo(tree.Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("..", tree.Path("Sub/up").c_str()), 0);
    ASSERT_EQ(::symlink(".", tree.Path("self").c_str()), 0);
    ScanState state;
    FakeControls controls;
    OriginalJob(state, controls, Settings(tree.Root()));
    EXPECT_TRUE(state.IsJobDone());
    EXPECT_EQ(state.OriginalPaths, (Strings{tree.Path("a"), tree.Path("Sub/b")}));
}

TEST(FolderJobs, EmptyFolderStillEnds) {
    TempTree tree;
    ScanState state;
    state.JobStartMs = ClockMs();
    state.OriginalPaths = {"stale"};
    state.OriginalDigests = {kMd5X};
    FakeControls controls;
    OriginalJob(state, controls, Settings(tree.Root()));
    EXPECT_TRUE(state.OriginalPaths.empty());
    EXPECT_TRUE(state.OriginalDigests.empty());
    EXPECT_TRUE(controls.History(control::kOriginalProgress).empty());
    EXPECT_EQ(controls.Text(control::kStatusLine), " 原始比对值生成完毕(0s)");
}

// Counts the rows and the end of a job, and requests the stop at the first row when asked to.
struct StopWatcher : JobObserver {
    StopRequest* stopAtFirstRow = nullptr;
    int rows = 0;
    int matchedRows = 0;
    bool ended = false;
    void RowAdded(const RowRecord&) override {
        ++rows;
        if (stopAtFirstRow) stopAtFirstRow->Request();
    }
    void RowMatched(const RowMatches&) override {
        ++matchedRows;
        if (stopAtFirstRow) stopAtFirstRow->Request();
    }
    void PhaseEnded(JobPhase, std::int64_t) override { ended = true; }
};

// Once the stop is requested no new digest starts: the files already being digested may finish,
// and the job ends its phase with the files taken so far, in listing order.
TEST(FolderJobs, AStopRequestStartsNoNewDigest) {
    TempTree tree;
    constexpr int kFiles = 200;
    for (int i = 0; i < kFiles; ++i) tree.File("f" + std::to_string(1000 + i), "xx");
    for (int threads : {1, 4}) {
        for (bool beforeTheJob : {true, false}) {
            SCOPED_TRACE(std::to_string(threads) +
                         (beforeTheJob ? " threads, stopped before" : " threads, stopped at once"));
            StopRequest stop;
            std::atomic<int> digests{0};
            WindowFolderJobSettings settings = Settings(tree.Root());
            settings.digestThreads = threads;
            // Every file takes the external tool, which counts the digests and stops the run at
            // the first one.
            settings.digest.tierLimit = 1;
            settings.digest.externalDigest = [&](const std::string&, const std::string&) {
                ++digests;
                stop.Request();
                return std::string(32, 'A');
            };
            if (beforeTheJob) stop.Request();
            ScanState state;
            state.Stop = &stop;
            StopWatcher watcher;
            OriginalJob(state, watcher, settings);

            EXPECT_TRUE(watcher.ended);
            EXPECT_TRUE(state.IsJobDone());
            if (beforeTheJob) {
                EXPECT_EQ(digests, 0);
                EXPECT_EQ(state.OriginalFileCount, 0);
            } else {
                // Each thread had at most one file started when the first digest stopped the run.
                EXPECT_GE(digests, 1);
                EXPECT_LE(digests, threads);
                EXPECT_GE(watcher.rows, 1);
                EXPECT_EQ(state.OriginalFileCount, kFiles);
            }
            EXPECT_LE(watcher.rows, digests);
            ASSERT_EQ(state.OriginalPaths.size(), static_cast<std::size_t>(watcher.rows));
            for (int r = 0; r < watcher.rows; ++r)
                EXPECT_EQ(state.OriginalPaths[static_cast<std::size_t>(r)],
                          tree.Path("f" + std::to_string(1000 + r)));
        }
    }
}

// The matching stops between rows: the rows matched so far keep their pairs, and the comparison
// files of the rows not reached stay in the comparison lists.
TEST(MatchingJob, AStopRequestEndsItBetweenRows) {
    TempTree tree;
    tree.Make({{"o/a", "1"}, {"o/b", "2"}, {"o/c", "3"}, {"c/x", "1"}, {"c/y", "2"}, {"c/z", "3"}});
    ScanState state;
    FakeControls controls;
    OriginalJob(state, controls, Settings(tree.Path("o")));
    ComparisonJob(state, controls, Settings(tree.Path("c")));
    StopRequest stop;
    state.Stop = &stop;
    StopWatcher watcher;
    watcher.stopAtFirstRow = &stop;
    MatchingJob(state, watcher);

    EXPECT_TRUE(watcher.ended);
    EXPECT_EQ(watcher.matchedRows, 1);
    EXPECT_EQ(state.MatchedCount, 1);
    EXPECT_EQ(state.MatchedOriginalPaths, Strings{tree.Path("o/a")});
    EXPECT_EQ(state.MatchedComparisonPaths, Strings{tree.Path("c/x")});
    EXPECT_EQ(state.ComparisonPaths, (Strings{tree.Path("c/y"), tree.Path("c/z")}));
    EXPECT_EQ(state.ComparisonStamps.size(), 2u);
}

}  // namespace
}  // namespace morvell
