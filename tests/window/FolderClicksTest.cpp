// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ClickRig.h"
#include "FakeControls.h"
#include "TempTree.h"
#include "digest/Digest.h"
#include "window/FolderClicks.h"
#include "window/MissingCopies.h"

namespace morvell {
namespace {

using test::FakeControls;
using test::FakeInteraction;
using test::ManualLoop;
using test::TempTree;
using Strings = std::vector<std::string>;

class FolderClicksTest : public ::testing::Test, public test::ClickRig {
  protected:
    FolderClicksTest() {
        tree.Make({{"orig/a.txt", "x"}, {"orig/b.txt", "yy"}, {"cmp/Copy.TXT", "x"}});
        clicks.onRunEnded = [this] { ++runsEnded; };
    }

    // Runs the posted continuations until the run has ended.
    void Finish() { ASSERT_TRUE(ClickRig::Finish()); }

    // Runs exactly one posted continuation.
    void RunOne() {
        ASSERT_TRUE(loop.RunOne(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    }

    TempTree tree;
    int runsEnded = 0;
};

TEST_F(FolderClicksTest, BothFoldersThenMatchingWithInputsDisabledThroughout) {
    interaction.algorithmIndex = 4;  // SHA256
    interaction.folderAnswers = {tree.Path("orig")};
    clicks.OnOriginalButton();
    EXPECT_TRUE(clicks.Running());
    Finish();
    EXPECT_EQ(interaction.prompts, Strings{"原始文件夹路径"});
    EXPECT_EQ(controls.Text(control::kOriginalPathBox), tree.Path("orig"));
    EXPECT_EQ(state.AlgorithmName, "SHA256");
    ASSERT_EQ(controls.RowCount(), 2);
    EXPECT_EQ(controls.Cell(0, kDigestColumn).size(), 64u);
    EXPECT_EQ(controls.Text(control::kStatusLine), " 原始比对值生成完毕(0s)");
    EXPECT_EQ(controls.EnablingHistory(), (std::vector<bool>{false, true}));
    EXPECT_EQ(runsEnded, 1);

    controls.ClearHistory();
    interaction.folderAnswers = {tree.Path("cmp")};
    clicks.OnComparisonButton();
    EXPECT_EQ(controls.ResetMatchColumnsCalls(), 1);
    // A click while the run goes on starts nothing, not even the picker.
    clicks.OnOriginalButton();
    clicks.OnComparisonButton();
    EXPECT_EQ(interaction.prompts.size(), 2u);

    // The comparison job's continuation starts the matching at once, inputs still disabled.
    RunOne();
    EXPECT_TRUE(clicks.Running());
    EXPECT_TRUE(runner.Busy());
    EXPECT_FALSE(controls.InputsEnabled());
    RunOne();
    EXPECT_FALSE(clicks.Running());
    EXPECT_EQ(runsEnded, 2);
    EXPECT_EQ(controls.EnablingHistory(), (std::vector<bool>{false, true}));

    EXPECT_EQ(controls.Row(0)[kMatchCountColumn], "1");
    EXPECT_EQ(controls.Row(0)[kMatchNamesColumn], "copy.txt");
    EXPECT_EQ(controls.Text(control::kMatchedCount), " 1");
    EXPECT_EQ(controls.Text(control::kStatusLine), " 比对操作执行完毕(0s)");
    EXPECT_EQ(state.MatchedComparisonPaths, Strings{tree.Path("cmp/Copy.TXT")});
    EXPECT_TRUE(state.ComparisonDigests.empty());
    EXPECT_TRUE(state.IsJobDone());

    // Every comparison file was taken: a new original run has nothing to match against.
    controls.ClearHistory();
    interaction.folderAnswers = {tree.Path("orig")};
    clicks.OnOriginalButton();
    RunOne();
    EXPECT_FALSE(clicks.Running());
    EXPECT_TRUE(controls.History(control::kMatchedCount).empty());
}

// Digests of two algorithms never meet. A click with another algorithm than the other folder's
// digests were made with digests that folder again first (the original folder's job before the
// comparison folder's, each with its own texts), matches, and the status line says which folder
// was digested again.
TEST_F(FolderClicksTest, AnotherAlgorithmDigestsTheOtherFolderAgainBeforeMatching) {
    struct Case {
        const char* what;
        bool originalFirst;
        std::string note;
    };
    const std::vector<Case> cases = {
        {"original in MD5, then comparison in SHA256", true, "，已重算原始文件夹"},
        {"comparison in MD5, then original in SHA256", false, "，已重算比对文件夹"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ClickRig rig;
        auto click = [&](bool original, const std::string& folder) {
            rig.interaction.folderAnswers = {tree.Path(folder)};
            original ? rig.clicks.OnOriginalButton() : rig.clicks.OnComparisonButton();
            ASSERT_TRUE(rig.Finish());
        };
        rig.interaction.algorithmIndex = 0;  // MD5
        click(c.originalFirst, c.originalFirst ? "orig" : "cmp");
        EXPECT_EQ(rig.state.MatchedCount, 0);
        rig.controls.ClearHistory();
        rig.interaction.algorithmIndex = 4;  // SHA256
        click(!c.originalFirst, c.originalFirst ? "cmp" : "orig");

        ASSERT_EQ(rig.controls.RowCount(), 2);
        EXPECT_EQ(rig.controls.Row(0),
                  Strings({"1", "a.txt", DigestBytes("x", kSha256), "1", "copy.txt"}));
        EXPECT_EQ(rig.controls.Row(1), Strings({"2", "b.txt", DigestBytes("yy", kSha256), "", ""}));
        EXPECT_EQ(rig.state.OriginalDigests,
                  Strings({DigestBytes("x", kSha256), DigestBytes("yy", kSha256)}));
        EXPECT_EQ(rig.state.MatchedComparisonPaths, Strings{tree.Path("cmp/Copy.TXT")});
        EXPECT_EQ(rig.state.OriginalAlgorithm, "SHA256");
        EXPECT_EQ(rig.state.ComparisonAlgorithm, "SHA256");
        EXPECT_EQ(rig.controls.Text(control::kMatchedCount), " 1");
        // Both folders' jobs ran with their own texts, the original folder's first, inputs
        // disabled from the click to the end of the matching.
        const Strings status = rig.controls.History(control::kStatusLine);
        ASSERT_GE(status.size(), 2u);
        EXPECT_EQ(status[0], " 正在生成原始文件夹文件比对值");
        EXPECT_NE(std::find(status.begin(), status.end(), " 正在生成比对文件夹文件比对值"),
                  status.end());
        EXPECT_EQ(status.back(), " 比对操作执行完毕(" +
                                     std::to_string(ElapsedSeconds(rig.state.JobStartMs)) + "s)" +
                                     c.note);
        EXPECT_EQ(rig.controls.EnablingHistory(), (std::vector<bool>{false, true}));
    }
}

TEST_F(FolderClicksTest, NothingSelectedDigestsWithMd5UnderAnEmptyName) {
    interaction.algorithmIndex = -1;
    interaction.folderAnswers = {tree.Path("orig")};
    clicks.OnOriginalButton();
    Finish();
    EXPECT_EQ(state.AlgorithmName, "");
    EXPECT_EQ(controls.Cell(0, kDigestColumn), "9DD4E461268C8034F5C8564E155C67A6");
}

TEST_F(FolderClicksTest, SameFolderIsRefused) {
    controls.SetText(control::kComparisonPathBox, tree.Path("orig"));
    controls.AppendRow("1");
    interaction.folderAnswers = {tree.Path("orig")};
    clicks.OnOriginalButton();
    EXPECT_FALSE(clicks.Running());
    ASSERT_EQ(interaction.messages.size(), 1u);
    EXPECT_EQ(interaction.messages[0].text, "相同文件夹无需比对");
    EXPECT_EQ(interaction.messages[0].style, 48);
    EXPECT_EQ(interaction.messages[0].title, "提示信息");
    EXPECT_EQ(controls.Text(control::kOriginalPathBox), tree.Path("orig"));
    EXPECT_EQ(controls.RowCount(), 1);
    EXPECT_TRUE(controls.EnablingHistory().empty());

    // The same folder spelled in another letter case is another text, and is accepted.
    controls.SetText(control::kOriginalPathBox, tree.Path("orig"));
    interaction.folderAnswers = {tree.Path("ORIG")};
    clicks.OnComparisonButton();
    EXPECT_TRUE(clicks.Running());
    Finish();
    EXPECT_EQ(interaction.messages.size(), 1u);
}

TEST_F(FolderClicksTest, CancelEmptiesTheBoxAndDoesNothingElse) {
    controls.SetText(control::kComparisonPathBox, "/earlier");
    controls.AppendRow("1");
    clicks.OnComparisonButton();  // no answer queued: the picker is cancelled
    EXPECT_EQ(interaction.prompts, Strings{"比对文件夹路径"});
    EXPECT_EQ(controls.Text(control::kComparisonPathBox), "");
    EXPECT_FALSE(clicks.Running());
    EXPECT_EQ(controls.ResetMatchColumnsCalls(), 0);
    EXPECT_EQ(controls.RowCount(), 1);
    EXPECT_TRUE(controls.EnablingHistory().empty());
    EXPECT_EQ(state.JobStartMs, 0);
    EXPECT_EQ(runsEnded, 0);
}

// A dropped folder takes the click's own path: no picker, the same checks, jobs and texts, and the
// same guard while a run goes on. The side's choice is reported for its picker either way.
TEST_F(FolderClicksTest, DroppedFolderRunsAsAPickedOne) {
    clicks.OnOriginalDropped(tree.Path("orig"));
    EXPECT_TRUE(clicks.Running());
    // A drop or click while the run goes on starts nothing and is not a choice.
    clicks.OnComparisonDropped(tree.Path("cmp"));
    clicks.OnOriginalButton();
    Finish();
    EXPECT_TRUE(interaction.prompts.empty());
    EXPECT_EQ(controls.Text(control::kOriginalPathBox), tree.Path("orig"));
    EXPECT_EQ(controls.Text(control::kComparisonPathBox), "");
    EXPECT_EQ(controls.RowCount(), 2);
    EXPECT_EQ(controls.Text(control::kStatusLine), " 原始比对值生成完毕(0s)");
    EXPECT_FALSE(clicks.RowsMatched());

    // An empty drop is nothing at all: the box keeps its folder (a cancelled pick empties it).
    clicks.OnComparisonDropped("");
    EXPECT_FALSE(clicks.Running());
    clicks.OnOriginalDropped("");
    EXPECT_EQ(controls.Text(control::kOriginalPathBox), tree.Path("orig"));

    // The other side's folder dropped: the click's message, no run; the box shows it.
    clicks.OnComparisonDropped(tree.Path("orig"));
    EXPECT_FALSE(clicks.Running());
    ASSERT_EQ(interaction.messages.size(), 1u);
    EXPECT_EQ(interaction.messages[0].text, "相同文件夹无需比对");
    EXPECT_EQ(interaction.messages[0].title, "提示信息");
    EXPECT_EQ(controls.Text(control::kComparisonPathBox), tree.Path("orig"));

    clicks.OnComparisonDropped(tree.Path("cmp"));
    Finish();
    EXPECT_EQ(controls.Row(0)[kMatchNamesColumn], "copy.txt");
    EXPECT_EQ(controls.Text(control::kStatusLine), " 比对操作执行完毕(0s)");
    EXPECT_TRUE(clicks.RowsMatched());
    EXPECT_EQ(interaction.chosen, (std::vector<std::pair<FolderSide, std::string>>{
                                      {FolderSide::kOriginal, tree.Path("orig")},
                                      {FolderSide::kComparison, tree.Path("orig")},
                                      {FolderSide::kComparison, tree.Path("cmp")}}));
}

TEST_F(FolderClicksTest, EachPickerIsAskedForItsSide) {
    interaction.folderAnswers = {tree.Path("orig")};
    clicks.OnOriginalButton();
    Finish();
    clicks.OnComparisonButton();  // cancelled: not a choice
    EXPECT_EQ(interaction.pickedSides,
              (std::vector<FolderSide>{FolderSide::kOriginal, FolderSide::kComparison}));
    EXPECT_EQ(interaction.chosen, (std::vector<std::pair<FolderSide, std::string>>{
                                      {FolderSide::kOriginal, tree.Path("orig")}}));
}

// The rows without a copy by their real names (not the table's lower-cased ones), in table order,
// once a matching has gone through the rows; files that got no row are not among them.
TEST_F(FolderClicksTest, NamesWithoutCopyAfterAMatching) {
    TempTree files;
    files.Make({{"orig/Zeta.TXT", "z"},
                {"orig/Sub/Inner.Bin", "i"},
                {"orig/alpha.txt", "a"},
                {"orig/empty", ""},
                {"orig/Matched.DOC", "m"},
                {"cmp/m-copy", "m"},
                {"cmp/extra", "e"}});
    interaction.folderAnswers = {files.Path("orig"), files.Path("cmp")};
    clicks.OnOriginalButton();
    Finish();
    EXPECT_FALSE(clicks.RowsMatched());
    clicks.OnComparisonButton();
    Finish();
    ASSERT_TRUE(clicks.RowsMatched());
    ASSERT_EQ(controls.RowCount(), 4);
    std::vector<std::string> shown;
    for (int row = 0; row < controls.RowCount(); ++row)
        if (controls.Cell(row, kMatchCountColumn).empty())
            shown.push_back(controls.Cell(row, kNameColumn));
    const std::vector<std::string_view> names = NamesWithoutCopy(state);
    ASSERT_EQ(names.size(), shown.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()),
              Strings({"alpha.txt", "Zeta.TXT", "Sub/Inner.Bin"}));
    EXPECT_EQ(shown, Strings({"alpha.txt", "zeta.txt", "Sub/inner.bin"}));

    // A new original folder with nothing left to match against: its rows are not matched.
    interaction.folderAnswers = {files.Path("orig/Sub")};
    clicks.OnOriginalButton();
    EXPECT_FALSE(clicks.RowsMatched());
    Finish();
    EXPECT_TRUE(clicks.RowsMatched());  // "extra" is still there to match against
    EXPECT_EQ(NamesWithoutCopy(state), std::vector<std::string_view>{"Inner.Bin"});
}

}  // namespace
}  // namespace morvell
