// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV export under hostile texts and failing writes: a standard CSV reader gets every cell
// back byte for byte, and a full disk, a file-size limit or a kill part-way never leaves a partial
// file under the result file's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>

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
using test::Unmount;

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// Every record as Python's csv module reads the file: one line each, fields hex-encoded.
std::string ReadWithPython(const std::string& path) {
    const std::string command = "python3 '" MORVELL_READ_CSV_SCRIPT "' '" + path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "cannot run python3";
    std::string out;
    char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;)
        out.append(block, got);
    const int status = ::pclose(pipe);
    return status == 0 ? out : "python3 failed: " + out;
}

std::string Line(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + Hex(fields[i]);
    return line + "\n";
}

// A table cell as a reader gets it back: its text, after a `'` when a spreadsheet would take the
// text as a formula.
std::string AsWritten(const std::string& cell) {
    const bool formulaLike =
        !cell.empty() && std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos;
    return formulaLike ? "'" + cell : cell;
}

// Cells and folder texts of every kind a file system can give, and random bytes: the file read
// back by a standard CSV reader holds each of them in its place, unchanged but for the mark of a
// formula-like cell.
TEST(ExportFaults, EveryCellComesBackThroughPythonsCsvReader) {
    std::string everyByte;
    for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
    const std::vector<std::string> hostile = {
        everyByte,    "\"",          "\"\"",     "a\"b",
        "\"quoted\"", "a,b",         ",",        "line\r\nbreak",
        "cr\ronly",   "lf\nonly",    "\r\n",     " lead and trail ",
        "中文名.txt", "bad\xff\xfe", "\xe4\xb8", "x|y|z",
        "=1+1.txt",   "+x",          "-rf.txt",  "@foo",
        "\tname.txt", "=\"a,b\"\r\n"};
    std::vector<TableRow> rows;
    for (std::size_t i = 0; i < hostile.size(); ++i)
        rows.push_back({std::to_string(i + 1), hostile[i], hostile[(i + 1) % hostile.size()],
                        std::to_string(i), hostile[(i + 5) % hostile.size()]});
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        TableRow row{std::to_string(rows.size() + 1)};
        for (int column = kNameColumn; column <= kMatchNamesColumn; ++column) {
            std::string cell(1 + random() % 40, ' ');
            for (char& c : cell) c = static_cast<char>(1 + random() % 255);
            row[column] = cell;
        }
        rows.push_back(row);
    }
    const std::string savedAt = "2021年09月05日 14时03分07秒";

    TempTree tree;
    for (const std::string& folder :
         {std::string("/data/orig"), everyByte, std::string("/a,\"b\r\nc"), std::string("=1+1")}) {
        SCOPED_TRACE(Hex(folder));
        const std::string path = tree.Path("out.csv");
        ASSERT_EQ(test::ReasonOf(WriteFileAtomically(
                      path, CsvBytes("SHA1", folder, folder + "/back", rows, savedAt))),
                  "");
        std::string expected =
            Line({"注：比对值带有*号，该值仅作为内部比对参考，并非该文件实际值。"}) + "\n" +
            Line({"比对方式：SHA1"}) + Line({"原始文件夹路径：" + folder}) +
            Line({"比对文件夹路径：" + folder + "/back"}) + "\n" +
            Line({" 序号", " 原始文件名称", " 比对值", " 发现", " 比对文件名称"});
        for (std::size_t r = 0; r < rows.size(); ++r)
            expected += Line({std::to_string(r + 1), AsWritten(rows[r][1]), AsWritten(rows[r][2]),
                              AsWritten(rows[r][3]), AsWritten(rows[r][4])});
        expected += "\n\n" + Line({"保存时间：" + savedAt});
        EXPECT_EQ(ReadWithPython(path), expected);
    }
}

// The records of a CSV file as Python's csv module reads them; nothing when it cannot.
std::vector<std::vector<std::string>> RecordsOf(const std::string& path) {
    std::vector<std::vector<std::string>> records;
    std::istringstream lines(ReadWithPython(path));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> record;
        std::istringstream fields(line);
        for (std::string hex; std::getline(fields, hex, ',');) {
            if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdef") != hex.npos)
                return {};
            std::string field;
            for (std::size_t i = 0; i < hex.size(); i += 2)
                field += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            record.push_back(field);
        }
        records.push_back(record);
    }
    return records;
}

// The export opened in LibreOffice Calc, by its default import and by UTF-8 imports that evaluate
// formulas or do not, then saved as its cells show: a formula-like name shows as written, mark
// and all, never as what a formula gives, and every other name shows as it is.
TEST(ExportFaults, CalcShowsFormulaLikeNamesAsText) {
    if (std::system("command -v soffice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "LibreOffice is not installed (no soffice on PATH): what Calc shows of the "
                        "export is not checked";
    const std::vector<std::string> names = {"plain.txt",
                                            "=1+1.txt",
                                            "=1+1",
                                            "+x",
                                            "+1",
                                            "-rf.txt",
                                            "-1+1",
                                            "@foo",
                                            "\tname.txt",
                                            "a=b.txt",
                                            "=HYPERLINK(\"http://127.0.0.1/\";\"click\")"};
    std::vector<TableRow> rows;
    for (const std::string& name : names)
        rows.push_back({std::to_string(rows.size() + 1), name, "DA39A3EE5E6B4B0D3255BFEF95601890",
                        "1", name + "|b.txt"});
    TempTree tree;
    const std::string csv = tree.Path("export.csv");
    ASSERT_EQ(test::ReasonOf(WriteFileAtomically(
                  csv, CsvBytes("MD5", "=1+1", "/c", rows, "2021年09月05日 14时03分07秒"))),
              "");

    struct Import {
        const char* what;
        std::string options;  // empty: the default import
    };
    const std::vector<Import> imports = {
        {"default import", ""},
        {"UTF-8, formulas evaluated", "CSV:44,34,76,1,,0,false,true,false,false,false,-1,true"},
        {"UTF-8, formulas not evaluated",
         "CSV:44,34,76,1,,0,false,true,false,false,false,-1,false"},
    };
    for (std::size_t i = 0; i < imports.size(); ++i) {
        SCOPED_TRACE(imports[i].what);
        const std::string outDir = tree.Dir("shown" + std::to_string(i));
        // Saved as the cells show (not their formulas), UTF-8, comma-separated; a profile of its
        // own, so that neither a user's settings nor a running instance play a part.
        std::string command = "timeout 300 soffice '-env:UserInstallation=file://" +
                              tree.Path("profile") +
                              "' --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,"
                              "1,,0,false,true,true,false' --outdir '" +
                              outDir + "' ";
        if (!imports[i].options.empty()) command += "'--infilter=" + imports[i].options + "' ";
        command += "'" + csv + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        const std::vector<std::vector<std::string>> shown = RecordsOf(outDir + "/export.csv");
        // The note, an empty line, the algorithm, the two folders, an empty line, the header.
        ASSERT_EQ(shown.size(), 7 + rows.size() + 3);
        // The default import guesses the character set, and may not take the file as UTF-8; its
        // Chinese captions are not compared there.
        if (!imports[i].options.empty()) {
            ASSERT_FALSE(shown[3].empty());
            EXPECT_EQ(shown[3][0], "原始文件夹路径：=1+1");
        }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::vector<std::string>& record = shown[7 + r];
            ASSERT_GE(record.size(), 5u) << r;
            EXPECT_EQ(record[1], AsWritten(names[r]));
            EXPECT_EQ(record[4], AsWritten(names[r] + "|b.txt"));
        }
    }
}

// A table of `rows` rows that the export reads through the controls.
void FillTable(FakeControls& controls, int rows) {
    for (int r = 0; r < rows; ++r) {
        controls.AppendRow(std::to_string(r + 1));
        controls.SetCell(r, kNameColumn, "folder/file number " + std::to_string(r) + ".txt");
        controls.SetCell(r, kDigestColumn, std::string(64, static_cast<char>('A' + r % 6)));
        controls.SetCell(r, kMatchCountColumn, "1");
        controls.SetCell(r, kMatchNamesColumn, "copies/file number " + std::to_string(r) + ".txt");
    }
}

bool IsResultFile(const std::string& name) {
    const std::string suffix = "_输出数据.csv";
    return name.size() > suffix.size() && name.ends_with(suffix);
}

// The disk fills up while the file is written: the user is told so, and the directory is left as
// it was, with neither a partial result file nor a temporary one.
TEST(ExportFaults, DiskFullIsReportedAndLeavesNothing) {
    TempTree tree;
    Unmount disk{tree.Dir("small-disk")};
    disk.mounted = ::mount("tmpfs", disk.path.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!disk.mounted) GTEST_SKIP() << "no file system can be mounted here";
    tree.File("small-disk/earlier.txt", "kept");
    ScanState state;
    state.SetJobDone(true);
    FakeControls controls;
    FakeInteraction interaction;
    controls.SetText(control::kOriginalPathBox, "/data/orig");
    controls.SetText(control::kComparisonPathBox, "/data/back");
    FillTable(controls, 2000);  // some 300 KB

    const ExportResult result = OnExportClick(state, controls, interaction, disk.path);

    EXPECT_EQ(result.kind, ExportResult::Kind::kFailed);
    EXPECT_EQ(result.reason, ErrorText(ENOSPC));
    EXPECT_TRUE(result.path.starts_with(disk.path + "/")) << result.path;
    EXPECT_EQ(controls.Text(control::kStatusLine),
              " 保存失败：" + ErrorText(ENOSPC) + "（" + result.path + "）");
    ASSERT_EQ(interaction.messages.size(), 1u);
    EXPECT_TRUE(
        interaction.messages[0].text.starts_with("比对结果表单保存失败：" + ErrorText(ENOSPC)));
    EXPECT_EQ(interaction.messages[0].style, 48);
    EXPECT_EQ(FilesIn(disk.path), std::vector<std::string>{"earlier.txt"});
    EXPECT_EQ(ReadFileBytes(disk.path + "/earlier.txt"), "kept");
}

// Runs the export click in a child process that `prepare` sets up first; its wait status.
int ExportInChild(const std::string& directory, int rows, const std::function<void()>& prepare,
                  pid_t* started = nullptr) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        prepare();
        ScanState state;
        state.SetJobDone(true);
        FakeControls controls;
        FakeInteraction interaction;
        FillTable(controls, rows);
        const ExportResult result = OnExportClick(state, controls, interaction, directory);
        ::_exit(result.kind == ExportResult::Kind::kSaved ? 0 : 1);
    }
    if (started) {
        *started = pid;
        return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// A file-size limit with the system's default reaction (the process is ended by SIGXFSZ in the
// middle of the write): only the temporary file can remain, never a part under the result's name.
TEST(ExportFaults, ProcessEndedByTheFileSizeLimitLeavesNoResultFile) {
    TempTree tree;
    const int status = ExportInChild(tree.Root(), 2000, [] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{16384, 16384};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    for (const std::string& name : FilesIn(tree.Root())) {
        EXPECT_FALSE(IsResultFile(name)) << name;
        EXPECT_TRUE(name.starts_with(".morvell-") && name.ends_with(".tmp")) << name;
    }
}

// kill -9 at different moments of a large export: the result file is either absent or complete.
TEST(ExportFaults, KillDuringTheExportLeavesNoPartialResultFile) {
    constexpr int kRows = 40000;  // some 6 MB
    int killedBeforeTheRename = 0;
    for (int delayMs : {0, 5, 50, 300}) {
        SCOPED_TRACE(delayMs);
        TempTree tree;
        pid_t pid = 0;
        ExportInChild(
            tree.Root(), kRows, [] {}, &pid);
        // Wait for the temporary file (the bytes are made and being written), then kill.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool writing = false;
        while (!writing && std::chrono::steady_clock::now() < deadline) {
            writing = !FilesIn(tree.Root()).empty();
            if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (writing) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(writing) << "the export never began writing";

        bool complete = false;
        for (const std::string& name : FilesIn(tree.Root())) {
            if (!IsResultFile(name)) continue;
            // Under its final name the file is whole: every row, the time of saving at the end.
            const std::string bytes = ReadFileBytes(tree.Path(name));
            EXPECT_NE(bytes.find("\"" + std::to_string(kRows) + "\",\"folder/file number"),
                      std::string::npos);
            EXPECT_NE(bytes.rfind("\r\n\r\n\r\n保存时间："), std::string::npos);
            complete = true;
        }
        if (!complete) ++killedBeforeTheRename;
    }
    RecordProperty("kills_before_the_rename", killedBeforeTheRename);
    EXPECT_GT(killedBeforeTheRename, 0) << "no kill landed before the file was complete";
}

}  // namespace
}  // namespace morvell
