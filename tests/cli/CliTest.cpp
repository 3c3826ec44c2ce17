// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "digest/Digest.h"

namespace morvell {
namespace {

using nlohmann::json;
using test::CompareTree;
using test::ProgramEnv;
using test::RunCli;
using test::TempTree;

// Expected MD5 digests in upper-case hex, as the JSON rows and the table show them: kMd5X for
// a.txt, kMd5Unique for d.txt, kMd5Chinese for 文件A.txt and kMd5Zzz for Sub/C.TXT.
const std::string kMd5X = "9DD4E461268C8034F5C8564E155C67A6";
const std::string kMd5Unique = "673EB027E9C056F57140322807351DD5";
const std::string kMd5Chinese = "A7BAC2239FCDCB3A067903D8077C4A07";
const std::string kMd5Zzz = "F3ABB86BD34CF4D52698F14C0DA1DC60";

// Splits on '\n' with getline, so a trailing newline adds no empty last element and a last line
// without one is still kept; for example "a\n\nb\n" gives {"a", "", "b"}. A '\r' stays in its
// line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Terminal columns of a UTF-8 text whose non-ASCII characters are all Chinese (two columns).
int Columns(const std::string& text) {
    // Counts only lead bytes: an ASCII byte is one column, a UTF-8 lead byte (0xC0 and up) is two,
    // and continuation bytes (0x80 to 0xBF) add nothing. For example "文件A" is seven bytes and 2 +
    // 2 + 1 = 5 columns.
    int columns = 0;
    for (unsigned char c : text) {
        if (c < 0x80)
            columns += 1;
        else if (c >= 0xC0)
            columns += 2;
    }
    return columns;
}

// The fixture's default output on standard output, parsed as JSON and compared member by member;
// status 1 because one original file has no copy.
TEST(CliFormats, JsonHoldsSettingsRowsAndTotals) {
    CompareTree fixture;
    auto run = RunCli({fixture.original, fixture.comparison, "--format", "json"});
    EXPECT_EQ(run.status, 1);  // d.txt has no copy
    EXPECT_EQ(run.err, "");    // not a terminal: no progress

    // json::parse throws on text that is not JSON, which fails the test; plain json keeps keys in
    // sorted order, so the exact-text check uses ordered_json instead.
    json doc = json::parse(run.out);
    // The rows are written one by one; the text is still what dumping the whole document gives.
    EXPECT_EQ(nlohmann::ordered_json::parse(run.out).dump(2) + "\n", run.out);
    // Compared as a whole object, so a missing or extra setting fails, while key order does not
    // matter to json equality.
    EXPECT_EQ(doc["settings"], (json{{"algorithm", "MD5"},
                                     {"original", fixture.original},
                                     {"comparison", fixture.comparison},
                                     {"subfolders", true},
                                     {"show", "all"}}));
    // "matches" is built from the size of "matched", so the test also checks that the program's
    // count agrees with its list. Position is the row's index, while number is the file's number,
    // which skips 3 to 4 for d.txt.
    auto row = [](int position, int number, std::string name, std::string digest,
                  std::vector<std::string> matched) {
        return json{{"position", position}, {"number", number},          {"name", name},
                    {"digest", digest},     {"matches", matched.size()}, {"matched", matched}};
    };
    // Numbers jump from 1 to 3 because five original files are found but only four digested; the
    // one empty file keeps its number and has no row.
    EXPECT_EQ(doc["rows"], (json{row(1, 1, "a.txt", kMd5X, {"copy1", "other/x|2"}),
                                 row(2, 3, "d.txt", kMd5Unique, {}),
                                 row(3, 4, "文件A.txt", kMd5Chinese, {"副本.txt"}),
                                 row(4, 5, "Sub/C.TXT", kMd5Zzz, {"Backup.TXT"})}));
    // Worked counts: five comparison files, and the rows match four names in all (two, none, one,
    // one), so one comparison file is unmatched. missingRows equals unmatchedRows for the single
    // row of d.txt.
    EXPECT_EQ(doc["totals"], (json{{"original",
                                    {{"found", 5},
                                     {"digested", 4},
                                     {"empty", 1},
                                     {"unreadable", 0},
                                     {"unreadableFolders", 0},
                                     {"leftOutFiles", 0},
                                     {"leftOutFolders", 0}}},
                                   {"comparison",
                                    {{"found", 5},
                                     {"digested", 5},
                                     {"empty", 0},
                                     {"unreadable", 0},
                                     {"unreadableFolders", 0},
                                     {"leftOutFiles", 0},
                                     {"leftOutFolders", 0}}},
                                   {"matchedRows", 3},
                                   {"unmatchedRows", 1},
                                   {"pairs", 3},
                                   {"sameFileMatches", 0},
                                   {"sameFileOnlyRows", 0},
                                   {"sharedContentRows", 0},
                                   {"missingRows", 1},
                                   {"unmatchedComparisonFiles", 1}}));
}

// The "--format=json" form with '=' and a lower-case algorithm name are accepted; the settings
// report the name in upper case.
TEST(CliFormats, OptionsReachTheJobs) {
    CompareTree fixture;
    auto run = RunCli(
        {fixture.original, fixture.comparison, "--format=json", "-a", "sha256", "--no-subfolders"});
    ASSERT_EQ(run.status, 1) << run.err;
    json doc = json::parse(run.out);
    EXPECT_EQ(doc["settings"]["algorithm"], "SHA256");
    EXPECT_EQ(doc["settings"]["subfolders"], false);
    ASSERT_EQ(doc["rows"].size(), 3u);  // Sub/c.txt is left out
    // A SHA-256 digest is 64 hex characters, twice the length of the MD5 ones above.
    EXPECT_EQ(doc["rows"][0]["digest"],
              "2D711642B726B04401627CA9FBAC32F5C8530FB1903CC4DB02258717921A4881");
    EXPECT_EQ(doc["rows"][0]["matched"], (json{"copy1"}));  // other/x|2 is in a subfolder
}

// The default format, a text table: every digest starts in the same terminal column, whatever the
// width of the names before it.
TEST(CliFormats, TableIsAlignedText) {
    CompareTree fixture;
    auto run = RunCli({fixture.original, fixture.comparison});
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> lines = Lines(run.out);
    // At least ten lines, because the checks below index up to lines[9].
    ASSERT_GE(lines.size(), 10u) << run.out;

    // Header and four rows, then the totals after an empty line.
    const std::vector<std::string> digests{"Digest", kMd5X, kMd5Unique, kMd5Chinese, kMd5Zzz};
    // Taken from the header's "Digest" label, then required of each of the four rows.
    int digestColumn = -1;
    for (std::size_t i = 0; i < digests.size(); ++i) {
        std::size_t at = lines[i].find(digests[i]);
        ASSERT_NE(at, std::string::npos) << lines[i];
        // Counted in columns, not bytes: the row of 文件A.txt has more bytes before its digest than
        // the ASCII rows but the same number of columns.
        const int column = Columns(lines[i].substr(0, at));
        if (i == 0) digestColumn = column;
        EXPECT_EQ(column, digestColumn) << lines[i];
        // No padding after the last column.
        EXPECT_NE(lines[i].back(), ' ');
    }
    // rfind with a start of 0 only matches at the beginning, so this is a starts-with test.
    EXPECT_EQ(lines[0].rfind("No.  Original file", 0), 0u) << lines[0];
    EXPECT_NE(lines[1].find("copy1|other/x|2"), std::string::npos);
    EXPECT_NE(lines[3].find("文件A.txt"), std::string::npos);
    EXPECT_NE(lines[4].find("Sub/C.TXT"), std::string::npos);
    EXPECT_NE(lines[4].find("Backup.TXT"), std::string::npos);
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "Algorithm:   MD5, subfolders included");
    EXPECT_EQ(lines[7], "Original:    " + fixture.original +
                            ": 5 files found, 4 digested, 1 empty, 0 unreadable");
    // lines[8] is left unchecked.
    EXPECT_EQ(lines[9], "Matches:     3 of 4 rows matched, 1 unmatched, 3 pairs");
}

// Names a terminal would obey or cannot show: control bytes become "?", bytes that are not UTF-8
// become U+FFFD, and the columns after them stay aligned.
TEST(CliFormats, TableShowsUnprintableNamesSafely) {
    // Two names a terminal cannot show as they are: one with an escape sequence (ESC [2J) and one
    // with a byte that is not UTF-8.
    TempTree tree;
    tree.File("original/a\x1b[2Jb.txt", "one");
    // Split into two literals because a hex escape takes every hex digit that follows, and "\xffd"
    // would be read as one escape.
    tree.File(
        "original/c\xff"
        "d.txt",
        "two");
    tree.File("original/plain.txt", "three");
    // Only "one" has a copy, so the status is 1; the other two rows still appear.
    tree.File("comparison/copy.txt", "one");
    auto run = RunCli({tree.Path("original"), tree.Path("comparison")});
    EXPECT_EQ(run.status, 1);
    // Neither raw byte may reach the output.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out.find('\xff'), std::string::npos);

    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 4u) << run.out;
    // A byte offset, which equals the column here because the header is ASCII.
    const std::size_t digestColumn = lines[0].find("Digest");
    // ESC becomes '?', and 0xFF becomes U+FFFD, whose UTF-8 bytes are EF BF BD. This literal is
    // split for the same hex-escape reason as above.
    const std::vector<std::pair<std::string, std::string>> rows{{"a?[2Jb.txt", "one"},
                                                                {"c\xEF\xBF\xBD"
                                                                 "d.txt",
                                                                 "two"},
                                                                {"plain.txt", "three"}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& line = lines[i + 1];
        EXPECT_NE(line.find(rows[i].first), std::string::npos) << line;
        // The expected digest is computed from each file's content rather than taken from a
        // constant.
        const std::size_t at = line.find(DigestBytes(rows[i].second, kMd5));
        ASSERT_NE(at, std::string::npos) << line;
        // U+FFFD is three bytes wide and one column.
        const std::size_t extraBytes =
            rows[i].first.find("\xEF\xBF\xBD") != std::string::npos ? 2 : 0;
        // Example: "c\xEF\xBF\xBDd.txt" is nine bytes and seven columns, so its digest sits two
        // bytes further right than the header's label.
        EXPECT_EQ(at - extraBytes, digestColumn) << line;
    }
}

// CSV output: fields in quotes, lines ending in CRLF, and the last thing after an empty line is a
// save-time label with a timestamp.
TEST(CliFormats, CsvEndsWithTheTimeOfSaving) {
    CompareTree fixture;
    auto run = RunCli({fixture.original, fixture.comparison, "--format", "csv"});
    EXPECT_EQ(run.status, 1);
    // rfind finds the last occurrence, so a matching name in an earlier row cannot be taken for
    // the mark.
    const std::string mark = "\r\n\r\n保存时间：";
    const std::size_t at = run.out.rfind(mark);
    ASSERT_NE(at, std::string::npos);
    // regex_match must cover the whole rest of the output, so nothing may follow the timestamp.
    // std::regex compares bytes, so the Chinese unit characters match as their UTF-8 byte
    // sequences.
    EXPECT_TRUE(std::regex_match(run.out.substr(at + mark.size()),
                                 std::regex("\\d{4}年\\d{2}月\\d{2}日 \\d{2}时\\d{2}分\\d{2}秒")))
        << run.out.substr(at);
    // The first field is the row's position (2), not the file's number (3) that the JSON gives
    // d.txt.
    EXPECT_NE(run.out.find("\r\n\"2\",\""
                           "d.txt\",\"" +
                           kMd5Unique + "\"\r\n"),
              std::string::npos);
}

// An empty original file gets no row and does not make the status 1; comp/extra, which matches
// nothing, does not either.
TEST(CliExitStatus, ZeroWhenEveryOriginalFileMatchesAndOutputGoesToTheFile) {
    TempTree tree;
    tree.Make({{"orig/a", "1"},
               {"orig/empty", ""},
               {"orig/s/b", "2"},
               {"comp/b", "2"},
               {"comp/t/a", "1"},
               {"comp/extra", "3"}});
    const std::string out = tree.Path("result.json");
    auto run = RunCli({tree.Path("orig"), tree.Path("comp"), "--format", "json", "-o", out});
    EXPECT_EQ(run.status, 0) << run.err;
    // With -o, nothing goes to standard output, and a run without problems writes nothing to
    // standard error.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    json doc = json::parse(test::ReadFileBytes(out));
    EXPECT_EQ(doc["totals"]["unmatchedRows"], 0);
    EXPECT_EQ(doc["totals"]["pairs"], 2);
    // Rows follow the original files that have digests: a first, then s/b; orig/empty has no row.
    EXPECT_EQ(doc["rows"][0]["matched"], (json{"t/a"}));
    EXPECT_EQ(doc["rows"][1]["name"], "s/b");
}

// Files the listing or the digest could not read have no row; they found no match either.
TEST(CliExitStatus, UnreadableOriginalFilesAreNotMatches) {
    // These checks need a run as a user without read permission, so they are skipped where that
    // cannot be arranged.
    if (const std::string why = test::WhyCliCannotRunWithoutRoot(); !why.empty())
        GTEST_SKIP() << why;
    struct Case {
        std::string locked;
        std::string member;
        std::string message;
    };
    // One case makes a file unreadable and the other a subfolder; each is counted under its own
    // totals member and named in its own message.
    for (const Case& test : std::vector<Case>{
             {"orig/locked", "unreadable", "1 file(s) of the original folder could not be read"},
             {"orig/Closed", "unreadableFolders",
              "1 subfolder(s) of the original folder could not be read"}}) {
        TempTree tree;
        tree.Make({{"orig/a", "1"},
                   {"orig/locked", "2"},
                   {"orig/Closed/c", "3"},
                   {"comp/a", "1"},
                   {"comp/b", "2"},
                   {"comp/c", "3"}});
        ::chmod(tree.Root().c_str(), 0755);
        ::chmod(tree.Path(test.locked).c_str(), 0);
        ProgramEnv env;
        env.withoutRoot = true;
        // The same user runs test -r first; if that user can read the file anyway, the case proves
        // nothing and is skipped.
        if (test::RunProgram("/usr/bin/test", {"-r", tree.Path(test.locked)}, env).status == 0)
            GTEST_SKIP() << "this user reads files without read permission";

        auto run = RunCli({tree.Path("orig"), tree.Path("comp"), "--format", "json"}, env);
        // Status 1 although every row found a match, because an unreadable file is not counted as
        // matched.
        EXPECT_EQ(run.status, 1) << test.locked;
        json doc = json::parse(run.out);
        EXPECT_EQ(doc["totals"]["unmatchedRows"], 0);
        EXPECT_EQ(doc["totals"]["original"][test.member], 1);
        // Exactly one line on standard error, carrying the program's prefix.
        EXPECT_EQ(run.err, "morvell-cli: " + test.message + "\n");
    }
}

// Each bad invocation must end with status 2, no standard output and exactly one error line that
// contains the given cause.
TEST(CliErrors, EachGivesStatusTwoAndOneLineNamingTheCause) {
    CompareTree fixture;
    const std::string o = fixture.original;
    const std::string c = fixture.comparison;
    const std::string aFile = fixture.tree.Path("orig/a.txt");
    struct Case {
        std::vector<std::string> args;
        std::string cause;
        // Empty means the variable is not set for that case.
        std::string tierLimit = {};
        unsigned long fileSizeLimit = 0;
    };
    const std::vector<Case> cases{
        {{o, c, "--bogus"}, "--bogus"},
        {{o}, "COMPARISON"},
        {{o, c, "-a", "MD7"}, "MD7"},
        {{o, c, "--format", "xml"}, "xml"},
        {{o, c, "--dry-run"}, "--rebuild"},
        {{o, fixture.tree.Path("missing")}, "No such file or directory"},
        {{aFile, c}, "(a file, read as a digest list): line 1"},
        {{o, o + "/"}, "same folder"},
        {{o, c, "-o", aFile + "/out.json"}, "Not a directory"},
        {{o, c, "-o", fixture.tree.Path("no/such/dir/out.json")}, "No such file or directory"},
        {{o, c, "-o", c}, "Is a directory"},
        {{o, c}, "MORVELL_TIER_LIMIT", "12k"},
        // Past a file-size limit the write fails and is reported; the program is not ended.
        {{o, c, "--format", "json", "-o", fixture.tree.Path("big.json")},
         "File too large",
         {},
         256},
    };
    for (const Case& test : cases) {
        ProgramEnv env;
        if (!test.tierLimit.empty()) env.set = {{"MORVELL_TIER_LIMIT", test.tierLimit}};
        env.fileSizeLimit = test.fileSizeLimit;
        auto run = RunCli(test.args, env);
        // The last argument identifies the case in failure messages.
        const std::string what = test.args.back();
        EXPECT_EQ(run.status, 2) << what;
        EXPECT_EQ(run.out, "") << what;
        ASSERT_FALSE(run.err.empty()) << what;
        EXPECT_EQ(run.err.rfind("morvell-cli: ", 0), 0u) << run.err;
        // The first newline is the last byte, so the message is a single line ending in '\n'.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_NE(run.err.find(test.cause), std::string::npos) << run.err;
    }
    // After all cases, the failed -o paths have left nothing behind: no folders made for
    // "no/such/dir", and no partial big.json after the write failed.
    EXPECT_FALSE(test::PathExists(fixture.tree.Path("no")));
    EXPECT_FALSE(test::PathExists(fixture.tree.Path("big.json")));
}

TEST(CliHelp, HelpAndVersionSucceed) {
    auto help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: morvell-cli"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--dry-run"), std::string::npos);
    auto version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    // Adjacent string literals join at compile time, so the version line must be exactly the name,
    // a space and the version.
    EXPECT_EQ(version.out, "morvell-cli " MORVELL_VERSION "\n");
}

// Orig: Dir/A.txt, b.txt and c.txt; the comparison folder holds copies of all three under other
// names, and already has Orig/c.txt (other content), where c.txt's copy would go.
struct RebuildTree {
    TempTree tree;
    std::string original;
    std::string comparison;
    // comp/Orig/c.txt already holds other content at the place where z.dat would go, so exactly
    // one of the three pairs cannot move.
    RebuildTree() {
        tree.Make({{"Orig/Dir/A.txt", "aaa"},
                   {"Orig/b.txt", "bbb"},
                   {"Orig/c.txt", "ccc"},
                   {"comp/x.bin", "aaa"},
                   {"comp/y/q.dat", "bbb"},
                   {"comp/z.dat", "ccc"},
                   {"comp/Orig/c.txt", "other"}});
        original = tree.Path("Orig");
        comparison = tree.Path("comp");
    }
};

TEST(CliRebuild, DryRunPrintsTheMovesAndChangesNothing) {
    RebuildTree fixture;
    const auto before = test::Snapshot(fixture.tree.Root());
    auto run = RunCli({fixture.original, fixture.comparison, "--rebuild", "--dry-run"});
    // Status 1 because one pair would not be moved, even though this run moves nothing.
    EXPECT_EQ(run.status, 1) << run.err;  // one pair would not be moved
    EXPECT_EQ(test::Snapshot(fixture.tree.Root()), before);

    const std::string c = fixture.comparison;
    // substr throws out_of_range if "Dry run" is absent, which fails the test.
    const std::string report = run.out.substr(run.out.find("Dry run"));
    // Moves are listed as b.txt, c.txt, Dir/A.txt, which is not plain byte order (where 'D' would
    // come before 'b'). The skip names the comparison file and the reason.
    EXPECT_EQ(report, "Dry run, nothing changed. Rebuilding into " + c +
                          "/Orig would do this:\n"
                          "  would move  " +
                          c + "/y/q.dat -> " + c +
                          "/Orig/b.txt\n"
                          "  would skip  " +
                          c +
                          "/z.dat: target already exists\n"
                          "  would move  " +
                          c + "/x.bin -> " + c +
                          "/Orig/Dir/A.txt\n"
                          "Would move 2 files, 1 not moved.\n");
}

// A comparison folder inside the original one: its files are the original folder's own, so the
// dry run says it would not move them, and why.
TEST(CliRebuild, DryRunSaysWhyAPairIsSkipped) {
    TempTree tree;
    tree.Make({{"o/a", "1"}, {"o/c/b", "1"}});
    const auto before = test::Snapshot(tree.Root());
    // The comparison folder o/c lies inside the original folder o, so its file b already belongs
    // to the original tree.
    auto run = RunCli({tree.Path("o"), tree.Path("o/c"), "--rebuild", "--dry-run"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(test::Snapshot(tree.Root()), before);
    EXPECT_NE(run.out.find("  would skip  " + tree.Path("o/c/b") + ": "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(": comparison file lies inside the original folder\n"),
              std::string::npos)
        << run.out;
}

TEST(CliRebuild, MovesMatchedFilesIntoTheOriginalTree) {
    RebuildTree fixture;
    const std::string c = fixture.comparison;
    // The same tree as the dry run, now moved for real, with the report in JSON.
    auto run = RunCli({fixture.original, c, "--rebuild", "--format", "json"});
    EXPECT_EQ(run.status, 1) << run.err;  // one pair was not moved
    json rebuild = json::parse(run.out)["rebuild"];
    EXPECT_EQ(rebuild["dryRun"], false);
    EXPECT_EQ(rebuild["targetRoot"], c + "/Orig");
    EXPECT_EQ(rebuild["moved"], 2);
    EXPECT_EQ(rebuild["notMoved"], 1);
    // One entry per pair, in the dry run's order; the second is the skipped z.dat.
    ASSERT_EQ(rebuild["moves"].size(), 3u);
    EXPECT_EQ(rebuild["moves"][1], (json{{"source", c + "/z.dat"},
                                         {"target", c + "/Orig/c.txt"},
                                         {"status", "target-exists"}}));

    using Files = std::vector<std::pair<std::string, std::string>>;
    // Snapshot lists folders as "<dir>" and files with their bytes. y stays behind as an empty
    // folder once q.dat has moved out of it, and z.dat and the other Orig/c.txt are untouched.
    EXPECT_EQ(test::Snapshot(c), (Files{{"Orig", "<dir>"},
                                        {"Orig/Dir", "<dir>"},
                                        {"Orig/Dir/A.txt", "aaa"},
                                        {"Orig/b.txt", "bbb"},
                                        {"Orig/c.txt", "other"},
                                        {"y", "<dir>"},
                                        {"z.dat", "ccc"}}));
    // Moves happen only inside the comparison folder; the original folder keeps its files.
    EXPECT_EQ(test::ReadFileBytes(fixture.tree.Path("Orig/b.txt")), "bbb");  // originals stay
}

TEST(CliLargeFiles, TierLimitSendsFilesToTheExternalTool) {
    TempTree tree;
    std::string bytes;
    // 100 bytes, well above the tier limit of 10 set below.
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>('a' + i % 26);
    // "helpers/" gives an empty folder, used later as a helper folder with no tool in it.
    tree.Make({{"orig/big", bytes}, {"comp/copy", bytes}, {"helpers/", ""}});
    const std::string md5 = DigestBytes(bytes, kMd5);

    ProgramEnv env;
    // With the limit below the file's size, the file goes to the external tool, and the digest
    // must still equal the MD5 computed here.
    env.set = {{"MORVELL_TIER_LIMIT", "10"}};
    auto run = RunCli({tree.Path("orig"), tree.Path("comp"), "--format", "json"}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["rows"][0]["digest"], md5);

    // Without the tool, the chunked digest: marked, and still matching its copy.
    env.set.push_back({"MORVELL_HELPER_DIR", tree.Path("helpers")});
    run = RunCli({tree.Path("orig"), tree.Path("comp"), "--format", "json"}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string composite = json::parse(run.out)["rows"][0]["digest"];
    // 33 = the 32 hex characters of an MD5 plus the '*' mark.
    EXPECT_EQ(composite.size(), 33u);
    EXPECT_EQ(composite.back(), '*');
}

TEST(CliProgress, ShownOnATerminalUnlessQuiet) {
    CompareTree fixture;
    ProgramEnv env;
    // Progress is shown only when standard error is a terminal, so the run gets one.
    env.stderrOnTerminal = true;
    auto run = RunCli({fixture.original, fixture.comparison, "--format", "json"}, env);
    EXPECT_EQ(run.status, 1);
    // "\r\033[K" returns the cursor to the start of the line and erases that line, so each
    // progress update overwrites the one before.
    EXPECT_NE(run.err.find("\r\033[K"), std::string::npos);
    // Each folder's files against its own total as its job goes, alone ("original folder: 3/5
    // files, ...") or beside the other side's ("original 3/5 and comparison 2/5 files, ..."); a
    // side not yet listed shows 0/0.
    EXPECT_TRUE(std::regex_search(
        run.err, std::regex(R"(original( folder:)? \d/[05]( files,| and comparison \d/[05]))")))
        << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(comparison( folder:)? \d/[05] files, )")))
        << run.err;
    // Those four bytes are '\r', ESC, '[' and 'K'.
    EXPECT_EQ(run.err.substr(run.err.size() - 4), "\r\033[K");  // the line is erased at the end
    // accept checks that the output is JSON without throwing, so progress text never reaches
    // standard output.
    EXPECT_TRUE(json::accept(run.out)) << run.out;

    // -q with the table format leaves standard error empty even on a terminal.
    run = RunCli({fixture.original, fixture.comparison, "-q"}, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
}

// A "copy" that is the original file itself (a symbolic link to it, a hard link, or the original
// a link to the comparison file) still matches as in the window, but every output says it is no
// copy, and an original file matched only by itself counts as missing for the exit status.
TEST(CliExitStatus, AMatchThatIsTheOriginalFileItselfIsNoCopy) {
    TempTree tree;
    tree.Make({{"orig/a", "alpha"},
               {"orig/b", "beta"},
               {"orig/c", "gamma"},
               {"comp/copy-c", "gamma"},
               {"comp/real-d", "delta"}});
    // A relative link inside comp that resolves to orig/a.
    ASSERT_EQ(::symlink("../orig/a", tree.Path("comp/link-a").c_str()), 0);
    // A hard link shares orig/b's inode, so both names are one file.
    ASSERT_EQ(::link(tree.Path("orig/b").c_str(), tree.Path("comp/hard-b").c_str()), 0);
    ASSERT_EQ(::symlink(tree.Path("orig/c").c_str(), tree.Path("comp/link-c").c_str()), 0);
    // The other way round: the original name is a link to a comparison file.
    ASSERT_EQ(::symlink("../comp/real-d", tree.Path("orig/d").c_str()), 0);

    auto run = RunCli({tree.Path("orig"), tree.Path("comp"), "--format", "json"});
    EXPECT_EQ(run.status, 1);
    // Four same-file matches (link-a, hard-b, link-c, real-d); three rows have no other match (a,
    // b and d), because c also has copy-c.
    const std::string said =
        "4 matches are the original file itself, not a copy; 3 rows have no other match";
    EXPECT_EQ(run.err, "morvell-cli: " + said + "\n");
    const json doc = json::parse(run.out);
    const json& rows = doc["rows"];
    ASSERT_EQ(rows.size(), 4u);
    // For each row, the first list is every match and the second is the subset that is the same
    // file.
    const std::vector<std::pair<json, json>> expected = {{{"link-a"}, {"link-a"}},
                                                         {{"hard-b"}, {"hard-b"}},
                                                         {{"copy-c", "link-c"}, {"link-c"}},
                                                         {{"real-d"}, {"real-d"}}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(rows[i].dump());
        EXPECT_EQ(rows[i]["matched"], expected[i].first);  // as the window shows them
        EXPECT_EQ(rows[i]["sameFile"], expected[i].second);
    }
    EXPECT_EQ(doc["totals"]["matchedRows"], 4);
    EXPECT_EQ(doc["totals"]["sameFileMatches"], 4);
    EXPECT_EQ(doc["totals"]["sameFileOnlyRows"], 3);

    const auto table = RunCli({tree.Path("orig"), tree.Path("comp")});
    EXPECT_EQ(table.status, 1);
    EXPECT_NE(table.out.find("\nSame file:   " + said + "\n"), std::string::npos) << table.out;

    // A real copy beside the link: the file has a backup, which is all the exit status asks.
    for (const char* gone : {"orig/a", "orig/b", "orig/d"}) ::unlink(tree.Path(gone).c_str());
    run = RunCli({tree.Path("orig"), tree.Path("comp"), "--format", "json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["totals"]["sameFileMatches"], 1);
    EXPECT_EQ(json::parse(run.out)["totals"]["sameFileOnlyRows"], 0);
}

// Writing a folder's list: each subfolder that could not be read, each file that could not be read
// and each file that has no digest of its own is named on standard error (a control character in
// a name shown as "?"); the list of the rest is still written and the exit status is 1.
TEST(CliWriteList, WhatTheListLacksIsNamedAndGivesStatusOne) {
    if (const std::string why = test::WhyCliCannotRunWithoutRoot(); !why.empty())
        GTEST_SKIP() << why;
    TempTree tree;
    // The non-root run must be able to enter the tree.
    ASSERT_EQ(::chmod(tree.Root().c_str(), 0755), 0);
    // The control characters in these names must reach standard error only as '?'.
    tree.Make({{"orig/a", "alpha"},
               {"orig/Closed\x1b[2J/inside", "never seen"},
               {"orig/locked\x07", "locked"},
               {"orig/large", std::string(2000, 'l')}});
    ASSERT_EQ(::chmod(tree.Path("orig/Closed\x1b[2J").c_str(), 0), 0);
    ASSERT_EQ(::chmod(tree.Path("orig/locked\x07").c_str(), 0), 0);
    ProgramEnv env;
    env.withoutRoot = true;
    if (test::RunProgram("/usr/bin/test", {"-r", tree.Path("orig/locked\x07")}, env).status == 0)
        GTEST_SKIP() << "this user reads files without read permission";
    // The external tool answers nothing for the large file, which gets only the chunked digest.
    const std::string helper = tree.Dir("helper");
    // The fake tool exits 1 with no output, so the large file has no digest of its own.
    ASSERT_TRUE(test::PathExists(tree.File("helper/certutil", "#!/bin/sh\nexit 1\n")));
    ASSERT_EQ(::chmod((helper + "/certutil").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
    // The tier limit of 1000 is below the 2000-byte file, which sends that file to the tool.
    env.set = {{"MORVELL_HELPER_DIR", helper}, {"MORVELL_TIER_LIMIT", "1000"}};
    // Open to all, so the non-root run can create the list file.
    ASSERT_EQ(::chmod(tree.Dir("out").c_str(), 0777), 0);

    const std::string list = tree.Path("out/orig.md5");
    // The coreutils list format: a lower-case digest, two spaces, then the name relative to the
    // folder.
    auto run = RunCli({"--write-list", "coreutils", "-o", list, tree.Path("orig")}, env);
    EXPECT_EQ(run.status, 1);
    // Only a is in the list; large, the locked file and everything in Closed are left out.
    EXPECT_EQ(test::ReadFileBytes(list), "2c1743a391305fbf367df8e4f069f9f9  a\n");
    const std::string orig = tree.Path("orig");
    // One line per missing item, then the two summary lines. Their counts: two files (large and
    // the locked one) and one subfolder.
    EXPECT_EQ(
        Lines(run.err),
        (std::vector<std::string>{
            "morvell-cli: subfolder '" + orig +
                "/Closed?[2J' could not be read (Permission denied); its files are not in "
                "the list",
            "morvell-cli: '" + orig + "/large' has no digest of its own and is not in the list",
            "morvell-cli: '" + orig +
                "/locked?' could not be read (Permission denied) and is not in the list",
            "morvell-cli: 2 file(s) could not be read or have no digest of their own, and are "
            "not in the list",
            "morvell-cli: 1 subfolder(s) could not be read, and their files are not in the "
            "list"}));
}

// Control characters in a message go to the terminal as "?", whatever brought them: an argument,
// the algorithm a JSON list names, a hashdeep list's column, the output's path.
TEST(CliErrors, ControlCharactersInMessagesAreShownAsQuestionMarks) {
    TempTree tree;
    tree.File("orig/a", "alpha");
    const std::string comparison = tree.Dir("comp");
    const std::string jsonList =
        tree.File("list.json", "{\"algorithm\":\"\\u001b[31mMD9\\u0007\",\"files\":[]}");
    // The hashdeep header's column name carries ESC.
    const std::string hashdeep = tree.File("list.hd",
                                           "%%%% HASHDEEP-1.0\n"
                                           "%%%% size,md5\x1b[2J,filename\n"
                                           "## Invoked from: /x\n"
                                           "## $ hashdeep\n"
                                           "##\n");
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {{jsonList, comparison}, "\"?[31mMD9?\""},
        {{hashdeep, comparison}, "\"md5?[2J\""},
        {{tree.Path("no\x1b]0;title\x07where"), comparison}, "no?]0;title?where"},
        {{tree.Path("orig"), comparison, "-o",
          tree.Path("no/\xc2\x9b"
                    "31m\r\n/x")},
         "no/?31m?"
         "?/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        auto run = RunCli(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
        // Every byte before the final newline must be 0x20 or above and not DEL. Bytes of 0x80 and
        // up pass, so UTF-8 is allowed, which is why the C1 byte pair is checked separately below.
        for (std::size_t i = 0; i + 1 < run.err.size(); ++i) {
            const auto byte = static_cast<unsigned char>(run.err[i]);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "byte " << i << " of " << run.err;
        }
        EXPECT_EQ(run.err.find("\xc2\x9b"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.back(), '\n');
    }
}

// A user may not replace, through the folder's permission, a file the user could not write: the
// file of root's in a folder open to all stays as it is and the error says why.
TEST(CliErrors, AnOutputFileTheUserMayNotWriteIsNotReplaced) {
    // A file owned by the running user (root) sits in a folder writable by all, with mode 0644, so
    // a non-root run may not write it.
    if (const std::string why = test::WhyCliCannotRunWithoutRoot(); !why.empty())
        GTEST_SKIP() << why;
    CompareTree fixture;
    ASSERT_EQ(::chmod(fixture.tree.Root().c_str(), 0755), 0);
    const std::string shared = fixture.tree.Dir("shared");
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string output = fixture.tree.File("shared/result.json", "root's");
    ASSERT_EQ(::chmod(output.c_str(), 0644), 0);
    ProgramEnv env;
    env.withoutRoot = true;
    auto run =
        RunCli({fixture.original, fixture.comparison, "--format", "json", "-o", output}, env);
    EXPECT_EQ(run.status, 2);
    // The run must fail rather than put a new file in its place by way of the folder's write
    // permission.
    EXPECT_EQ(run.err, "morvell-cli: cannot write '" + output + "': Permission denied\n");
    EXPECT_EQ(test::ReadFileBytes(output), "root's");
    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    // Still owned by the effective user running the test, so the file was not replaced by one of
    // the non-root run's own.
    EXPECT_EQ(st.st_uid, ::geteuid());
    // No temporary file is left beside it.
    EXPECT_EQ(test::FilesIn(shared), (std::vector<std::string>{"result.json"}));
}

}  // namespace
}  // namespace morvell
