// The whole road of a run, and the folder rebuild, under hostile names, files changing while read,
// kills during a move across file systems, and comparison folders that overlap the original one:
// nothing is lost, and nothing of the original folder is moved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <thread>

#include "ClickRig.h"
#include "DigestTestHelpers.h"
#include "FakeControls.h"
#include "TempTree.h"
#include "digest/Digest.h"
#include "results/FolderRebuild.h"
#include "scan/FolderClicks.h"
#include "scan/FolderListing.h"
#include "scan/Jobs.h"

namespace morvell {
namespace {

using test::ClickRig;
using test::FakeControls;
using test::FilesIn;
using test::PathExists;
using test::ReadFileBytes;
using test::TempTree;
using test::Unmount;

FolderJobSettings Settings(const std::string& folder, std::uint64_t tierLimit = kTierLimit) {
    FolderJobSettings settings;
    settings.folder = folder;
    settings.digest.algorithm = kMd5;
    settings.digest.algorithmName = "MD5";
    settings.digest.tierLimit = tierLimit;
    return settings;
}

// Every file below `root` with its content, by path relative to it.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    std::vector<std::string> listed;
    ListFolderFiles(root, listed, 1);
    for (const std::string& path : listed) files[path.substr(root.size())] = ReadFileBytes(path);
    return files;
}

// A name of every byte from 1 to 255 but "/" (254 bytes) goes through the listing, the external
// tool's command line, the table, the matching and the rebuild unchanged.
TEST(RebuildFaults, NameOfEveryByteFromListingToRebuild) {
    test::UseBuiltHelpers();
    std::string name;
    for (int c = 1; c < 256; ++c)
        if (c != '/') name += static_cast<char>(c);
    TempTree tree;
    const std::string orig = tree.Dir("orig"), back = tree.Dir("back");
    tree.File("orig/" + name, "every byte but the separator");
    tree.File("back/copy", "every byte but the separator");

    ScanState state;
    FakeControls controls;
    // Above a tier limit of 4 bytes both files go to the external tool, through the shell (given
    // the descriptor the job holds, or the name itself where a child could not open that).
    OriginalJob(state, controls, Settings(orig, 4));
    ComparisonJob(state, controls, Settings(back, 4));
    ASSERT_EQ(state.OriginalPaths, std::vector<std::string>{orig + "/" + name});
    EXPECT_EQ(state.OriginalDigests[0], DigestBytes("every byte but the separator", kMd5));
    EXPECT_EQ(controls.Cell(0, kNameColumn), LowerAscii(name));
    MatchingJob(state, controls);
    ASSERT_EQ(state.MatchedCount, 1);

    const RebuildOutcome outcome = ExecuteRebuild(PlanRebuild(state, orig, back));
    ASSERT_EQ(outcome.moved, 1) << outcome.reports[0].detail;
    EXPECT_EQ(ReadFileBytes(back + "/orig/" + name), "every byte but the separator");
    EXPECT_FALSE(PathExists(back + "/copy"));
    EXPECT_TRUE(PathExists(orig + "/" + name));
}

// A comparison file that grows while it is read: its digest covers what it held when opened, and
// as it no longer looks as it did then, the rebuild leaves it where it is.
TEST(RebuildFaults, FileGrowingWhileReadIsNotMoved) {
    TempTree tree;
    const std::string orig = tree.Dir("orig"), back = tree.Dir("back");
    tree.File("orig/a.bin", "twenty bytes of data");
    const std::string copy = tree.File("back/a.bin", "twenty bytes of data");
    ScanState state;
    FakeControls controls;
    // No external answer: the digests are made from chunks, after the external tool's turn.
    FolderJobSettings settings = Settings(orig, 8);
    settings.digest.externalDigest = [](const std::string&, const std::string&) {
        return std::string();
    };
    OriginalJob(state, controls, settings);
    settings.folder = back;
    // The external tool's turn comes after the file was opened and before its chunks are read.
    settings.digest.externalDigest = [&](const std::string& path, const std::string&) {
        if (path == copy) {
            std::FILE* file = std::fopen(path.c_str(), "ab");
            std::fputs(" and more", file);
            std::fclose(file);
        }
        return std::string();
    };
    ComparisonJob(state, controls, settings);
    ASSERT_EQ(state.ComparisonDigests, state.OriginalDigests);
    MatchingJob(state, controls);
    ASSERT_EQ(state.MatchedCount, 1);

    const RebuildOutcome outcome = ExecuteRebuild(PlanRebuild(state, orig, back));
    EXPECT_EQ(outcome.moved, 0);
    ASSERT_EQ(outcome.reports.size(), 1u);
    EXPECT_EQ(outcome.reports[0].status, MoveStatus::kChanged);
    EXPECT_EQ(ReadFileBytes(copy), "twenty bytes of data and more");
}

// kill -9 at different moments of a real move across file systems (the target folder is another
// file system): the source stays whole until a complete copy has its name, and no partial file
// ever has the target's name.
TEST(RebuildFaults, KillDuringAMoveAcrossFileSystems) {
    std::string content(16 << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    int killedMidway = 0;
    for (int delayMs : {0, 5, 20, 100, 500}) {
        SCOPED_TRACE(delayMs);
        TempTree tree;
        const std::string orig = tree.Dir("orig/Data"), back = tree.Dir("back");
        const std::string original = tree.File("orig/Data/a.bin", "x");
        const std::string source = tree.File("back/b.bin", content);
        Unmount target{tree.Dir("back/Data")};
        target.mounted = ::mount("tmpfs", target.path.c_str(), "tmpfs", 0, "size=64m") == 0;
        if (!target.mounted) GTEST_SKIP() << "no file system can be mounted here";
        ScanState state;
        state.MatchedOriginalPaths = {original};
        state.MatchedComparisonPaths = {source};
        struct stat st {};
        ASSERT_EQ(::stat(source.c_str(), &st), 0);
        state.MatchedComparisonStamps = {StampOf(st)};
        state.MatchedCount = 1;

        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            const RebuildPlan plan = PlanRebuild(state, orig, back);
            if (::write(ready[1], "x", 1) != 1) ::_exit(2);
            ::_exit(ExecuteRebuild(plan).moved == 1 ? 0 : 1);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);

        const std::string moved = target.path + "/a.bin";
        if (PathExists(moved)) {
            EXPECT_EQ(ReadFileBytes(moved), content) << "a partial file has the target's name";
        }
        if (PathExists(source)) {
            EXPECT_EQ(ReadFileBytes(source), content) << "the source was cut";
        } else {
            EXPECT_TRUE(PathExists(moved)) << "the file is gone from both places";
        }
        const bool finished = WIFEXITED(status);
        if (!finished && PathExists(source) && !PathExists(moved)) ++killedMidway;
    }
    RecordProperty("kills_during_the_copy", killedMidway);
    EXPECT_GT(killedMidway, 0) << "no kill landed before the copy was complete";
}

// Comparison folders that are the original folder under another spelling are refused as the same
// folder is.
TEST(RebuildFaults, TheSameFolderUnderAnotherSpellingIsRefused) {
    TempTree tree;
    tree.Make({{"orig/a.txt", "alpha"}, {"x/", ""}});
    const std::string orig = tree.Path("orig");
    ASSERT_EQ(::symlink(orig.c_str(), tree.Path("link").c_str()), 0);
    ClickRig rig;
    rig.interaction.folderAnswers = {orig};
    rig.clicks.OnOriginalButton();
    ASSERT_TRUE(rig.Finish());

    for (const std::string& spelling :
         {orig + "/", orig + "/.", tree.Path("x/../orig"), tree.Path("link"), tree.Path("link/")}) {
        SCOPED_TRACE(spelling);
        rig.interaction.messages.clear();
        rig.interaction.folderAnswers = {spelling};
        rig.clicks.OnComparisonButton();
        EXPECT_FALSE(rig.clicks.Running());
        ASSERT_EQ(rig.interaction.messages.size(), 1u);
        EXPECT_EQ(rig.interaction.messages[0].text, "相同文件夹无需比对");
        EXPECT_EQ(rig.interaction.messages[0].style, 48);
    }
    EXPECT_EQ(rig.state.MatchedCount, 0);
}

// Runs both folder jobs and the matching through the buttons, then the rebuild.
RebuildOutcome RunAndRebuild(const std::string& orig, const std::string& comparison) {
    ClickRig rig;
    rig.interaction.folderAnswers = {orig, comparison};
    rig.clicks.OnOriginalButton();
    EXPECT_TRUE(rig.Finish());
    rig.clicks.OnComparisonButton();
    EXPECT_TRUE(rig.Finish());
    EXPECT_GT(rig.state.MatchedCount, 0);
    return ExecuteRebuild(PlanRebuild(rig.state, rig.controls.Text(control::kOriginalPathBox),
                                      rig.controls.Text(control::kComparisonPathBox)));
}

// A comparison folder inside the original one, or one that holds it: its files include the
// original folder's own, which match themselves. The rebuild moves none of those, so the original
// folder keeps every file where it was; files outside it still move.
TEST(RebuildFaults, OverlappingFoldersNeverLoseTheOriginalsPlaces) {
    {
        SCOPED_TRACE("comparison folder inside the original folder");
        TempTree tree;
        tree.Make({{"orig/a.txt", "alpha"},
                   {"orig/sub/b.txt", "beta"},
                   {"orig/backup/a.txt", "alpha"},
                   {"orig/backup/c.txt", "beta"}});
        const std::string orig = tree.Path("orig");
        const auto before = Snapshot(orig);
        const RebuildOutcome outcome = RunAndRebuild(orig, tree.Path("orig/backup"));
        EXPECT_EQ(outcome.moved, 0);
        EXPECT_EQ(Snapshot(orig), before);
    }
    {
        SCOPED_TRACE("comparison folder holding the original folder");
        TempTree tree;
        // b.txt has no copy but itself; a.txt has one outside the original folder.
        tree.Make({{"back/inner/Data/a.txt", "alpha"},
                   {"back/inner/Data/sub/b.txt", "beta"},
                   {"back/zcopies/a copy", "alpha"}});
        const std::string orig = tree.Path("back/inner/Data");
        const auto before = Snapshot(orig);
        const RebuildOutcome outcome = RunAndRebuild(orig, tree.Path("back"));
        EXPECT_EQ(Snapshot(orig), before);
        EXPECT_EQ(outcome.moved, 1);
        EXPECT_EQ(ReadFileBytes(tree.Path("back/Data/a.txt")), "alpha");
        EXPECT_FALSE(PathExists(tree.Path("back/Data/sub/b.txt")));
    }
}

}  // namespace
}  // namespace morvell
