// SPDX-License-Identifier: GPL-3.0-or-later
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "FakeControls.h"
#include "TempTree.h"
#include "results/FolderRebuild.h"
#include "window/RebuildClick.h"

namespace morvell {
namespace {

using test::FakeControls;
using test::FakeInteraction;
using test::FilesIn;
using test::PathExists;
using test::ReadFileBytes;
using test::TempTree;
using test::Unmount;

// Uses EXPECT rather than ASSERT, so a failed stat is reported but the test goes on with the
// zero-filled struct's stamp; that stamp then disagrees with the real file, which later shows as a
// changed file.
FileStamp StampOfPath(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return StampOf(st);
}

// An original folder orig/Data and a comparison folder back, shown in the path boxes, after a
// finished matching run with no pairs yet.
struct World {
    // Members are initialized in declaration order, so tree must stay above orig and back, whose
    // initializers call tree.Dir.
    TempTree tree;
    ScanState state;
    FakeControls controls;
    FakeInteraction interaction;
    std::string orig = tree.Dir("orig/Data");
    std::string back = tree.Dir("back");

    // Fills both path boxes and marks the job done, so a click passes every precondition except
    // having matches; each test then adds its pairs.
    World() {
        controls.SetText(control::kOriginalPathBox, orig);
        controls.SetText(control::kComparisonPathBox, back);
        state.SetJobDone(true);
    }
    // Records a pair as matching does, the comparison file's stamp taken now.
    void Pair(const std::string& original, const std::string& comparison) {
        // The three columns and MatchedCount grow together, so index i names the same pair in
        // each. The stamp is taken here, so a later rewrite of the comparison file no longer
        // matches it and the move is refused as kChanged.
        state.MatchedOriginalPaths.push_back(original);
        state.MatchedComparisonPaths.push_back(comparison);
        state.MatchedComparisonStamps.push_back(StampOfPath(comparison));
        ++state.MatchedCount;
    }
    // Plans from the boxes' current text rather than orig and back, so a set-up that changes or
    // empties a box after pairing is seen by the plan.
    RebuildOutcome Run(const MoveOptions& options = {}) {
        return ExecuteRebuild(PlanRebuild(state, controls.Text(control::kOriginalPathBox),
                                          controls.Text(control::kComparisonPathBox)),
                              options);
    }
};

// The question the rebuild click shows after a rebuild; compared as the whole message text.
const std::string kQuestion = "目录结构与文件名称的重构已经完成，是否打开该目录查看？";

// Covers planning, a real click answered Yes, and a second click on the same state.
TEST(FolderRebuild, RebuildsTheOriginalLayoutUnderTheOriginalNames) {
    World w;
    // A file in a subfolder and one at the top, the second taking another extension; a further
    // copy of the first, not its first match, stays where it is.
    w.Pair(w.tree.File("orig/Data/Sub/ReadMe.TXT", "readme"),
           w.tree.File("back/x/copy 1.bin", "readme"));
    // Its comparison name has another extension; only the original's relative path and name decide
    // the target.
    w.Pair(w.tree.File("orig/Data/a.txt", "alpha"), w.tree.File("back/b.dat", "alpha"));
    // Same content as the first comparison file but never paired, so the rebuild must not touch
    // it.
    w.tree.File("back/x/second.bin", "readme");

    // Planning alone shows the moves and changes nothing.
    RebuildPlan plan = PlanRebuild(w.state, w.orig, w.back);
    // The target root is the comparison folder plus the last piece of the original folder:
    // orig/Data gives back/Data.
    EXPECT_EQ(plan.targetRoot, w.back + "/Data");
    // Moves follow the order the pairs were recorded in.
    ASSERT_EQ(plan.moves.size(), 2u);
    EXPECT_EQ(plan.moves[0].target, w.back + "/Data/Sub/ReadMe.TXT");
    EXPECT_EQ(plan.moves[1].target, w.back + "/Data/a.txt");
    EXPECT_FALSE(PathExists(w.back + "/Data"));

    // Queues the answer to the question; Yes leads to the openedFolders entry checked below.
    w.interaction.messageAnswers.push_back(MessageBoxButton::Yes);
    OnRebuildClick(w.state, w.controls, w.interaction);

    EXPECT_EQ(ReadFileBytes(w.back + "/Data/Sub/ReadMe.TXT"), "readme");
    EXPECT_EQ(ReadFileBytes(w.back + "/Data/a.txt"), "alpha");
    // b.dat and copy 1.bin are gone from back, leaving only the new Data tree and x with its
    // unpaired file.
    EXPECT_EQ(FilesIn(w.back), (std::vector<std::string>{"Data", "x"}));
    EXPECT_EQ(FilesIn(w.back + "/x"), std::vector<std::string>{"second.bin"});
    EXPECT_EQ(w.controls.Text(control::kStatusLine), " 重构完毕：已移动 2 个文件，0 个未移动");
    ASSERT_EQ(w.interaction.messages.size(), 1u);
    EXPECT_EQ(w.interaction.messages[0].text, kQuestion);
    EXPECT_EQ(w.interaction.messages[0].style, 36);
    EXPECT_EQ(w.interaction.messages[0].title, "提示信息");
    EXPECT_EQ(w.interaction.openedFolders, std::vector<std::string>{w.back + "/Data"});

    // A second click finds the comparison files gone, moves nothing and asks again; No opens
    // nothing.
    OnRebuildClick(w.state, w.controls, w.interaction);
    // Both comparison files were already moved, so the same two pairs now count as 0 moved and 2
    // not moved.
    EXPECT_EQ(w.controls.Text(control::kStatusLine), " 重构完毕：已移动 0 个文件，2 个未移动");
    EXPECT_EQ(w.interaction.messages.size(), 2u);
    EXPECT_EQ(w.interaction.openedFolders.size(), 1u);
    // The failed second pass leaves the first pass's result as it was.
    EXPECT_EQ(ReadFileBytes(w.back + "/Data/a.txt"), "alpha");
}

// Targets keep the subfolder path, so two originals with the same file name get two targets.
TEST(FolderRebuild, SameNamesInTwoFoldersStaySeparate) {
    World w;
    w.Pair(w.tree.File("orig/Data/A/same.txt", "one"), w.tree.File("back/1.bin", "one"));
    w.Pair(w.tree.File("orig/Data/B/same.txt", "two"), w.tree.File("back/2.bin", "two"));
    RebuildOutcome outcome = w.Run();
    EXPECT_EQ(outcome.moved, 2);
    EXPECT_EQ(ReadFileBytes(w.back + "/Data/A/same.txt"), "one");
    EXPECT_EQ(ReadFileBytes(w.back + "/Data/B/same.txt"), "two");
}

// jobDone false stands for a running job; jobDone true with MatchedCount reset to 0 stands for a
// finished run with no matches. Either way the click must change nothing.
TEST(FolderRebuild, DoesNothingBeforeMatchesOrWhileAJobRuns) {
    for (bool jobDone : {false, true}) {
        World w;
        std::string source = w.tree.File("back/b.dat", "alpha");
        w.Pair(w.tree.File("orig/Data/a.txt", "alpha"), source);
        w.state.SetJobDone(jobDone);
        if (jobDone) w.state.MatchedCount = 0;
        // Drops the status writes made while building the world, so the check below sees only what
        // the click wrote.
        w.controls.ClearHistory();
        OnRebuildClick(w.state, w.controls, w.interaction);
        EXPECT_TRUE(PathExists(source));
        EXPECT_FALSE(PathExists(w.back + "/Data"));
        EXPECT_TRUE(w.controls.History(control::kStatusLine).empty());
        EXPECT_TRUE(w.interaction.messages.empty());
    }
}

// Pairs the rebuild must leave alone: the comparison file stays whole where it was, nothing
// replaced, nothing written outside the comparison folder.
TEST(FolderRebuild, RefusedMovesLeaveEverythingInPlace) {
    // setUp receives a world whose pair files exist but are not yet paired; each case decides when
    // to pair relative to its change.
    struct Case {
        const char* what;
        MoveStatus expected;
        bool forceCopy = false;
        // Makes the pair (original a.txt / comparison b.dat exist already) and the situation.
        std::function<void(World&, const std::string& original, const std::string& source)> setUp;
    };
    auto pair = [](World& w, const std::string& o, const std::string& c) { w.Pair(o, c); };
    const std::vector<Case> cases = {
        {"the target exists", MoveStatus::kTargetExists, false,
         [&](World& w, auto& o, auto& c) {
             // The target already exists with other content; the check near the end confirms that
             // content survives.
             w.tree.File("back/Data/a.txt", "older");
             pair(w, o, c);
         }},
        {"the target exists, across file systems", MoveStatus::kTargetExists, true,
         [&](World& w, auto& o, auto& c) {
             w.tree.File("back/Data/a.txt", "older");
             pair(w, o, c);
         }},
        {"the target root is a link to outside", MoveStatus::kUnsafeTarget, false,
         [&](World& w, auto& o, auto& c) {
             // back/Data is a link pointing out of the comparison folder; following it would write
             // into outside.
             ASSERT_EQ(::symlink(w.tree.Path("outside").c_str(), (w.back + "/Data").c_str()), 0);
             pair(w, o, c);
         }},
        {"a subfolder of the target is a link to outside", MoveStatus::kUnsafeTarget, false,
         [&](World& w, auto&, auto& c) {
             w.tree.Dir("back/Data");
             ASSERT_EQ(::symlink(w.tree.Path("outside").c_str(), (w.back + "/Data/Sub").c_str()),
                       0);
             // The original lies in Sub, so its target passes through the linked Sub folder.
             pair(w, w.tree.File("orig/Data/Sub/a.txt", "alpha"), c);
         }},
        {"the original folder box is empty", MoveStatus::kNoOriginalFolder, false,
         [&](World& w, auto& o, auto& c) {
             w.controls.SetText(control::kOriginalPathBox, "");
             pair(w, o, c);
         }},
        {"the original file lies outside the folder shown", MoveStatus::kNotUnderOriginalFolder,
         false,
         [&](World& w, auto&, auto& c) { pair(w, w.tree.File("orig/elsewhere.txt", "alpha"), c); }},
        {"the original path climbs out of the folder", MoveStatus::kNotUnderOriginalFolder, false,
         [&](World& w, auto&, auto& c) {
             w.tree.File("outside/x/a.txt", "alpha");
             // Starts textually under orig/Data, but its two ".." pieces climb to outside/x.
             pair(w, w.orig + "/../../outside/x/a.txt", c);
         }},
        {"the comparison file lies outside the folder shown", MoveStatus::kNotUnderComparisonFolder,
         false,
         [&](World& w, auto& o, auto& c) {
             pair(w, o, c);
             // The box changes after pairing, so back/b.dat is no longer under the comparison
             // folder shown.
             w.controls.SetText(control::kComparisonPathBox, w.tree.Dir("back2"));
         }},
        {"the comparison folder box is empty", MoveStatus::kNoComparisonFolder, false,
         [&](World& w, auto& o, auto& c) {
             pair(w, o, c);
             w.controls.SetText(control::kComparisonPathBox, "");
         }},
        {"the comparison file grew after it was digested", MoveStatus::kChanged, false,
         [&](World& w, auto& o, auto& c) {
             pair(w, o, c);
             // Rewrites the file with one more byte after its stamp was recorded.
             w.tree.File("back/b.dat", "alpha!");
         }},
        {"the comparison file was rewritten with the same size", MoveStatus::kChanged, false,
         [&](World& w, auto& o, auto& c) {
             pair(w, o, c);
             // Instead of rewriting, the recorded modification time is moved one second
             // (1'000'000'000 ns) earlier, so size agrees and only the time differs.
             StampColumn& stamps = w.state.MatchedComparisonStamps;
             FileStamp older = stamps[stamps.size() - 1];
             older.mtimeNs -= 1'000'000'000;
             stamps.Set(stamps.size() - 1, older);
         }},
        {"no record of the comparison file", MoveStatus::kChanged, false,
         [&](World& w, auto& o, auto& c) {
             pair(w, o, c);
             // The paths remain but the stamp column is empty, so the pair has no stamp to compare
             // with.
             w.state.MatchedComparisonStamps.clear();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        // Created in every case so that FilesIn on outside has a folder to list before and after.
        w.tree.Dir("outside");
        const std::string original = w.tree.File("orig/Data/a.txt", "alpha");
        const std::string source = w.tree.File("back/b.dat", "alpha");
        c.setUp(w, original, source);
        // Snapshots the source and the outside folder after setUp, so the checks compare against
        // the state the rebuild found.
        const std::string before = ReadFileBytes(source);
        const std::vector<std::string> outsideBefore = FilesIn(w.tree.Path("outside"));

        MoveOptions options;
        options.forceCopy = c.forceCopy;
        RebuildOutcome outcome = w.Run(options);

        EXPECT_EQ(outcome.moved, 0);
        EXPECT_EQ(outcome.notMoved, 1);
        ASSERT_EQ(outcome.reports.size(), 1u);
        EXPECT_EQ(outcome.reports[0].status, c.expected)
            << MoveStatusText(outcome.reports[0].status) << " " << outcome.reports[0].detail;
        EXPECT_EQ(ReadFileBytes(source), before);
        EXPECT_EQ(FilesIn(w.tree.Path("outside")), outsideBefore);
        // A target may exist only where the case created it, and then with its "older" content.
        if (PathExists(w.back + "/Data/a.txt")) {
            EXPECT_EQ(ReadFileBytes(w.back + "/Data/a.txt"), "older");
        }
        if (c.expected == MoveStatus::kTargetExists) {  // no temporary copy left behind
            EXPECT_EQ(FilesIn(w.back + "/Data"), std::vector<std::string>{"a.txt"});
        }
    }
}

// A plan shown first (a dry run) and carried out later still checks each file as it moves.
TEST(FolderRebuild, AFileChangedAfterPlanningIsNotMoved) {
    // The plan is taken while the file is unchanged; the edit happens between planning and
    // execution.
    World w;
    const std::string source = w.tree.File("back/b.dat", "alpha");
    w.Pair(w.tree.File("orig/Data/a.txt", "alpha"), source);
    RebuildPlan plan = PlanRebuild(w.state, w.orig, w.back);
    ASSERT_EQ(plan.moves.size(), 1u);
    w.tree.File("back/b.dat", "alpha, edited");
    // Runs with default options, so this is a real move, not a dry run.
    RebuildOutcome outcome = ExecuteRebuild(plan);
    EXPECT_EQ(outcome.moved, 0);
    EXPECT_EQ(outcome.reports[0].status, MoveStatus::kChanged);
    EXPECT_EQ(ReadFileBytes(source), "alpha, edited");
    EXPECT_FALSE(PathExists(w.back + "/Data/a.txt"));
}

TEST(FolderRebuild, TheStatusLineCountsWhatWasNotMoved) {
    World w;
    w.Pair(w.tree.File("orig/Data/a.txt", "alpha"), w.tree.File("back/b.dat", "alpha"));
    w.Pair(w.tree.File("orig/Data/c.txt", "gamma"), w.tree.File("back/d.dat", "gamma"));
    w.tree.File("back/Data/c.txt", "older");
    OnRebuildClick(w.state, w.controls, w.interaction);
    EXPECT_EQ(w.controls.Text(control::kStatusLine), " 重构完毕：已移动 1 个文件，1 个未移动");
    EXPECT_EQ(w.interaction.messages.size(), 1u);
}

// The source must reach the target by copying, with its mode and modification time kept.
TEST(FolderRebuild, MovesAcrossFileSystemsByCopying) {
    World w;
    const std::string original = w.tree.File("orig/Data/a.txt", "alpha");
    // 3 MiB plus 17 bytes, so the size is not a multiple of any power of two above one.
    std::string content(3 * (1 << 20) + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
    const std::string source = w.tree.File("back/b.dat", content);
    // A mode and times that a fresh file would not get, so the checks below show they were carried
    // over.
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    // The first entry is the access time, the second the modification time checked at the end.
    const struct timespec times[2] = {{1000000000, 5}, {1200000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    w.Pair(original, source);

    // A real second file system where one can be mounted, else the copy path is forced.
    Unmount mount{w.tree.Dir("back/Data")};
    // Mounting tmpfs over back/Data usually needs privileges; where it fails, forceCopy makes the
    // copy path run on one file system.
    mount.mounted = ::mount("tmpfs", mount.path.c_str(), "tmpfs", 0, "size=32m") == 0;
    RecordProperty("cross_file_system", mount.mounted ? "tmpfs" : "forced copy");
    std::vector<MoveStep> steps;
    MoveOptions options;
    options.forceCopy = !mount.mounted;
    // Steps may be reported repeatedly (kCopying with each byte count), so only changes of step
    // are recorded.
    options.onStep = [&](MoveStep step, std::uint64_t) {
        if (steps.empty() || steps.back() != step) steps.push_back(step);
    };

    RebuildOutcome outcome = w.Run(options);
    ASSERT_EQ(outcome.moved, 1) << outcome.reports[0].detail;
    // The copy is written, then complete, then given its final name, in that order and once each.
    EXPECT_EQ(steps,
              (std::vector<MoveStep>{MoveStep::kCopying, MoveStep::kCopied, MoveStep::kPlaced}));
    const std::string target = w.back + "/Data/a.txt";
    EXPECT_EQ(ReadFileBytes(target), content);
    EXPECT_FALSE(PathExists(source));
    EXPECT_EQ(FilesIn(w.back + "/Data"), std::vector<std::string>{"a.txt"});
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

// A process killed at any point of a move across file systems leaves the source whole and never a
// partial file under the final name.
TEST(FolderRebuild, AKillDuringACopyLeavesTheSourceWhole) {
    std::string content(3 * (1 << 20), '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 253);
    // One forked child per step; each is killed at that step of a forced copy.
    for (MoveStep killAt : {MoveStep::kCopying, MoveStep::kCopied, MoveStep::kPlaced}) {
        SCOPED_TRACE(static_cast<int>(killAt));
        World w;
        const std::string source = w.tree.File("back/b.dat", content);
        w.Pair(w.tree.File("orig/Data/a.txt", "x"), source);
        // The child writes one byte to the pipe when it reaches the step, so the parent kills it
        // at that point, not earlier.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            MoveOptions options;
            options.forceCopy = true;
            // For kCopying the hook waits until copied is below the full size, so the kill falls
            // with only part of the file written.
            options.onStep = [&](MoveStep step, std::uint64_t copied) {
                // During the copy: stop with part of the file written.
                if (step != killAt || (step == MoveStep::kCopying && copied >= content.size()))
                    return;
                // If the write fails the child ends with code 2 without writing, so the parent's
                // read sees end of file and fails.
                if (::write(ready[1], "x", 1) != 1) ::_exit(2);
                for (;;) ::pause();
            };
            // Reaching here means the step never came; _exit ends the child without running the
            // test framework's exit handlers.
            w.Run(options);
            ::_exit(1);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the move never reached the step";
        ::close(ready[0]);
        // SIGKILL cannot be caught, so no cleanup in the child runs; the files show only what was
        // done before it.
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        EXPECT_EQ(ReadFileBytes(source), content);
        const std::string target = w.back + "/Data/a.txt";
        // Killed once the copy has its name: the target is complete while the source still exists.
        if (killAt == MoveStep::kPlaced) {
            EXPECT_EQ(ReadFileBytes(target), content);  // complete: both copies exist
        } else {
            EXPECT_FALSE(PathExists(target));
        }
    }
}

// With the stop requested before it starts, the rebuild moves nothing and creates nothing, also
// in a dry run: every planned pair is reported as stopped, a pair the plan skipped keeps its
// reason, and the counts add up.
TEST(FolderRebuild, AStopRequestedBeforehandMovesNothing) {
    // A stop requested before the run must hold for the dry run as well as a real rebuild.
    for (bool dryRun : {false, true}) {
        SCOPED_TRACE(dryRun ? "dry run" : "rebuild");
        World w;
        const std::string a = w.tree.File("back/a.bin", "alpha");
        const std::string b = w.tree.File("back/sub/b.bin", "beta");
        w.Pair(w.tree.File("orig/Data/a.txt", "alpha"), a);
        // The original lies outside orig/Data, so the plan skips this pair and its report keeps
        // kNotUnderOriginalFolder instead of kStopped.
        w.Pair(w.tree.File("orig/elsewhere.txt", "gamma"), w.tree.File("back/c.bin", "gamma"));
        w.Pair(w.tree.File("orig/Data/Sub/b.txt", "beta"), b);
        StopRequest stop;
        stop.Request();
        MoveOptions options;
        options.dryRun = dryRun;
        options.stop = &stop;

        const RebuildOutcome outcome = w.Run(options);
        EXPECT_EQ(outcome.moved, 0);
        // Three not moved: two planned pairs stopped and one skipped by the plan.
        EXPECT_EQ(outcome.notMoved, 3);
        ASSERT_EQ(outcome.reports.size(), 3u);
        EXPECT_EQ(outcome.reports[0].status, MoveStatus::kStopped);
        EXPECT_EQ(outcome.reports[1].status, MoveStatus::kNotUnderOriginalFolder);
        EXPECT_EQ(outcome.reports[2].status, MoveStatus::kStopped);
        // A stopped pair still reports where it would have gone.
        EXPECT_EQ(outcome.reports[2].target, w.back + "/Data/Sub/b.txt");
        EXPECT_EQ(ReadFileBytes(a), "alpha");
        EXPECT_EQ(ReadFileBytes(b), "beta");
        EXPECT_FALSE(PathExists(w.back + "/Data"));
    }
}

// A stop requested during a move: the pair being moved is either moved whole or left whole (a
// copy still being written is abandoned without a trace; one complete goes through), and no later
// pair is tried.
TEST(FolderRebuild, AStopDuringAMoveEndsTheRebuildAfterIt) {
    // Each case asks for the stop at one step of the first pair's forced copy.
    struct Case {
        const char* what;
        MoveStep stopAt;  // the step of the first move, across file systems, that brings the stop
        bool firstMoved;
    };
    const std::vector<Case> cases = {
        {"while copying", MoveStep::kCopying, false},
        {"after the copy is complete", MoveStep::kCopied, true},
        {"after the copy has its name", MoveStep::kPlaced, true},
    };
    // 3 MiB, so the first copy reports kCopying before it completes.
    std::string content(3 * (1 << 20), '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 % 241);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        const std::string first = w.tree.File("back/1.bin", content);
        const std::string second = w.tree.File("back/2.bin", "second");
        w.Pair(w.tree.File("orig/Data/one", "x"), first);
        w.Pair(w.tree.File("orig/Data/two", "second"), second);
        StopRequest stop;
        MoveOptions options;
        options.forceCopy = true;
        options.stop = &stop;
        // The stop comes from the hook, so it is requested in the middle of the first move.
        options.onStep = [&](MoveStep step, std::uint64_t) {
            if (step == c.stopAt) stop.Request();
        };

        const RebuildOutcome outcome = w.Run(options);
        ASSERT_EQ(outcome.reports.size(), 2u);
        EXPECT_EQ(outcome.reports[0].status,
                  c.firstMoved ? MoveStatus::kMoved : MoveStatus::kStopped)
            << outcome.reports[0].detail;
        // Whatever happens to the first pair, the second is reported as stopped and never tried.
        EXPECT_EQ(outcome.reports[1].status, MoveStatus::kStopped);
        EXPECT_EQ(outcome.moved, c.firstMoved ? 1 : 0);
        EXPECT_EQ(outcome.notMoved, c.firstMoved ? 1 : 2);
        EXPECT_EQ(ReadFileBytes(second), "second");
        EXPECT_FALSE(PathExists(w.back + "/Data/two"));
        if (c.firstMoved) {
            EXPECT_EQ(ReadFileBytes(w.back + "/Data/one"), content);
            EXPECT_FALSE(PathExists(first));
            EXPECT_EQ(FilesIn(w.back + "/Data"), std::vector<std::string>{"one"});
        } else {
            // The source keeps its content and back/Data does not exist, so the abandoned copy
            // took its folders with it.
            EXPECT_EQ(ReadFileBytes(first), content);
            // No partial or temporary file is left, nor the folders made for the copy.
            EXPECT_FALSE(PathExists(w.back + "/Data"));
        }
    }
}

}  // namespace
}  // namespace morvell
