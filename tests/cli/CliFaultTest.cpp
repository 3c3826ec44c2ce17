// SPDX-License-Identifier: GPL-3.0-or-later
// Trees at the file system's limits through the whole program: a file deeper than one call can name
// is listed, sized, digested (by the external tool too) and counted like any other, and so is a
// subfolder that cannot be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "digest/Digest.h"
#include "digest/LongPath.h"

namespace morvell {
namespace {

using nlohmann::json;
using test::ProgramEnv;
using test::RunCli;
using test::TempTree;

// 30 nested folders of 250-byte names below `folder`, made one below the other with calls relative
// to the folder above: the deepest path is some 7,500 bytes long, past PATH_MAX (4096) from the
// 17th level on. The folders' paths, top first.
std::vector<std::string> MakeDeepFolders(const std::string& folder) {
    std::vector<std::string> folders;
    std::string path = folder;
    int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < 30 && fd >= 0; ++level) {
        std::string name(250, static_cast<char>('a' + level % 26));
        name.replace(0, 2, std::to_string(10 + level));
        const int next = ::mkdirat(fd, name.c_str(), 0755) == 0
                             ? ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(fd);
        fd = next;
        path += "/" + name;
        folders.push_back(path);
    }
    if (fd >= 0) ::close(fd);
    return folders;
}

// The descriptor opened, or -1; the test closes it.
int Descriptor(Outcome<UniqueFd> opened) {
    return opened ? opened->Release() : -1;
}

// Writes a file at a path of any length whose folder exists.
void WriteDeepFile(const std::string& path, const std::string& bytes) {
    const std::size_t slash = path.rfind('/');
    const int folder =
        Descriptor(OpenPath(path.substr(0, slash), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder, 0) << "the folder of a file " << path.size() << " bytes long";
    const int file =
        ::openat(folder, path.c_str() + slash + 1, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(folder);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(file);
}

// Every total of the progress lines: "... files, <done> of <total>, ...".
std::vector<std::string> ProgressTotals(const std::string& terminal) {
    static const std::regex kLine(R"(\d+/\d+ files, [^,]* of ([^,]*),)");
    std::vector<std::string> totals;
    for (std::sregex_iterator it(terminal.begin(), terminal.end(), kLine), end; it != end; ++it)
        totals.push_back((*it)[1]);
    return totals;
}

// A file 7,500 bytes deep and its copy at a short path: every file matches, nothing is unreadable,
// whichever way the file is read and whoever reads it. The large-file path hands the external tool
// the file the program holds open, which the tool can open at any depth, as root and as nobody.
TEST(CliFaults, FileDeeperThanPathMaxMatchesItsCopyLikeAnyOther) {
    TempTree tree;
    ASSERT_EQ(::chmod(tree.Root().c_str(), 0755), 0);  // for nobody
    const std::string original = tree.Dir("orig");
    const std::string comparison = tree.Dir("comp");
    const std::vector<std::string> folders = MakeDeepFolders(original);
    ASSERT_EQ(folders.size(), 30u);
    ASSERT_GT(folders.back().size(), 7000u);
    std::string content;
    for (int i = 0; i < 4096; ++i) content += static_cast<char>(i * 7 % 251);
    const std::string deep = folders.back() + "/Deep.bin";
    WriteDeepFile(deep, content);
    tree.File("orig/top.txt", "top");
    tree.File("comp/copy.bin", content);
    tree.File("comp/top-copy", "top");

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> set;
        bool withoutRoot = false;
        bool terminal = false;
    };
    const std::vector<Case> cases = {
        {"streamed", {}},
        {"external tool", {{"MORVELL_TIER_LIMIT", "1"}}},
        {"external tool, as nobody", {{"MORVELL_TIER_LIMIT", "1"}}, true},
        {"progress on a terminal", {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.withoutRoot) {
            if (const std::string why = test::WhyCliCannotRunWithoutRoot(); !why.empty()) {
                std::printf("skipped the case run as nobody: %s\n", why.c_str());
                continue;
            }
        }
        ProgramEnv env;
        env.set = c.set;
        env.withoutRoot = c.withoutRoot;
        env.stderrOnTerminal = c.terminal;
        auto run = RunCli({original, comparison, "--format", "json"}, env);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("could not be read"), std::string::npos) << run.err;
        if (c.terminal) {
            // Each folder's bytes, the deep file's among them: 4096 + 3 bytes a folder (twice that
            // on a line that shows both folders' jobs at once).
            const std::vector<std::string> totals = ProgressTotals(run.err);
            ASSERT_FALSE(totals.empty()) << run.err;
            for (const std::string& total : totals)
                EXPECT_TRUE(total == "4.0 KiB" || total == "8.0 KiB") << total;
        } else {
            EXPECT_EQ(run.err, "");
        }

        ASSERT_TRUE(json::accept(run.out)) << run.out.substr(0, 200);
        const json doc = json::parse(run.out);
        ASSERT_EQ(doc["rows"].size(), 2u);
        const json& row = doc["rows"][1];
        // The file's real name; too long to print.
        EXPECT_TRUE(row["name"] == folders.back().substr(original.size() + 1) + "/Deep.bin");
        EXPECT_EQ(row["digest"], DigestBytes(content, kMd5));  // its own, not the chunked "...*"
        EXPECT_EQ(row["matched"], (json{"copy.bin"}));
        EXPECT_EQ(doc["totals"]["original"], (json{{"found", 2},
                                                   {"digested", 2},
                                                   {"empty", 0},
                                                   {"unreadable", 0},
                                                   {"unreadableFolders", 0},
                                                   {"leftOutFiles", 0},
                                                   {"leftOutFolders", 0}}));
    }

    // The rebuild rebuilds the deep folders from handles: the copy lands 30 levels down, under the
    // original file's name, and a dry run says so first.
    for (const char* dryRun : {"--dry-run", ""}) {
        auto run = test::RunRebuildJson(original, comparison, *dryRun != '\0');
        EXPECT_EQ(run.status, 0) << dryRun << run.err;
        const json moves = json::parse(run.out)["rebuild"]["moves"];
        ASSERT_EQ(moves.size(), 2u);
        EXPECT_TRUE(moves[1]["target"] == comparison + "/orig" + deep.substr(original.size()));
        EXPECT_EQ(moves[1]["status"], "moved") << dryRun;
    }
    const std::string rebuilt = comparison + "/orig" + deep.substr(original.size());
    const int moved = Descriptor(OpenPath(rebuilt, O_RDONLY | O_CLOEXEC));
    ASSERT_GE(moved, 0) << "no file " << rebuilt.size() << " bytes deep";
    std::string bytes(content.size() + 1, '\0');
    EXPECT_EQ(::read(moved, bytes.data(), bytes.size()), static_cast<ssize_t>(content.size()));
    ::close(moved);
    bytes.resize(content.size());
    EXPECT_TRUE(bytes == content);
    EXPECT_FALSE(test::PathExists(comparison + "/copy.bin"));
}

// A subfolder far past PATH_MAX that nobody may read: it alone is counted and reported, and the
// readable folders above it are not.
TEST(CliFaults, UnreadableSubfolderDeeperThanPathMaxIsCountedAlone) {
    if (const std::string why = test::WhyCliCannotRunWithoutRoot(); !why.empty())
        GTEST_SKIP() << why;
    TempTree tree;
    ASSERT_EQ(::chmod(tree.Root().c_str(), 0755), 0);
    const std::string original = tree.Dir("orig");
    const std::vector<std::string> folders = MakeDeepFolders(original);
    ASSERT_EQ(folders.size(), 30u);
    WriteDeepFile(folders[28] + "/readable", "readable");
    WriteDeepFile(folders[29] + "/locked", "locked");
    tree.File("comp/copy", "readable");
    tree.File("comp/other", "locked");
    const std::string probe = tree.Dir("probe");
    ASSERT_EQ(::chmod(probe.c_str(), 0), 0);
    const std::string last = folders[29];
    const int parent = Descriptor(OpenPath(folders[28], O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(parent, 0);
    ASSERT_EQ(::fchmodat(parent, last.substr(last.rfind('/') + 1).c_str(), 0, 0), 0);
    ::close(parent);
    ProgramEnv env;
    env.withoutRoot = true;
    if (test::RunProgram("/usr/bin/test", {"-r", probe}, env).status == 0)
        GTEST_SKIP() << "this user reads folders without read permission";

    auto run = RunCli({original, tree.Path("comp"), "--format", "json"}, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "morvell-cli: 1 subfolder(s) of the original folder could not be read\n");
    ASSERT_TRUE(json::accept(run.out)) << run.out.substr(0, 200);
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["totals"]["original"]["digested"], 1);
    EXPECT_EQ(doc["totals"]["original"]["unreadableFolders"], 1);
    EXPECT_EQ(doc["totals"]["unmatchedRows"], 0);
}

}  // namespace
}  // namespace morvell
