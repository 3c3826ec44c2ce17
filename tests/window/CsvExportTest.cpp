// SPDX-License-Identifier: GPL-3.0-or-later
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>

#include "FakeControls.h"
#include "OutcomeText.h"
#include "TempTree.h"
#include "results/AtomicFile.h"
#include "window/CsvExport.h"

namespace morvell {
namespace {

using test::FakeControls;
using test::FakeInteraction;
using test::FilesIn;
using test::ReadFileBytes;
using test::TempTree;

// Every export opens with this note and a blank line; all lines end in CRLF.
const std::string kNote = "注：比对值带有*号，该值仅作为内部比对参考，并非该文件实际值。\r\n\r\n";
// Each caption is quoted and begins with a space.
const std::string kHeader =
    "\" 序号\",\" 原始文件名称\",\" 比对值\",\" 发现\",\" 比对文件名称\"\r\n";
// Fixed digest texts; the tests only copy them into cells and compare.
const std::string kMd5A = "0CC175B9C0F1B6A831C399E269772661";
const std::string kMd5B = "92EB5FFEE6AE2FEC3AD71C777531578F";
// The same moment DateTimeText renders in its long, 24-hour form in the FormsAndClocks cases.
const std::string kSavedAt = "2021年09月05日 14时03分07秒";

// One whole-file case: the arguments to CsvBytes, the table rows and the exact bytes expected.
struct CsvCase {
    const char* what;
    std::string algorithm, original, comparison;
    std::vector<TableRow> rows;
    std::string expected;
};

// The listing column is not copied: rows numbered 2, 5 and 9 come out as 1, 2 and 3. A row whose
// match columns are empty has only three fields, and the file ends with the save time, with no
// line end after it.
TEST(CsvBytes, WholeFileByteForByte) {
    const std::vector<CsvCase> cases = {
        {"a row without a match, then one with two; listing numbers with gaps, a composite digest",
         "SHA256",
         "/data/orig",
         "/data/back",
         {{"2", "sub/a.txt", kMd5A, "", ""},
          {"5", "b.bin", kMd5B + "*", "2", "x/b.bin|y/b.bin"},
          {"9", "c.txt", kMd5A, "", ""}},
         kNote +
             "比对方式：SHA256\r\n原始文件夹路径：/data/orig\r\n比对文件夹路径：/data/"
             "back\r\n\r\n" +
             kHeader + "\"1\",\"sub/a.txt\",\"" + kMd5A + "\"\r\n" + "\"2\",\"b.bin\",\"" + kMd5B +
             "*\",\"2\",\"x/b.bin|y/b.bin\"\r\n" + "\"3\",\"c.txt\",\"" + kMd5A + "\"\r\n" +
             "\r\n\r\n保存时间：" + kSavedAt},
        {"no comparison folder and no algorithm selected",
         "",
         "/data/orig",
         "",
         {{"1", "a.txt", kMd5A, "", ""}},
         kNote + "比对方式：\r\n原始文件夹路径：/data/orig\r\n比对文件夹路径：\r\n\r\n" + kHeader +
             "\"1\",\"a.txt\",\"" + kMd5A + "\"\r\n\r\n\r\n保存时间：" + kSavedAt},
        {"quotes and commas in names stay inside their fields",
         "MD5",
         "/o",
         "/c",
         {{"1", "say \"hi\", bye.txt", kMd5A, "1", "q\"uote.txt"}},
         kNote + "比对方式：MD5\r\n原始文件夹路径：/o\r\n比对文件夹路径：/c\r\n\r\n" + kHeader +
             "\"1\",\"say \"\"hi\"\", bye.txt\",\"" + kMd5A + "\",\"1\",\"q\"\"uote.txt\"\r\n" +
             "\r\n\r\n保存时间：" + kSavedAt},
    };
    // `what` names the failing case in the output.
    for (const CsvCase& c : cases) {
        EXPECT_EQ(CsvBytes(c.algorithm, c.original, c.comparison, c.rows, kSavedAt), c.expected)
            << c.what;
    }
}

// A cell beginning as a formula would is written with a leading `'` in every column of the table,
// so that a spreadsheet shows the name instead of running it; any other cell keeps its bytes.
TEST(CsvBytes, FormulaLikeCellsAreMarkedAsText) {
    // One row and the single line it must become, without its CRLF.
    struct Case {
        TableRow row;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"1", "=1+1.txt", kMd5A, "2", "=2+2.txt|b.txt"},
         "\"1\",\"'=1+1.txt\",\"" + kMd5A + "\",\"2\",\"'=2+2.txt|b.txt\""},
        {{"1", "+x", "-" + kMd5A, "@1", "\tname.txt"},
         "\"1\",\"'+x\",\"'-" + kMd5A + "\",\"'@1\",\"'\tname.txt\""},
        {{"1", "-rf.txt", kMd5A, "", ""}, "\"1\",\"'-rf.txt\",\"" + kMd5A + "\""},
        {{"1", "@foo", kMd5A, "", ""}, "\"1\",\"'@foo\",\"" + kMd5A + "\""},
        {{"1", "\rcr.txt", kMd5A, "", ""}, "\"1\",\"'\rcr.txt\",\"" + kMd5A + "\""},
        // The mark stands before the text; the name's quotes are doubled as in any cell.
        {{"1", "=HYPERLINK(\"http://x\";\"y\")", kMd5A, "", ""},
         "\"1\",\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\",\"" + kMd5A + "\""},
        // Such a character after the first, a mark already there, a space, a line feed or a
        // full-width sign first: written as they are.
        {{"1", "a=b+c-d@e.txt", kMd5A, "1", "b.txt|=c.txt"},
         "\"1\",\"a=b+c-d@e.txt\",\"" + kMd5A + "\",\"1\",\"b.txt|=c.txt\""},
        {{"1", "'=1+1.txt", kMd5A + "*", "1", " =x"},
         "\"1\",\"'=1+1.txt\",\"" + kMd5A + "*\",\"1\",\" =x\""},
        {{"1", "\n=1", kMd5A, "1", "＝1+1.txt"},
         "\"1\",\"\n=1\",\"" + kMd5A + "\",\"1\",\"＝1+1.txt\""},
    };
    const std::string head =
        kNote + "比对方式：MD5\r\n原始文件夹路径：/o\r\n比对文件夹路径：/c\r\n\r\n" + kHeader;
    const std::string tail = "\r\n\r\n保存时间：" + kSavedAt;
    for (const Case& c : cases) {
        // Each row is exported alone under fixed folder lines, so only the line between head and
        // tail changes; ASSERT ends the test before substr could cut a file laid out otherwise.
        const std::string bytes = CsvBytes("MD5", "/o", "/c", {c.row}, kSavedAt);
        ASSERT_TRUE(bytes.starts_with(head) && bytes.ends_with(tail)) << bytes;
        EXPECT_EQ(bytes.substr(head.size(), bytes.size() - head.size() - tail.size()),
                  c.line + "\r\n");
    }

    // A folder line begins with its caption, whatever the folder is named.
    const std::string bytes = CsvBytes("MD5", "=1+1", "@a,\"b\"", {}, kSavedAt);
    // The original folder line stays bare even though its value starts with '='; the comparison
    // folder line, holding a comma and quotes, is quoted whole with its quotes doubled.
    EXPECT_EQ(
        bytes,
        kNote +
            "比对方式：MD5\r\n原始文件夹路径：=1+1\r\n\"比对文件夹路径：@a,\"\"b\"\"\"\r\n\r\n" +
            kHeader + "\r\n\r\n保存时间：" + kSavedAt);
}

TEST(DateTimeText, FormsAndClocks) {
    // tm_mon counts from zero and tm_year from 1900, so this is 5 September 2021, 03:07 past the
    // hour set by each case.
    std::tm t{};
    t.tm_year = 2021 - 1900;
    t.tm_mon = 8;
    t.tm_mday = 5;
    t.tm_min = 3;
    t.tm_sec = 7;
    struct Case {
        int hour;
        DateTimeForm form;
        bool twelveHour;
        std::string expected;
    };
    // In the twelve-hour cases 14 becomes 02, and both 0 and 12 become 12; neither form adds a
    // morning or afternoon marker.
    const std::vector<Case> cases = {
        {14, DateTimeForm::kLong, false, "2021年09月05日 14时03分07秒"},
        {14, DateTimeForm::kCompact, false, "20210905140307"},
        {14, DateTimeForm::kLong, true, "2021年09月05日 02时03分07秒"},
        {14, DateTimeForm::kCompact, true, "20210905020307"},
        {0, DateTimeForm::kCompact, false, "20210905000307"},
        {0, DateTimeForm::kCompact, true, "20210905120307"},
        {12, DateTimeForm::kCompact, true, "20210905120307"},
    };
    for (const Case& c : cases) {
        t.tm_hour = c.hour;
        EXPECT_EQ(DateTimeText(c.form, t, c.twelveHour), c.expected)
            << c.hour << " twelveHour=" << c.twelveHour;
    }
}

TEST(DateTimeText, ClockConventionOfTheLocaleFormat) {
    // %r, %I, %l and the %OI and %-I variants count as twelve-hour.
    for (const char* format : {"%r", "%I:%M:%S %p", "%l:%M %P", "%OI時%M分", "%-I.%M"})
        EXPECT_TRUE(TimeFormatIsTwelveHour(format)) << format;
    for (const char* format : {"%H:%M:%S", "%T", "%k:%M", "%H%%I", ""})
        EXPECT_FALSE(TimeFormatIsTwelveHour(format)) << format;

    // The locale name is copied because the text setlocale returns may be overwritten by the next
    // call, and it is put back after the check.
    std::string saved = std::setlocale(LC_TIME, nullptr);
    std::setlocale(LC_TIME, "C");
    // The C locale's time format uses the 24-hour clock.
    EXPECT_FALSE(LocaleUsesTwelveHourClock());
    std::setlocale(LC_TIME, saved.c_str());
}

// Two rows listed as 3 and 4, the second with one match, under both folder paths.
struct ExportFixture : ::testing::Test {
    ScanState state;
    FakeControls controls;
    FakeInteraction interaction;
    TempTree tree;

    void SetUp() override {
        controls.SetText(control::kOriginalPathBox, "/data/orig");
        controls.SetText(control::kComparisonPathBox, "/data/back");
        int row = controls.AppendRow("3");
        controls.SetCell(row, kNameColumn, "a.txt");
        controls.SetCell(row, kDigestColumn, kMd5A);
        row = controls.AppendRow("4");
        controls.SetCell(row, kNameColumn, "b.txt");
        controls.SetCell(row, kDigestColumn, kMd5B);
        controls.SetCell(row, kMatchCountColumn, "1");
        controls.SetCell(row, kMatchNamesColumn, "b.txt");
        interaction.algorithmIndex = 4;  // SHA256
        // Without a finished job the click is ignored, as DoesNothingWithoutRowsOrWhileAJobRuns
        // shows.
        state.SetJobDone(true);
        // The setup's own texts stay in the boxes but drop out of the history the tests read.
        controls.ClearHistory();
    }
};

TEST_F(ExportFixture, WritesTheTableAndSaysWhere) {
    const ExportResult result = OnExportClick(state, controls, interaction, tree.Root());

    std::vector<std::string> files = FilesIn(tree.Root());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(result.kind, ExportResult::Kind::kSaved);
    EXPECT_EQ(result.path, tree.Path(files[0]));
    const std::string suffix = "_输出数据.csv";
    const std::string& name = files[0];
    // The name is 14 digits of the compact time, such as 20210905140307, then the suffix.
    ASSERT_EQ(name.size(), 14 + suffix.size()) << name;
    ASSERT_EQ(name.substr(14), suffix);
    // The time of saving in the file is the one of its name.
    std::tm t{};
    // The time is read back from the name and rendered in the long 24-hour form; the rows are
    // renumbered 1 and 2 though they were listed as 3 and 4.
    ASSERT_TRUE(::strptime(name.substr(0, 14).c_str(), "%Y%m%d%H%M%S", &t)) << name;
    const std::string expected =
        kNote +
        "比对方式：SHA256\r\n原始文件夹路径：/data/orig\r\n比对文件夹路径：/data/back\r\n\r\n" +
        kHeader + "\"1\",\"a.txt\",\"" + kMd5A + "\"\r\n\"2\",\"b.txt\",\"" + kMd5B +
        "\",\"1\",\"b.txt\"\r\n\r\n\r\n保存时间：" +
        DateTimeText(DateTimeForm::kLong, t, /*twelveHour=*/false);
    EXPECT_EQ(ReadFileBytes(tree.Path(name)), expected);

    // The file's full path follows the texts: it need not lie next to the program.
    EXPECT_EQ(controls.History(control::kStatusLine),
              (std::vector<std::string>{" 正在向程序目录保存当前表格数据",
                                        " 保存完毕，可使用Excel打开。（" + result.path + "）"}));
    // One message box, with the success style and title the fake records.
    ASSERT_EQ(interaction.messages.size(), 1u);
    EXPECT_EQ(interaction.messages[0].text,
              "比对结果表单输出完毕，可使用Excel打开。（" + result.path + "）");
    EXPECT_EQ(interaction.messages[0].style, 64);
    EXPECT_EQ(interaction.messages[0].title, "提示信息");
}

// 比对方式 is enabled again after a run: a choice made since names no digest of the table. The file
// names the algorithm the rows were digested with, whatever is selected at the click.
TEST_F(ExportFixture, NamesTheAlgorithmTheRowsWereDigestedWith) {
    // The state's algorithm wins over index 4 selected in the fake.
    state.OriginalAlgorithm = "MD5";  // the rows' digests; SHA256 is selected
    const ExportResult result = OnExportClick(state, controls, interaction, tree.Root());
    ASSERT_EQ(result.kind, ExportResult::Kind::kSaved);
    const std::string bytes = ReadFileBytes(result.path);
    const std::string head = kNote + "比对方式：MD5\r\n原始文件夹路径：";
    EXPECT_EQ(bytes.substr(0, head.size()), head) << bytes;
}

TEST_F(ExportFixture, DoesNothingWithoutRowsOrWhileAJobRuns) {
    // A running job ignores the click; so does an empty table once the job is done, and neither
    // writes a status text or shows a message.
    state.SetJobDone(false);
    EXPECT_EQ(OnExportClick(state, controls, interaction, tree.Root()).kind,
              ExportResult::Kind::kIgnored);
    state.SetJobDone(true);
    controls.ClearTable();
    EXPECT_EQ(OnExportClick(state, controls, interaction, tree.Root()).kind,
              ExportResult::Kind::kIgnored);

    EXPECT_TRUE(FilesIn(tree.Root()).empty());
    EXPECT_TRUE(controls.History(control::kStatusLine).empty());
    EXPECT_TRUE(interaction.messages.empty());
}

TEST_F(ExportFixture, AnUnwritableDirectoryIsReportedAndLeavesNothing) {
    const std::string file = tree.File("plain-file", "x");
    const std::string gone = tree.Dir("gone");
    // The folder is made and then removed, so the path is one that existed but is gone.
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    struct Case {
        std::string directory, reason;
    };
    const std::vector<Case> cases = {
        {file, ErrorText(ENOTDIR)},  // a path under a regular file
        {gone, ErrorText(ENOENT)},   // the directory was removed
    };
    for (const Case& c : cases) {
        controls.ClearHistory();
        interaction.messages.clear();
        const ExportResult result = OnExportClick(state, controls, interaction, c.directory);

        EXPECT_EQ(result.kind, ExportResult::Kind::kFailed);
        EXPECT_EQ(result.reason, c.reason);
        // Even on failure the result names the file it meant to write inside that directory.
        EXPECT_TRUE(result.path.starts_with(c.directory + "/")) << result.path;
        std::vector<std::string> status = controls.History(control::kStatusLine);
        ASSERT_EQ(status.size(), 2u) << c.directory;
        EXPECT_EQ(status[0], " 正在向程序目录保存当前表格数据");
        // The status line and the message both carry the reason and the intended path.
        EXPECT_EQ(status[1], " 保存失败：" + c.reason + "（" + result.path + "）");
        ASSERT_EQ(interaction.messages.size(), 1u);
        EXPECT_EQ(interaction.messages[0].text,
                  "比对结果表单保存失败：" + c.reason + "（" + result.path + "）");
        // A different style from the success message's 64.
        EXPECT_EQ(interaction.messages[0].style, 48);
        EXPECT_EQ(interaction.messages[0].title, "提示信息");
    }
    // Neither attempt left anything in the tree beside the plain file.
    EXPECT_EQ(FilesIn(tree.Root()), std::vector<std::string>{"plain-file"});
}

TEST_F(ExportFixture, ADirectoryWithoutWriteAccessIsReported) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
    const std::string locked = tree.Dir("locked");
    // Read and search but no write; TempTree's destructor gives the access back before removing
    // it.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const ExportResult result = OnExportClick(state, controls, interaction, locked);
    EXPECT_EQ(result.kind, ExportResult::Kind::kFailed);
    EXPECT_EQ(result.reason, ErrorText(EACCES));
    EXPECT_TRUE(controls.Text(control::kStatusLine).starts_with(" 保存失败：" + ErrorText(EACCES)));
    ASSERT_EQ(interaction.messages.size(), 1u);
    EXPECT_EQ(interaction.messages[0].style, 48);
    // No partial or temporary file is left in the locked folder.
    EXPECT_TRUE(FilesIn(locked).empty());
}

// A write that fails half-way (here: the file size limit, as a full disk would) must neither leave
// the temporary file nor touch an existing file of the same name.
TEST(WriteFileAtomically, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    TempTree tree;
    const std::string path = tree.File("out.csv", "old content");

    // The limit and the signal's handler are put back however the test ends.
    struct SmallFileLimit {
        rlimit saved{};
        // The handler member is initialised before the constructor body lowers the limit, so
        // SIGXFSZ is ignored first and an oversized write fails with EFBIG instead of ending the
        // process.
        void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        SmallFileLimit() {
            ::getrlimit(RLIMIT_FSIZE, &saved);
            rlimit small = saved;
            // Only the soft limit drops, to 4096 bytes, well under the 100000-byte write.
            small.rlim_cur = 4096;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        ~SmallFileLimit() {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, handler);
        }
    };
    std::string error;
    {
        // The scope ends before the checks, so the second write runs with the limit restored.
        const SmallFileLimit limit;
        error = test::ReasonOf(WriteFileAtomically(path, std::string(100000, 'x')));
    }

    EXPECT_EQ(error, ErrorText(EFBIG));
    EXPECT_EQ(ReadFileBytes(path), "old content");
    // No temporary name is left beside out.csv.
    EXPECT_EQ(FilesIn(tree.Root()), std::vector<std::string>{"out.csv"});

    // With room to write, the complete new content replaces the old.
    EXPECT_EQ(test::ReasonOf(WriteFileAtomically(path, "new")), "");
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_EQ(FilesIn(tree.Root()), std::vector<std::string>{"out.csv"});
}

}  // namespace
}  // namespace morvell
