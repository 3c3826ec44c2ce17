// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FakeControls.h"
#include "digest/Digest.h"
#include "window/WindowJobs.h"

namespace morvell {
namespace {

using test::FakeControls;
using Strings = std::vector<std::string>;
using Pair = std::pair<std::string, std::string>;

// One table case for MatchingJob: the labels become digests through Hex, and the remaining fields
// are the expected outcome.
struct MatchCase {
    const char* what;
    Strings original;              // OriginalDigests
    // Rows can be fewer than the original digests: in the case with empty entries after the kept
    // files, three digests meet a single row.
    int rows;                      // table rows, and entries of OriginalPaths ("/orig/r<n>")
    std::vector<Pair> comparison;  // (name under "/cmp/", digest), in list order
    // The match count and the shown names joined by "|". A shown name is the path after "/cmp/"
    // with its file name lower-cased, as in "Sub/p.txt".
    std::vector<Pair> cells;       // per row: columns 3 and 4
    // Each matching row records only its first equal comparison entry in list order: in the first
    // case, row 2 matches p1 and p3 but records p1.
    std::vector<Pair> pairs;       // (original path, comparison name) recorded
    // Comparison entries that no row took, still in their list order; their digests and stamps
    // must stay beside them.
    Strings remaining;             // comparison names left, in order
};

// A digest for a case's label: the run keeps digests as bytes of one width. A label ending in
// "*" gives a composite digest; an empty one none.
std::string Hex(std::string label) {
    // An empty label stays empty, so the entry has no digest and matches nothing.
    if (label.empty()) return label;
    const bool composite = label.back() == '*';
    if (composite) label.pop_back();
    // The mark rides after the bytes, so "X" and "X*" share their bytes yet must not match, as the
    // fourth case checks.
    return DigestBytes(label, kMd5) + (composite ? "*" : "");
}

std::string OriginalPath(int row) {
    return "/orig/r" + std::to_string(row);
}

TEST(MatchingJob, Cases) {
    const std::vector<MatchCase> cases = {
        {"a row takes every equal entry; the others go on to later rows",
         {"A", "B", "C"},
         3,
         {{"p1", "B"}, {"p2", "X"}, {"p3", "B"}},
         {{"", ""}, {"2", "p1|p3"}, {"", ""}},
         {{OriginalPath(2), "p1"}},
         {"p2"}},
        {"the earlier row wins",
         {"D", "D"},
         2,
         {{"q", "D"}},
         {{"1", "q"}, {"", ""}},
         {{OriginalPath(1), "q"}},
         {}},
        {"interleaved digests keep comparison-list order",
         {"A", "B", "A", "C"},
         4,
         {{"a1", "A"}, {"b1", "B"}, {"c", "E"}, {"a2", "A"}, {"b2", "B"}},
         {{"2", "a1|a2"}, {"2", "b1|b2"}, {"", ""}, {"", ""}},
         {{OriginalPath(1), "a1"}, {OriginalPath(2), "b1"}},
         {"c"}},
        {"digests compare byte for byte, the chunk mark too",
         {"ab", "X*", "X"},
         3,
         {{"k", "AB"}, {"m", "X"}, {"n", "X*"}},
         {{"", ""}, {"1", "n"}, {"1", "m"}},
         {{OriginalPath(2), "n"}, {OriginalPath(3), "m"}},
         {"k"}},
        {"entries without a digest after the kept files match nothing",
         {"A", "", ""},
         1,
         {{"u", "A"}, {"v", "B"}},
         {{"1", "u"}},
         {{OriginalPath(1), "u"}},
         {"v"}},
        {"shown names lower-case the file name only",
         {"A"},
         1,
         {{"Sub/P.TXT", "A"}, {"Q", "A"}},
         {{"2", "Sub/p.txt|q"}},
         {{OriginalPath(1), "Sub/P.TXT"}},
         {}},
        {"no match at all", {"A"}, 1, {{"z", "Z"}}, {{"", ""}}, {}, {"z"}},
    };

    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScanState state;
        FakeControls controls;
        state.JobStartMs = ClockMs();
        // These fields are filled with leftovers so that the job must reset them. The expected
        // empty counts are zero, and the matched lists hold only this run's pairs, not "old" or a
        // count of 9.
        state.OriginalEmptyCount = 3;
        state.ComparisonEmptyCount = 4;
        state.MatchedCount = 9;
        state.MatchedOriginalPaths = {"old"};
        state.MatchedComparisonPaths = {"old"};
        state.MatchedComparisonStamps = {{}};
        for (const std::string& label : c.original) state.OriginalDigests.push_back(Hex(label));
        // This count is the denominator of the progress texts, so each case expects one text per
        // original digest.
        state.OriginalFileCount = static_cast<int>(c.original.size());
        for (int r = 1; r <= c.rows; ++r) {
            state.OriginalPaths.push_back(OriginalPath(r));
            controls.AppendRow(std::to_string(r));
        }
        // Five is the length of "/cmp/", which is stripped from the shown names.
        state.ComparisonPrefixLength = 5;  // "/cmp/"
        for (std::size_t i = 0; i < c.comparison.size(); ++i) {
            state.ComparisonPaths.push_back("/cmp/" + c.comparison[i].first);
            state.ComparisonDigests.push_back(Hex(c.comparison[i].second));
            // Each entry gets a stamp of its own index, so the checks can tell that a stamp moved
            // with its path into the matched or remaining lists.
            state.ComparisonStamps.push_back({static_cast<std::int64_t>(i), 7});
        }
        // These are read before the job runs, because the job removes matched entries from the
        // comparison columns.
        const std::vector<FileStamp> stamps = state.ComparisonStamps.Stamps();
        const Strings compPaths = state.ComparisonPaths.Strings();
        auto stampOf = [&](const std::string& name) {
            for (std::size_t i = 0; i < compPaths.size(); ++i)
                if (compPaths[i] == "/cmp/" + name) return stamps[i];
            return FileStamp{};
        };

        // With this setting at zero, the status history expects every progress text, one per
        // original digest.
        MatchingJob(state, controls, {0});

        for (int r = 0; r < c.rows; ++r) {
            EXPECT_EQ(controls.Cell(r, kMatchCountColumn), c.cells[r].first) << "row " << r;
            EXPECT_EQ(controls.Cell(r, kMatchNamesColumn), c.cells[r].second) << "row " << r;
        }
        Strings matchedOriginal, matchedComparison, remainingPaths, remainingDigests;
        std::vector<FileStamp> matchedStamps, remainingStamps;
        // The history starts at " 0" and gains one text per recorded pair; three pairs give " 0",
        // " 1", " 2".
        Strings counts = {" 0"};
        for (const auto& [orig, name] : c.pairs) {
            matchedOriginal.push_back(orig);
            matchedComparison.push_back("/cmp/" + name);
            matchedStamps.push_back(stampOf(name));
            counts.push_back(" " + std::to_string(counts.size()));
        }
        for (const auto& name : c.remaining) {
            remainingPaths.push_back("/cmp/" + name);
            remainingStamps.push_back(stampOf(name));
            // The digest is found by name, so remainingDigests keeps the order of remainingPaths.
            for (const auto& [n, d] : c.comparison)
                if (n == name) remainingDigests.push_back(Hex(d));
        }
        EXPECT_EQ(state.MatchedCount, static_cast<int>(c.pairs.size()));
        EXPECT_EQ(state.MatchedOriginalPaths, matchedOriginal);
        EXPECT_EQ(state.MatchedComparisonPaths, matchedComparison);
        EXPECT_EQ(state.MatchedComparisonStamps, matchedStamps);
        EXPECT_EQ(state.ComparisonPaths, remainingPaths);
        EXPECT_EQ(state.ComparisonDigests, remainingDigests);
        EXPECT_EQ(state.ComparisonStamps, remainingStamps);
        EXPECT_EQ(state.OriginalEmptyCount, 0);
        EXPECT_EQ(state.ComparisonEmptyCount, 0);
        EXPECT_EQ(controls.History(control::kMatchedCount), counts);

        // The progress texts also cover originals beyond the table's rows. The closing text shows
        // whole elapsed seconds, which is 0 for a run this short.
        Strings status;
        for (std::size_t r = 1; r <= c.original.size(); ++r)
            status.push_back(" 正在比对文件，比对进度" + std::to_string(r) + "/" +
                             std::to_string(c.original.size()));
        status.push_back(" 比对操作执行完毕(0s)");
        EXPECT_EQ(controls.History(control::kStatusLine), status);
        EXPECT_TRUE(state.IsJobDone());
        // The matching job is expected to leave every control's enabled state untouched.
        EXPECT_TRUE(controls.EnablingHistory().empty());
    }
}

TEST(MatchingJob, CoalescedProgressStillEndsExact) {
    const int n = 1000;
    ScanState state;
    FakeControls controls;
    state.ComparisonPrefixLength = 1;
    Strings comparisonDigests, comparisonPaths;
    for (int i = 0; i < n; ++i) {
        std::string digest = Hex(std::to_string(i));
        state.OriginalDigests.push_back(digest);
        state.OriginalPaths.push_back("/o" + std::to_string(i));
        controls.AppendRow(std::to_string(i + 1));
        // Comparison list in reverse order, two entries per digest.
        comparisonDigests.insert(comparisonDigests.begin(), {digest, digest});
        comparisonPaths.insert(comparisonPaths.begin(),
                               {"/C" + std::to_string(i), "/c" + std::to_string(i)});
    }
    state.ComparisonDigests = comparisonDigests;
    state.ComparisonPaths = comparisonPaths;
    // Five more than the digests, so each progress text reads "/1005" although only 1000 rows
    // exist.
    state.OriginalFileCount = n + 5;

    // Set after the fixture is built, which takes a while in the sanitizer builds.
    state.JobStartMs = ClockMs() - 1500;
    // With this interval only the first and last progress updates are written, and the final state
    // must still be exact.
    MatchingJob(state, controls, {1000000});

    EXPECT_EQ(controls.History(control::kStatusLine),
              (Strings{" 正在比对文件，比对进度1/1005", " 正在比对文件，比对进度1000/1005",
                       " 比对操作执行完毕(1s)"}));
    EXPECT_EQ(controls.History(control::kMatchedCount), (Strings{" 0", " 1", " 1000"}));
    // The table scrolls to the first row and to the last row, n - 1.
    EXPECT_EQ(controls.Scrolls(), (std::vector<int>{0, n - 1}));
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(controls.Cell(i, kMatchCountColumn), "2");
        ASSERT_EQ(controls.Cell(i, kMatchNamesColumn),
                  "c" + std::to_string(i) + "|c" + std::to_string(i));
        ASSERT_EQ(state.MatchedComparisonPaths[i], "/C" + std::to_string(i));
    }
    EXPECT_EQ(state.MatchedCount, n);
    EXPECT_TRUE(state.ComparisonDigests.empty());
    EXPECT_TRUE(state.ComparisonPaths.empty());
}

}  // namespace
}  // namespace morvell
