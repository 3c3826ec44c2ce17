// SPDX-License-Identifier: GPL-3.0-or-later
// morvell-cli must show what the window shows: the window's click handlers from the scan library,
// run here with the in-memory controls, give the rows the CLI prints (its names the files' real
// ones, which the window shows with their own names lower-cased) and the bytes of the CSV it
// writes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "FakeControls.h"
#include "digest/Digest.h"
#include "scan/FolderListing.h"
#include "scan/JobRunner.h"
#include "window/CsvExport.h"
#include "window/FolderClicks.h"
#include "window/WindowTexts.h"

namespace morvell {
namespace {

using nlohmann::json;

// The window's two folder buttons, clicked one after the other, with the in-memory controls.
std::vector<TableRow> WindowRows(const std::string& original, const std::string& comparison,
                                 DigestAlgorithm algorithm, bool subfolders) {
    ScanState state;
    test::FakeControls controls;
    test::FakeInteraction interaction;
    interaction.folderAnswers = {original, comparison};
    interaction.algorithmIndex = static_cast<int>(algorithm) - 1;
    interaction.includeSubfolders = subfolders;
    test::ManualLoop loop;
    JobRunner runner(loop.Poster());
    FolderClicks clicks(state, controls, interaction, runner);

    clicks.OnOriginalButton();
    EXPECT_TRUE(loop.RunUntil([&] { return !clicks.Running(); }));
    clicks.OnComparisonButton();
    EXPECT_TRUE(loop.RunUntil([&] { return !clicks.Running(); }));

    std::vector<TableRow> rows(static_cast<std::size_t>(controls.RowCount()));
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < kColumnCount; ++c) rows[r][c] = controls.Cell(static_cast<int>(r), c);
    return rows;
}

// A real name relative to its folder as the window shows it.
std::string Shown(const json& name) {
    return DisplayName(name.get<std::string>(), 0);
}

std::string JoinedShown(const json& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : "|") + Shown(name);
    return text;
}

TEST(CliParity, RowsAndCsvEqualTheWindowsForTheSameFolders) {
    test::CompareTree fixture;
    struct Case {
        std::vector<std::string> options;
        DigestAlgorithm algorithm;
        bool subfolders;
    };
    for (const Case& test : std::vector<Case>{
             {{}, kMd5, true}, {{"--no-subfolders"}, kMd5, false}, {{"-a", "SHA1"}, kSha1, true}}) {
        SCOPED_TRACE(std::string(AlgorithmItemText(test.algorithm)) +
                     (test.subfolders ? ", subfolders" : ", no subfolders"));
        const std::vector<TableRow> window =
            WindowRows(fixture.original, fixture.comparison, test.algorithm, test.subfolders);
        ASSERT_FALSE(window.empty());
        std::vector<std::string> args{fixture.original, fixture.comparison};
        args.insert(args.end(), test.options.begin(), test.options.end());

        std::vector<std::string> jsonArgs = args;
        jsonArgs.insert(jsonArgs.end(), {"--format", "json"});
        auto run = test::RunCli(jsonArgs);
        ASSERT_EQ(run.status, 1) << run.err;
        const json rows = json::parse(run.out)["rows"];
        ASSERT_EQ(rows.size(), window.size());
        for (std::size_t r = 0; r < window.size(); ++r) {
            const TableRow& row = window[r];
            EXPECT_EQ(rows[r]["position"], r + 1);
            EXPECT_EQ(std::to_string(rows[r]["number"].get<int>()), row[kNumberColumn]);
            EXPECT_EQ(Shown(rows[r]["name"]), row[kNameColumn]);
            EXPECT_EQ(rows[r]["digest"], row[kDigestColumn]);
            const int matches = rows[r]["matches"];
            EXPECT_EQ(matches == 0 ? "" : std::to_string(matches), row[kMatchCountColumn]);
            EXPECT_EQ(rows[r]["matched"].size(), static_cast<std::size_t>(matches));
            EXPECT_EQ(JoinedShown(rows[r]["matched"]), row[kMatchNamesColumn]);
        }

        std::vector<std::string> csvArgs = args;
        csvArgs.insert(csvArgs.end(), {"--format", "csv"});
        run = test::RunCli(csvArgs);
        ASSERT_EQ(run.status, 1) << run.err;
        // Everything but the time of saving, which differs by the clock.
        const std::string expected = CsvBytes(AlgorithmItemText(test.algorithm), fixture.original,
                                              fixture.comparison, window, "");
        ASSERT_GE(run.out.size(), expected.size());
        EXPECT_EQ(run.out.substr(0, expected.size()), expected);
        EXPECT_TRUE(
            std::regex_match(run.out.substr(expected.size()),
                             std::regex("\\d{4}年\\d{2}月\\d{2}日 \\d{2}时\\d{2}分\\d{2}秒")));
    }
}

}  // namespace
}  // namespace morvell
