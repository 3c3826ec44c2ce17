// SPDX-License-Identifier: GPL-3.0-or-later
// The whole road of a run, and the folder rebuild, under hostile names, files changing while read,
// kills during a move across file systems, and comparison folders that overlap the original one:
// nothing is lost, and nothing of the original folder is moved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "ClickRig.h"
#include "DigestTestHelpers.h"
#include "FakeControls.h"
#include "TempTree.h"
#include "Unprivileged.h"
#include "digest/Digest.h"
#include "results/AtomicFile.h"
#include "results/FolderRebuild.h"
#include "scan/FolderListing.h"
#include "window/FolderClicks.h"
#include "window/RebuildClick.h"
#include "window/WindowJobs.h"

namespace morvell {
namespace {

using test::ClickRig;
using test::FakeControls;
using test::FilesIn;
using test::PathExists;
using test::ReadFileBytes;
using test::TempTree;
using test::Unmount;

WindowFolderJobSettings Settings(const std::string& folder, std::uint64_t tierLimit = kTierLimit) {
    WindowFolderJobSettings settings;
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
    WindowFolderJobSettings settings = Settings(orig, 8);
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

// Records a pair as matching does, the comparison file's stamp taken now.
void PairUp(ScanState& state, const std::string& original, const std::string& comparison) {
    struct stat st {};
    EXPECT_EQ(::lstat(comparison.c_str(), &st), 0) << comparison;
    state.MatchedOriginalPaths.push_back(original);
    state.MatchedComparisonPaths.push_back(comparison);
    state.MatchedComparisonStamps.push_back(StampOf(st));
    ++state.MatchedCount;
}

// One line per pair: its status and detail.
std::string Described(const RebuildOutcome& outcome) {
    std::string text;
    for (const MoveReport& report : outcome.reports) {
        text += std::to_string(report.pair) + " " + MoveStatusText(report.status);
        if (!report.detail.empty()) text += " (" + report.detail + ")";
        text += "\n";
    }
    return text;
}

// Runs `work` in a child process, as the unprivileged user when `asNobody`, allowed at most
// `maxFiles` open descriptors (0: as many as now); what it returns, or why it could not run.
std::string InChild(const std::function<std::string()>& work, rlim_t maxFiles = 0,
                    bool asNobody = false) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const struct rlimit limit { maxFiles, maxFiles };
        if (maxFiles > 0 && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
        if (asNobody && !test::BecomeNobody()) ::_exit(4);
        const std::string text = work();
        const bool written =
            ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 5);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "the child failed (" + std::to_string(status) + ")";
    return text;
}

// The dry run's report, then the real run's, separated by "--\n".
std::string DryThenReal(const RebuildPlan& plan) {
    MoveOptions dry;
    dry.dryRun = true;
    const std::string first = Described(ExecuteRebuild(plan, dry));
    return first + "--\n" + Described(ExecuteRebuild(plan));
}

// Every entry below `root`, folders marked with a trailing "/", links not followed.
std::set<std::string> Entries(const std::string& root) {
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string().substr(root.size());
        entries.insert(entry.is_directory() && !entry.is_symlink() ? path + "/" : path);
    }
    return entries;
}

// Makes the folders of `relative` below `base` one by one (there may be more than the library's
// folder maker copes with); the last one's path.
std::string MakeFolders(const std::string& base, const std::string& relative) {
    std::string path = base;
    for (std::size_t start = 0; start < relative.size();) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        path += "/" + relative.substr(start, end - start);
        EXPECT_TRUE(::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) << path;
        start = end + 1;
    }
    return path;
}

std::string WriteFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return path;
}

std::string Repeat(const std::string& part, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += part;
    return text;
}

// Whatever name the caller gives the rebuilt tree, or the original folder's text leads to, the
// tree goes into one new folder strictly inside the comparison folder: a name that is not one
// plain component is refused, and nothing moves anywhere, in a dry run or a real one.
TEST(RebuildFaults, TheRebuiltTreeIsAlwaysOneFolderInsideTheComparisonFolder) {
    const std::vector<std::string> names = {
        "..", ".", "", "a/b", "/", std::string("..\0", 3), std::string("x\0y", 3)};
    for (const std::string& name : names) {
        SCOPED_TRACE("root name \"" + name + "\" (" + std::to_string(name.size()) + " bytes)");
        TempTree tree;
        const std::string top = tree.Dir("top"), back = tree.Dir("top/back");
        const std::string list = tree.Path("top/back/list.md5");
        ScanState state;
        PairUp(state, list + "/Sub/a.txt", tree.File("top/back/x/copy.bin", "alpha"));
        const std::set<std::string> before = Entries(top);

        const RebuildPlan plan = PlanRebuild(state, list, back, OriginalSource{false, name});
        EXPECT_FALSE(plan.refusedRoot.empty());
        EXPECT_TRUE(plan.targetRoot.empty());
        EXPECT_TRUE(plan.moves.empty());
        for (const bool dryRun : {true, false}) {
            MoveOptions options;
            options.dryRun = dryRun;
            const RebuildOutcome outcome = ExecuteRebuild(plan, options);
            EXPECT_EQ(outcome.moved, 0);
            EXPECT_EQ(outcome.refusedRoot, plan.refusedRoot);
            ASSERT_EQ(outcome.reports.size(), 1u);
            EXPECT_EQ(outcome.reports[0].status, MoveStatus::kFailed);
            EXPECT_EQ(outcome.reports[0].detail, plan.refusedRoot);
        }
        // A plan whose root was set by hand is held to the same rule when carried out.
        RebuildPlan forged = PlanRebuild(state, list, back, OriginalSource{false, "Good"});
        ASSERT_EQ(forged.moves.size(), 1u);
        forged.rootName = name;
        const RebuildOutcome outcome = ExecuteRebuild(forged);
        EXPECT_EQ(outcome.moved, 0);
        EXPECT_FALSE(outcome.refusedRoot.empty());
        EXPECT_EQ(Entries(top), before);
    }

    // The original folder "/" has no name: its tree would be rebuilt in the comparison folder
    // itself, but every comparison folder lies inside it, so nothing of it ever moves.
    TempTree tree;
    ScanState state;
    const std::string back = tree.Dir("back");
    PairUp(state, tree.File("orig/a.txt", "alpha"), tree.File("back/b.dat", "alpha"));
    const RebuildPlan plan = PlanRebuild(state, "/", back);
    EXPECT_TRUE(plan.refusedRoot.empty());
    EXPECT_EQ(plan.targetRoot, back);
    const std::string both = DryThenReal(plan);
    const std::string refused = "0 " + MoveStatusText(MoveStatus::kInOriginalFolder) + "\n";
    EXPECT_EQ(both, refused + "--\n" + refused);
    EXPECT_EQ(Entries(back), (std::set<std::string>{"/b.dat"}));
}

// The proof that a comparison file is not one of the original folder's own holds at any depth and
// with few descriptors: a comparison folder deep inside the original folder, an original folder
// deep inside the comparison folder. The original's files stay; a copy outside it still moves.
TEST(RebuildFaults, OriginalFilesStayAtAnyDepthWithFewDescriptors) {
    struct Case {
        const char* what;
        int depth;
        rlim_t maxFiles;
        bool comparisonInside;  // else the original folder lies inside the comparison folder
    };
    const std::vector<Case> cases = {
        {"comparison folder 30 levels inside the original, 24 descriptors", 30, 24, true},
        {"comparison folder 1,100 levels inside the original, 1,024 descriptors", 1100, 1024, true},
        {"original folder 30 levels inside the comparison folder, 24 descriptors", 30, 24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        const std::string chain = Repeat("d/", c.depth);
        const std::string top = tree.Dir(c.comparisonInside ? "orig" : "back");
        const std::string inner = MakeFolders(top, chain + (c.comparisonInside ? "back" : "orig"));
        const std::string orig = c.comparisonInside ? top : inner;
        const std::string back = c.comparisonInside ? inner : top;
        const std::string own = WriteFile((c.comparisonInside ? back : orig) + "/own.txt", "own");
        ScanState state;
        PairUp(state, own, own);  // an original file matched with itself
        std::string expected = "0 " + MoveStatusText(MoveStatus::kInOriginalFolder) + "\n";
        if (!c.comparisonInside) {
            PairUp(state, WriteFile(orig + "/a.txt", "alpha"), tree.File("back/copy.bin", "alpha"));
            expected += "1 " + MoveStatusText(MoveStatus::kMoved) + "\n";
        }
        const RebuildPlan plan = PlanRebuild(state, orig, back);
        EXPECT_EQ(InChild([&] { return DryThenReal(plan); }, c.maxFiles),
                  expected + "--\n" + expected);
        EXPECT_EQ(ReadFileBytes(own), "own");
        if (!c.comparisonInside) {
            EXPECT_EQ(ReadFileBytes(back + "/orig/a.txt"), "alpha");
        }
    }
}

// A part of the original folder's tree that cannot be read leaves unproven that a comparison file
// is not one of its own: no pair moves, in a dry run or a real one, and the reason is given.
TEST(RebuildFaults, AnOriginalTreeThatCannotBeWalkedMovesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to lock a folder away from nobody";
    TempTree tree;
    ASSERT_EQ(::chmod(tree.Root().c_str(), 0755), 0);
    const std::string orig = tree.Dir("orig"), back = tree.Dir("back");
    tree.File("orig/locked/inner.txt", "inner");
    ASSERT_EQ(::chmod(tree.Path("orig/locked").c_str(), 0700), 0);
    ASSERT_EQ(::chown(back.c_str(), 65534, 65534), 0);
    const std::string copy = tree.File("back/copy.bin", "alpha");
    ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
    ScanState state;
    PairUp(state, tree.File("orig/a.txt", "alpha"), copy);
    const std::string refused =
        "0 " + MoveStatusText(MoveStatus::kFailed) + " (" +
        "cannot confirm that the comparison file lies outside the original folder: " +
        ErrorText(EACCES) + ")\n";
    const RebuildPlan plan = PlanRebuild(state, orig, back);
    EXPECT_EQ(InChild([&] { return DryThenReal(plan); }, 0, true), refused + "--\n" + refused);
    EXPECT_EQ(ReadFileBytes(copy), "alpha");
    EXPECT_FALSE(PathExists(back + "/orig"));
    // The same tree readable to the end: the copy moves.
    EXPECT_EQ(ExecuteRebuild(plan).moved, 1);
}

// A deep part of the original folder's tree mounted inside the comparison folder, the rebuild run
// with 24 descriptors: the files seen through the mount are the original's own and stay.
TEST(RebuildFaults, OriginalSubtreeMountedInsideTheComparisonFolderStaysWithFewDescriptors) {
    TempTree tree;
    const std::string orig = tree.Dir("orig"), back = tree.Dir("back");
    const std::string own = tree.File("orig/" + Repeat("d/", 30) + "own.txt", "own");
    Unmount mount{tree.Dir("back/mnt")};
    mount.mounted = ::mount(tree.Path("orig/" + Repeat("d/", 25)).c_str(), mount.path.c_str(),
                            nullptr, MS_BIND, nullptr) == 0;
    if (!mount.mounted) GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    ScanState state;
    PairUp(state, own, back + "/mnt/" + Repeat("d/", 5) + "own.txt");
    PairUp(state, tree.File("orig/a.txt", "alpha"), tree.File("back/copy.bin", "alpha"));
    const std::string expected = "0 " + MoveStatusText(MoveStatus::kInOriginalFolder) + "\n1 " +
                                 MoveStatusText(MoveStatus::kMoved) + "\n";
    const RebuildPlan plan = PlanRebuild(state, orig, back);
    EXPECT_EQ(InChild([&] { return DryThenReal(plan); }, 24), expected + "--\n" + expected);
    EXPECT_EQ(ReadFileBytes(own), "own");
    EXPECT_EQ(ReadFileBytes(back + "/orig/a.txt"), "alpha");
}

// The dry run is the real run's plan: pair by pair the same status and reason, where targets
// collide with each other, a name is too long for the file system, or the comparison folder may
// not be written; the dry run changes nothing, and the real run leaves no folder it made empty.
TEST(RebuildFaults, DryRunAndRealRunAgreePairByPair) {
    const std::string tooLong(NAME_MAX + 1, 'n');
    struct Case {
        const char* what;
        // Original names below the listed folder, and the comparison file (below the comparison
        // folder) paired with each.
        std::vector<std::pair<std::string, std::string>> pairs;
        std::vector<std::string> expected;  // each pair's line
        bool readOnlyForNobody = false;
    };
    auto line = [](int pair, MoveStatus status, int error = 0) {
        std::string text = std::to_string(pair) + " " + MoveStatusText(status);
        if (error != 0) text += " (" + ErrorText(error) + ")";
        return text;
    };
    const std::vector<Case> cases = {
        {"one file listed twice",
         {{"a.txt", "1.bin"}, {"a.txt", "2.bin"}},
         {line(0, MoveStatus::kMoved), line(1, MoveStatus::kTargetExists)}},
        {"a file, then a file inside a folder of its name",
         {{"d", "1.bin"}, {"d/e", "2.bin"}},
         {line(0, MoveStatus::kMoved), line(1, MoveStatus::kFailed, ENOTDIR)}},
        {"a file inside a folder, then a file of the folder's name",
         {{"d/e", "1.bin"}, {"d", "2.bin"}},
         {line(0, MoveStatus::kMoved), line(1, MoveStatus::kTargetExists)}},
        {"names longer than the file system allows",
         {{"sub/" + tooLong, "1.bin"}, {"sub/" + tooLong + "/x", "2.bin"}, {"sub/ok", "3.bin"}},
         {line(0, MoveStatus::kFailed, ENAMETOOLONG), line(1, MoveStatus::kFailed, ENAMETOOLONG),
          line(2, MoveStatus::kMoved)}},
        {"a moved file frees the place a later one goes to",
         {{"b.txt", "Data/a.txt"}, {"a.txt", "x.bin"}},
         {line(0, MoveStatus::kMoved), line(1, MoveStatus::kMoved)}},
        {"a read-only comparison folder, as an unprivileged user",
         {{"a.txt", "1.bin"}, {"sub/b.txt", "2.bin"}},
         {line(0, MoveStatus::kFailed, EACCES), line(1, MoveStatus::kFailed, EACCES)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        ASSERT_EQ(::chmod(tree.Root().c_str(), 0755), 0);
        const std::string back = tree.Dir("back");
        const std::string list = tree.Path("list.md5");
        ScanState state;
        for (std::size_t k = 0; k < c.pairs.size(); ++k)
            PairUp(state, list + "/" + c.pairs[k].first,
                   tree.File("back/" + c.pairs[k].second, "content " + std::to_string(k)));
        if (c.readOnlyForNobody) {
            ASSERT_EQ(::chmod(back.c_str(), 0555), 0);
        }
        const std::set<std::string> before = Entries(back);
        const RebuildPlan plan = PlanRebuild(state, list, back, OriginalSource{false, "Data"});

        std::string expected;
        for (const std::string& text : c.expected) expected += text + "\n";
        const std::string both = InChild(
            [&] {
                MoveOptions dry;
                dry.dryRun = true;
                const std::string first = Described(ExecuteRebuild(plan, dry));
                // The dry run changed nothing.
                if (Entries(back) != before) return first + "the dry run changed the folder\n";
                return first + "--\n" + Described(ExecuteRebuild(plan));
            },
            0, c.readOnlyForNobody);
        EXPECT_EQ(both, expected + "--\n" + expected);

        // No folder the real run made is left empty.
        for (const std::string& entry : Entries(back)) {
            if (entry.back() != '/' || before.count(entry) > 0) continue;
            EXPECT_FALSE(test::FilesIn(back + entry).empty()) << "left empty: " << entry;
        }
        for (std::size_t k = 0; k < c.pairs.size(); ++k) {
            if (c.expected[k] != line(static_cast<int>(k), MoveStatus::kMoved)) continue;
            EXPECT_EQ(ReadFileBytes(back + "/Data/" + c.pairs[k].first),
                      "content " + std::to_string(k));
        }
    }
}

}  // namespace
}  // namespace morvell
