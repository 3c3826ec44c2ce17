// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeControls.h"
#include "TempTree.h"
#include "scan/DigestPool.h"
#include "window/WindowJobs.h"
#include "window/WindowTexts.h"

namespace morvell {
namespace {

using test::FakeControls;
using test::TempTree;
using Strings = std::vector<std::string>;

constexpr std::uint64_t kLimit = 64;  // files above it take the large-file path

// Kernel attribute files state a size of a page and deliver a few bytes: such a file is listed
// and then dropped for want of a digest (its stated size puts it above the limit as well).
const char* const kShortFile = "/sys/kernel/mm/transparent_hugepage/enabled";

// Files of many sizes over a few folders: zero-byte files between and after the others, a file
// that gives no digest, and three above the tier limit (one the external tool answers slowly, one
// it answers at once, one it cannot answer, which gets the composite digest).
void MakeMixedTree(TempTree& tree, bool withShortFile) {
    for (int i = 0; i < 60; ++i) {
        const std::string folder = i % 3 == 0 ? "" : (i % 3 == 1 ? "A/" : "A/B/");
        const std::size_t size = i % 7 == 0 ? 0 : static_cast<std::size_t>((i * 37) % 60 + 1);
        tree.File(folder + "f" + std::to_string(100 + i), std::string(size, char('a' + i % 26)));
    }
    tree.File("A/large-slow", std::string(200, 's'));
    tree.File("A/B/large-fast", std::string(100, 'f'));
    tree.File("large-none", std::string(150, 'n'));
    tree.File("z-empty-last", "");
    if (withShortFile) ::symlink(kShortFile, tree.Path("A/short").c_str());
}

WindowFolderJobSettings Settings(const std::string& folder, int threads) {
    WindowFolderJobSettings s;
    s.folder = folder;
    s.digest.algorithm = kMd5;
    s.digest.algorithmName = "MD5";
    s.digest.tierLimit = kLimit;
    s.digest.externalDigest = [](const std::string& path, const std::string&) {
        if (path.ends_with("large-slow")) {
            // Later files are done long before this one.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return std::string(32, 'A');
        }
        if (path.ends_with("large-fast")) return std::string(32, 'B');
        return std::string();
    };
    s.progressIntervalMs = 0;  // every text is written
    s.digestThreads = threads;
    s.largeFileFirstBytes = 40;  // a good share of the files start out of their turn
    return s;
}

struct Seen {
    Strings status, progress;
    std::vector<Strings> rows;
    std::vector<int> scrolls;
    Strings paths, digests;
    std::vector<FileStamp> stamps;
    std::int32_t fileCount = 0, emptyCount = 0;
};

Seen RunJob(const std::string& folder, int threads, bool original) {
    ScanState state;
    state.JobStartMs = ClockMs();
    FakeControls controls;
    Seen seen;
    if (original) {
        OriginalJob(state, controls, Settings(folder, threads));
        seen.progress = controls.History(control::kOriginalProgress);
        for (int r = 0; r < controls.RowCount(); ++r) seen.rows.push_back(controls.Row(r));
        seen.paths = state.OriginalPaths.Strings();
        seen.digests = state.OriginalDigests.Strings();
        seen.fileCount = state.OriginalFileCount;
        seen.emptyCount = state.OriginalEmptyCount;
    } else {
        ComparisonJob(state, controls, Settings(folder, threads));
        seen.progress = controls.History(control::kComparisonProgress);
        seen.paths = state.ComparisonPaths.Strings();
        seen.digests = state.ComparisonDigests.Strings();
        seen.stamps = state.ComparisonStamps.Stamps();
        seen.fileCount = state.ComparisonFileCount;
        seen.emptyCount = state.ComparisonEmptyCount;
    }
    seen.status = controls.History(control::kStatusLine);
    seen.scrolls = controls.Scrolls();
    return seen;
}

void ExpectSame(const Seen& parallel, const Seen& sequential) {
    EXPECT_EQ(parallel.status, sequential.status);
    EXPECT_EQ(parallel.progress, sequential.progress);
    EXPECT_EQ(parallel.rows, sequential.rows);
    EXPECT_EQ(parallel.scrolls, sequential.scrolls);
    EXPECT_EQ(parallel.paths, sequential.paths);
    EXPECT_EQ(parallel.digests, sequential.digests);
    EXPECT_EQ(parallel.stamps, sequential.stamps);
    EXPECT_EQ(parallel.fileCount, sequential.fileCount);
    EXPECT_EQ(parallel.emptyCount, sequential.emptyCount);
}

TEST(ParallelDigests, LargeFilesStartFirstLargestFirst) {
    constexpr std::int64_t S = kStartedFile, U = kUnknownSize;
    struct Case {
        std::vector<std::int64_t> sizes;
        int chosen;
    };
    const std::vector<Case> cases{
        {{5, 7, 9}, 0},            // none large: listing order
        {{S, 5, 120, 300, 7}, 3},  // the largest large one
        {{S, S, 5, 200, 200}, 3},  // the earliest of equals
        {{U, 100, 2}, 1},          // a file not yet sized up is not taken for large
        {{U, U, 2}, 0},            // but it is the first not started
        {{S, S, S}, -1},           // all started
        {{}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseNextFile(c.sizes, 100), c.chosen);
}

// Whether a large file goes to a lane or alone on one stream, by the speeds of the CPU at hand.
TEST(ParallelDigests, LargeFilesGoToLanesWhereLanesEndSooner) {
    constexpr std::uint64_t MiB = 1 << 20;
    const HashSpeeds md5{750e6, 7500e6, 16};         // a lane: 469 MB/s, below one stream
    const HashSpeeds sha256Ext{1600e6, 3072e6, 16};  // one stream with the SHA instructions
    const HashSpeeds sha256{400e6, 3072e6, 16};      // one stream without them
    // Eight files of 160 to 640 MiB (3 GiB), the largest claimed first.
    LargeFileFacts first;
    first.size = 640 * MiB;
    first.lanes = 16;
    first.largeWaiting = 7;
    first.largeWaitingBytes = 2400 * MiB;
    first.threads = 2;
    LargeFileFacts next = first;  // another thread holds the largest alone
    next.size = 580 * MiB;
    next.largeWaiting = 6;
    next.largeWaitingBytes = 1820 * MiB;
    next.anotherAlone = true;
    LargeFileFacts busy = first;  // the thread's lanes hold large files already
    busy.largeInLanes = 2;
    LargeFileFacts many = first;  // a thousand files of 100 MiB
    many.size = 100 * MiB;
    many.largeWaiting = 999;
    many.largeWaitingBytes = 999 * 100 * MiB;
    LargeFileFacts oneThread = first;
    oneThread.threads = 1;
    LargeFileFacts onlyOne = first;  // nothing else to share the lanes with
    onlyOne.largeWaiting = 0;
    onlyOne.largeWaitingBytes = 0;
    onlyOne.anotherAlone = true;
    struct Case {
        const char* what;
        LargeFileFacts facts;
        HashSpeeds speeds;
        bool inLane;
    };
    const Case cases[] = {
        {"MD5, the largest of a few: alone first", first, md5, false},
        {"MD5, the others beside it: lanes", next, md5, true},
        {"MD5, large files in the lanes: none held back behind them", busy, md5, true},
        {"MD5, many files: lanes", many, md5, true},
        {"MD5, one thread: lanes", oneThread, md5, true},
        {"MD5, one file: alone", onlyOne, md5, false},
        {"SHA256 with its instructions, a few files: alone", next, sha256Ext, false},
        {"SHA256 with its instructions, many files: lanes", many, sha256Ext, true},
        {"SHA256 without them, the largest: alone first", first, sha256, false},
        {"SHA256 without them, the others: lanes", next, sha256, true},
        {"nothing measured: alone", next, HashSpeeds{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(LargeFileInLane(c.facts, c.speeds), c.inLane) << c.what;
}

// Large files among small ones through the pool, whichever way each goes: every result is the
// file's own digest, as one file after another gives it.
TEST(ParallelDigests, LargeFilesAmongSmallOnesKeepTheirDigests) {
    TempTree tree;
    Strings paths;
    for (int i = 0; i < 48; ++i) {
        const std::size_t size = i % 8 == 3 ? (64u << 10) + static_cast<std::size_t>(i) * 12345
                                            : static_cast<std::size_t>(i * 97 % 5000 + 1);
        std::string bytes(size, '\0');
        for (std::size_t b = 0; b < size; ++b)
            bytes[b] = static_cast<char>((b * 131 + static_cast<std::size_t>(i)) >> 3);
        paths.push_back(tree.File("f" + std::to_string(i), bytes));
    }
    for (DigestAlgorithm algorithm : {kMd5, kSha256, kSha512}) {
        FileDigestSettings settings;
        settings.algorithm = algorithm;
        for (int threads : {2, 3}) {
            SCOPED_TRACE(std::string(AlgorithmItemText(algorithm)) + ", threads " +
                         std::to_string(threads));
            DigestPool pool({.settings = settings, .threads = threads, .largeFirst = 64u << 10});
            pool.Add(paths.data(), paths.size());
            pool.EndOfList(paths);
            for (int i = 0; i < static_cast<int>(paths.size()); ++i)
                EXPECT_EQ(pool.Take(i, {}).text,
                          FileDigest(paths[static_cast<std::size_t>(i)], settings).text);
        }
    }
}

// Two large files wait in the window while both would hold a thread for long: one thread still
// keeps to the listing order, so the job goes on taking the small files listed before them.
TEST(ParallelDigests, ListingOrderGoesOnWhileLargeFilesAreDigested) {
    TempTree tree;
    Strings paths;
    for (const char* name : {"s0", "s1", "s2", "L3", "L4"}) {
        tree.File(name, name[0] == 'L' ? std::string(200, 'l') : std::string(5, 's'));
        paths.push_back(tree.Path(name));
    }
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    FileDigestSettings settings;
    settings.algorithmName = "MD5";
    settings.tierLimit = 100;  // the large files take the external path, held until released
    settings.externalDigest = [&](const std::string&, const std::string&) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        return std::string(32, 'A');
    };
    DigestPool pool({.settings = settings, .threads = 2, .largeFirst = 100});
    pool.Add(paths.data(), paths.size());
    pool.EndOfList(paths);

    std::atomic<bool> smallTaken{false};
    std::thread job([&] {
        for (int i = 0; i < 3; ++i) pool.Take(i, {});
        smallTaken = true;
        for (int i = 3; i < 5; ++i) EXPECT_EQ(pool.Take(i, {}).text, std::string(32, 'A'));
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!smallTaken && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(smallTaken) << "the small files waited for the large ones";
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    job.join();
}

TEST(CoreShare, EachJobWorksItsShareUntilAnotherEnds) {
    struct Case {
        int jobs, cores, threads, working, afterOneEnds;
    };
    for (const Case& c : {Case{2, 2, 2, 1, 2}, Case{2, 8, 8, 4, 8}, Case{2, 1, 1, 1, 1},
                          Case{3, 2, 2, 1, 1}, Case{2, 16, 4, 4, 4}}) {
        SCOPED_TRACE(std::to_string(c.jobs) + " jobs, " + std::to_string(c.cores) + " cores");
        CoreShare share(c.jobs, c.cores);
        int heard = 0;
        const int watch = share.Watch([&] { ++heard; });
        EXPECT_EQ(share.Working(c.threads), c.working);
        share.JobEnded();
        EXPECT_EQ(share.Working(c.threads), c.afterOneEnds);
        EXPECT_EQ(heard, 1);
        share.Unwatch(watch);
        share.JobEnded();
        EXPECT_EQ(heard, 1) << "heard after it stopped watching";
    }
}

// Two large files, each holding its thread until released, and a small one listed after them:
// while another job shares the two cores, one of the pool's two threads takes the large files
// and the other only the small one; once that job ends, the second large file starts too.
TEST(ParallelDigests, ThreadsBeyondTheCoresShareLeaveLargeFilesUntilTheOtherJobEnds) {
    TempTree tree;
    Strings paths;
    for (const char* name : {"L0", "L1", "s2"})
        paths.push_back(tree.File(name, std::string(name[0] == 'L' ? 400 : 200, 'x')));
    std::mutex mutex;
    std::condition_variable changed;
    Strings started;
    bool release = false;
    FileDigestSettings settings;
    settings.algorithmName = "MD5";
    settings.tierLimit = 100;  // all three take the external path; only L0 and L1 are large
    settings.externalDigest = [&](const std::string& path, const std::string&) {
        std::unique_lock lock(mutex);
        started.push_back(path.substr(path.size() - 2));
        changed.notify_all();
        if (path.ends_with("s2")) return std::string(32, 'B');
        changed.wait(lock, [&] { return release; });
        return std::string(32, 'A');
    };
    const auto share = std::make_shared<CoreShare>(2, 2);
    DigestPool pool({.settings = settings, .threads = 2, .largeFirst = 300, .cores = share});
    pool.Add(paths.data(), paths.size());
    pool.EndOfList(paths);
    const auto startedAtLeast = [&](std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20),
                                [&] { return started.size() >= n; });
    };
    ASSERT_TRUE(startedAtLeast(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(mutex);
        Strings sorted = started;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (Strings{"L0", "s2"})) << "a thread beyond the share took a large file";
    }
    share->JobEnded();
    EXPECT_TRUE(startedAtLeast(3)) << "the second large file never started";
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pool.Take(i, {}).text, std::string(32, i < 2 ? 'A' : 'B'));
}

TEST(ParallelDigests, SameRowsTextsAndListsAsOneAfterAnother) {
    struct stat info {};
    const bool shortFile =
        ::stat(kShortFile, &info) == 0 && info.st_size == 4096 && ::access(kShortFile, R_OK) == 0;
    TempTree tree;
    MakeMixedTree(tree, shortFile);

    const Seen sequential = RunJob(tree.Root(), 1, true);
    // The fixture does what it is meant to: files dropped, zero-byte files counted, every slow
    // file announced, a composite digest among the rows.
    const int listed = 64 + (shortFile ? 1 : 0);
    ASSERT_EQ(sequential.fileCount, listed);
    EXPECT_EQ(sequential.emptyCount, 10);
    EXPECT_EQ(static_cast<int>(sequential.rows.size()), listed - 10 - (shortFile ? 1 : 0));
    // The short file is above the limit too: announced, then dropped.
    EXPECT_EQ(sequential.status.size(), 2u + 2u * (shortFile ? 4u : 3u));
    EXPECT_EQ(sequential.status[1].find(" 当前文件计算缓慢"), 0u);
    bool composite = false;
    for (const Strings& row : sequential.rows) composite |= row[kDigestColumn].ends_with("*");
    EXPECT_TRUE(composite);

    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ExpectSame(RunJob(tree.Root(), threads, true), sequential);
    }
    const Seen comparison = RunJob(tree.Root(), 1, false);
    ExpectSame(RunJob(tree.Root(), 3, false), comparison);
}

// More files than the pool's window, over many folders, each of its own
// content, a good share of them large enough to be digested alone: digested while listed, in
// lanes and one at a time, every file keeps its own digest. (A file taken by the job once looked
// unstarted again and was digested a second time into the slot of a later file; most often seen
// while the page cache is being dropped.)
TEST(ParallelDigests, FilesDigestedWhileListedKeepTheirOwnDigests) {
    TempTree tree;
    const int files = kDigestWindow + 1500;
    for (int i = 0; i < files; ++i) {
        const std::string content =
            std::to_string(i) + std::string(static_cast<std::size_t>(i * 7919 % 3000), 'x');
        tree.File("d" + std::to_string(i / 50) + "/f" + std::to_string(100000 + i), content);
    }
    for (DigestAlgorithm algorithm : {kMd5, kSha512}) {
        SCOPED_TRACE(std::string(AlgorithmItemText(algorithm)));
        WindowFolderJobSettings settings = Settings(tree.Root(), 1);
        settings.digest.algorithm = algorithm;
        settings.digest.tierLimit = kTierLimit;
        settings.includeSubfolders = 1;
        ScanState sequential;
        FakeControls quiet;
        OriginalJob(sequential, quiet, settings);
        ASSERT_EQ(sequential.OriginalFileCount, files);
        for (int run = 0; run < 5; ++run) {
            settings.digestThreads = 2 + run % 2;
            ScanState state;
            FakeControls controls;
            OriginalJob(state, controls, settings);
            ASSERT_EQ(state.OriginalPaths, sequential.OriginalPaths);
            const Strings digests = state.OriginalDigests.Strings();
            const Strings expected = sequential.OriginalDigests.Strings();
            const auto [mismatch, unused] =
                std::mismatch(digests.begin(), digests.end(), expected.begin());
            EXPECT_EQ(mismatch, digests.end())
                << "run " << run << ": file " << (mismatch - digests.begin())
                << " has another file's digest";
        }
    }
}

TEST(ParallelDigests, SlowFileNoteShowsWhileTheFileIsDigested) {
    TempTree tree;
    tree.Make({{"a", "x"}, {"b", "yy"}, {"z-large", std::string(100, 'z')}});
    for (int threads : {1, 3}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ScanState state;
        FakeControls controls;
        WindowFolderJobSettings settings = Settings(tree.Root(), threads);
        bool shownMeanwhile = false;
        // The external tool answers only once the note is up (or after ten seconds).
        settings.digest.externalDigest = [&](const std::string&, const std::string&) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < deadline && !shownMeanwhile) {
                shownMeanwhile =
                    controls.Text(control::kStatusLine) == SlowFileStatusText(100, kLimit);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return std::string(32, 'C');
        };
        OriginalJob(state, controls, settings);
        EXPECT_TRUE(shownMeanwhile);
        EXPECT_EQ(state.OriginalDigests[2], std::string(32, 'C'));
    }
}

}  // namespace
}  // namespace morvell
