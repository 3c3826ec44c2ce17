// SPDX-License-Identifier: GPL-3.0-or-later
// Digest lists in place of folders through morvell-cli: lists written by the tools people use
// (coreutils, rhash, hashdeep) give the comparison of the folders themselves, lists morvell-cli
// writes pass those tools' checks, a list rebuilds a tree whose files lost their names, and a bad
// list is an error that names its line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "CliTestSupport.h"
#include "digest/Digest.h"

namespace morvell {
namespace {

using nlohmann::json;
using test::ProgramEnv;
using test::ReadFileBytes;
using test::RunCli;
using test::RunProgram;
using test::TempTree;

bool HaveProgram(const std::string& name) {
    return RunProgram("/bin/sh", {"-c", "command -v \"$1\" >/dev/null", "sh", name}).status == 0;
}

// Runs a shell command in `folder`; its standard output.
std::string ShellIn(const std::string& folder, const std::string& command) {
    auto run = RunProgram("/bin/sh", {"-c", "cd \"$1\" && " + command, "sh", folder});
    EXPECT_EQ(run.status, 0) << command << ": " << run.err;
    return run.out;
}

// Names people have: spaces, a leading "-", a backslash, a line break, Chinese, a comma, in
// subfolders and a hidden folder (which the listing leaves out; a list that holds its file takes
// it). Without `escaped`, no backslash and no line break: rhash takes a backslash for a folder
// separator, and rhash and hashdeep write a line break into the list as it is, so that no reader
// can tell where such a name ends.
void MakeOddTree(TempTree& tree, bool escaped = true) {
    tree.Make({{"o/plain.txt", "plain"},
               {"o/with space.txt", "space"},
               {"o/-dash", "dash"},
               {"o/back\\slash", "backslash"},
               {"o/line\nbreak", "linebreak"},
               {"o/文件.txt", "chinese"},
               {"o/a,comma", "comma"},
               {"o/empty", ""},
               {"o/Sub/Deep/x.bin", "deep"},
               {"o/Sub/unmatched", "nothing like it"},
               {"o/.hidden/h", "hidden"},
               {"c/1", "plain"},
               {"c/2", "space"},
               {"c/3", "dash"},
               {"c/4", "backslash"},
               {"c/5", "linebreak"},
               {"c/6", "chinese"},
               {"c/7", "comma"},
               {"c/8", "deep"},
               {"c/9", "hidden"}});
    if (escaped) return;
    for (const char* name : {"o/back\\slash", "o/line\nbreak", "c/4", "c/5"})
        ::unlink(tree.Path(name).c_str());
}

// The MD5 of `text` as md5sum writes it.
std::string LowerHex(std::string_view text) {
    std::string hex = DigestBytes(text, kMd5);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// What a comparison's JSON says apart from the folder texts: rows and totals.
json Outcome(const test::ProgramRun& run) {
    json document = json::parse(run.out, nullptr, false);
    if (document.is_discarded()) {
        ADD_FAILURE() << "no JSON: " << run.out << run.err;
        return json::object();
    }
    return {{"rows", document["rows"]}, {"totals", document["totals"]}};
}

TEST(CliLists, ListsOfTheToolsGiveTheFoldersComparison) {
    const std::string all = "find . -type f -printf '%P\\0' | sort -z | xargs -0 ";
    struct Case {
        const char* tool;
        const char* algorithm;  // -a for the comparison
        std::string command;    // run in o, writes the list to standard output
        bool escaped = true;    // the tool writes names with a backslash or line break readably
    };
    const std::vector<Case> cases = {
        {"md5sum", "MD5", all + "md5sum --"},
        {"sha256sum", "SHA256", all + "sha256sum --"},
        {"sha256sum", "SHA256", all + "sha256sum --tag --"},
        {"rhash", "SHA256", "rhash --sha256 -r .", false},
        {"rhash", "MD5", "rhash --md5 -r .", false},
        {"hashdeep", "SHA256", "hashdeep -c sha256 -r -l .", false},
        {"hashdeep", "SHA256", "hashdeep -r -l .", false},  // its own columns: size,md5,sha256
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.command);
        if (!HaveProgram(t.tool)) {
            std::printf("skipped %s: not installed\n", t.tool);
            continue;
        }
        TempTree tree;
        MakeOddTree(tree, t.escaped);
        const std::string o = tree.Path("o"), c = tree.Path("c");
        const std::string list = tree.Path(std::string("list-") + t.tool + "-" + t.algorithm);
        // Listed as the folder's listing sees the tree: without the hidden folder.
        std::ofstream(list, std::ios::binary)
            << ShellIn(o, "mv .hidden ../.hidden-away && " + t.command +
                              "; s=$?; mv ../.hidden-away .hidden; exit $s");
        const auto folders = RunCli({"-q", "-a", t.algorithm, "--format", "json", o, c});
        const auto asOriginal = RunCli({"-q", "-a", t.algorithm, "--format", "json", list, c});
        EXPECT_EQ(asOriginal.status, folders.status) << asOriginal.err;
        EXPECT_EQ(Outcome(asOriginal), Outcome(folders));
        // As the comparison side, and without -a where the list's digests say the algorithm.
        const auto reversed = RunCli({"-q", "-a", t.algorithm, "--format", "json", c, o});
        const auto asComparison = RunCli({"-q", "--format", "json", c, list}, {});
        if (std::string(t.algorithm) == "MD5") continue;  // 32 digits may be MD5, MD4 or MD2
        EXPECT_EQ(asComparison.status, reversed.status) << asComparison.err;
        EXPECT_EQ(Outcome(asComparison), Outcome(reversed));
    }
}

TEST(CliLists, WrittenListsPassTheToolsChecksAndCompareLikeTheFolder) {
    struct Case {
        const char* format;
        const char* algorithm;
        const char* tool;
        std::string check;  // run in o with the list's path as $2
    };
    const std::vector<Case> cases = {
        {"coreutils", "MD5", "md5sum", "md5sum --quiet -c \"$2\""},
        {"coreutils", "SHA256", "sha256sum", "sha256sum --quiet -c \"$2\""},
        {"tag", "SHA256", "sha256sum", "sha256sum --quiet -c \"$2\""},
        {"hashdeep", "SHA256", "hashdeep", "hashdeep -c sha256 -a -k \"$2\" -r -l ."},
        {"hashdeep", "MD5", "hashdeep", "hashdeep -c md5 -a -k \"$2\" -r -l ."},
        {"json", "SHA512", "", ""},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.format) + " " + t.algorithm);
        // A hashdeep list cannot hold a name with a line break (see below).
        TempTree tree;
        MakeOddTree(tree, std::string(t.format) != "hashdeep");
        const std::string o = tree.Path("o"), c = tree.Path("c");
        const std::string list = tree.Path(std::string("ours-") + t.format + "-" + t.algorithm);
        auto written = RunCli({"-q", "--write-list", t.format, "-a", t.algorithm, "-o", list, o});
        ASSERT_EQ(written.status, 0) << written.err;
        if (*t.tool && HaveProgram(t.tool)) {
            // The hidden folder's file is not in the list: take it out of the tools' view.
            auto check = RunProgram("/bin/sh", {"-c",
                                                "cd \"$1\" && mv .hidden ../hidden-away && "
                                                "{ " +
                                                    t.check +
                                                    "; s=$?; mv ../hidden-away "
                                                    ".hidden; exit $s; }",
                                                "sh", o, list});
            EXPECT_EQ(check.status, 0) << check.out << check.err;
        }
        const auto folders = RunCli({"-q", "-a", t.algorithm, "--format", "json", o, c});
        const auto fromList = RunCli({"-q", "-a", t.algorithm, "--format", "json", list, c});
        EXPECT_EQ(Outcome(fromList), Outcome(folders)) << fromList.err;
    }
    TempTree tree;
    MakeOddTree(tree);
    const std::string o = tree.Path("o"), c = tree.Path("c");
    // A name with a line break cannot be told from the line's end in a hashdeep list: such a file
    // is left out, and said so.
    auto hashdeep = RunCli({"-q", "--write-list", "hashdeep", "-a", "SHA256", o});
    EXPECT_EQ(hashdeep.status, 1);
    EXPECT_NE(hashdeep.err.find("1 file(s) have names the hashdeep format cannot hold"),
              std::string::npos)
        << hashdeep.err;
    // Two lists need no folder at all.
    const std::string ours = tree.Path("ours-coreutils-SHA256");
    ASSERT_EQ(RunCli({"-q", "--write-list", "coreutils", "-a", "SHA256", "-o", ours, o}).status, 0);
    auto copies =
        RunCli({"-q", "--write-list", "json", "-a", "SHA256", "-o", tree.Path("c.json"), c});
    ASSERT_EQ(copies.status, 0) << copies.err;
    const auto folders = RunCli({"-q", "-a", "SHA256", "--format", "json", o, c});
    const auto lists = RunCli({"-q", "--format", "json", ours, tree.Path("c.json")});
    EXPECT_EQ(Outcome(lists), Outcome(folders)) << lists.err;
}

// Files a recovery tool left as numbers in one flat folder get their names and folders back from
// a list made before the loss.
TEST(CliLists, AListRebuildsTheNamesAndLayoutOfRecoveredFiles) {
    TempTree tree;
    tree.Make({{"Photos/2019/beach.jpg", "beach"},
               {"Photos/2019/Trip/map.png", "map"},
               {"Photos/notes.txt", "notes"},
               {"Photos/empty", ""},
               {"recovered/f0001", "notes"},
               {"recovered/f0002", "map"},
               {"recovered/f0003", "beach"},
               {"recovered/f0004", "junk"}});
    auto listed = RunCli({"-q", "--write-list", "coreutils", "-a", "SHA256", "-o",
                          tree.Path("photos.sha256"), tree.Path("Photos")});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::string r = tree.Path("recovered");
    auto dry = RunCli({"-q", "--rebuild", "--dry-run", tree.Path("photos.sha256"), r});
    EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
    EXPECT_EQ(test::Snapshot(r).size(), 4u);
    auto run = RunCli({"-q", "--rebuild", tree.Path("photos.sha256"), r});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    using Files = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(test::Snapshot(r), (Files{{"f0004", "junk"},
                                        {"photos", "<dir>"},
                                        {"photos/2019", "<dir>"},
                                        {"photos/2019/Trip", "<dir>"},
                                        {"photos/2019/Trip/map.png", "map"},
                                        {"photos/2019/beach.jpg", "beach"},
                                        {"photos/notes.txt", "notes"}}));
}

// A list holds exactly the files someone chose: hidden names are files like any other, on either
// side, and one without a copy is missing.
TEST(CliLists, HiddenNamesOfAListAreCountedLikeAnyOther) {
    TempTree tree;
    tree.Make({{"c/copy", "hello"}, {"o/x", "lost"}});
    const std::string hello = LowerHex("hello"), lost = LowerHex("lost");
    const std::string list =
        tree.File("o.md5", hello + "  a.txt\n" + lost + "  .config/lost-file\n");
    const auto run = RunCli({"-q", "-a", "MD5", "--format", "json", list, tree.Path("c")});
    EXPECT_EQ(run.status, 1) << run.err;
    const json totals = Outcome(run)["totals"];
    EXPECT_EQ(totals["original"]["found"], 2) << run.out;
    EXPECT_EQ(totals["matchedRows"], 1) << run.out;
    EXPECT_EQ(totals["unmatchedRows"], 1) << run.out;
    EXPECT_NE(run.out.find("\".config/lost-file\""), std::string::npos) << run.out;
    // As the comparison, its hidden file is the copy of o/x.
    const auto reversed = RunCli({"-q", "-a", "MD5", "--format", "json", tree.Path("o"), list});
    EXPECT_EQ(reversed.status, 0) << reversed.out << reversed.err;
    EXPECT_NE(reversed.out.find("\".config/lost-file\""), std::string::npos) << reversed.out;
}

// Whatever the list's own name or folder, a rebuild from it puts files only into one folder of its
// own inside the comparison folder, and a list whose names would reach outside moves nothing.
TEST(CliLists, ARebuildFromAListStaysInsideTheComparisonFolder) {
    using Files = std::vector<std::pair<std::string, std::string>>;
    const std::string hello = LowerHex("hello");
    struct Case {
        const char* listName;
        std::string list;  // "@" stands for the tree's root
        int status;
        std::string says;  // on standard output, or on standard error when the status is 2
        Files c;           // what the comparison folder then holds
    };
    const std::vector<Case> cases = {
        {"...md5",
         hello + "  a.txt\n",
         0,
         "Rebuilt into @/c/...md5:",
         {{"...md5", "<dir>"}, {"...md5/a.txt", "hello"}}},
        {"..md5",
         hello + "  sub/a.txt\n",
         0,
         "Rebuilt into @/c/..md5:",
         {{"..md5", "<dir>"}, {"..md5/sub", "<dir>"}, {"..md5/sub/a.txt", "hello"}}},
        {"up.json",
         "{\"folder\": \"..\\u0000\", \"algorithm\": \"MD5\", \"files\": [{\"name\": \"a.txt\", "
         "\"digest\": \"" +
             hello + "\"}]}",
         2,
         "a NUL byte in the folder",
         {{"copy", "hello"}}},
        {"up.md5",
         hello + "  a.txt\n" + hello + "  ../a.txt\n",
         2,
         "line 2: a \"..\" in the name",
         {{"copy", "hello"}}},
        {"nul.md5",
         hello + "  a.txt" + std::string(1, '\0') + ".bak\n",
         2,
         "line 1: a NUL byte in the name",
         {{"copy", "hello"}}},
        // hashdeep without -l: absolute names, read from the folder they share, which names the
        // tree; said on standard error.
        {"abs.hashdeep",
         "%%%% HASHDEEP-1.0\n%%%% size,md5,filename\n## Invoked from: @\n5," + hello +
             ",@/Photos/2019/a.txt\n",
         0,
         "Rebuilt into @/c/2019:",
         {{"2019", "<dir>"}, {"2019/a.txt", "hello"}}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.listName);
        TempTree tree;
        const auto rooted = [&](std::string text) {
            for (std::size_t at; (at = text.find('@')) != std::string::npos;)
                text.replace(at, 1, tree.Root());
            return text;
        };
        tree.Make({{"c/copy", "hello"}});
        const std::string list = tree.File(t.listName, rooted(t.list));
        const auto run = RunCli({"-q", "-a", "MD5", "--rebuild", list, tree.Path("c")});
        EXPECT_EQ(run.status, t.status) << run.out << run.err;
        EXPECT_NE((t.status == 2 ? run.err : run.out).find(rooted(t.says)), std::string::npos)
            << run.out << run.err;
        Files all = {{t.listName, rooted(t.list)}, {"c", "<dir>"}};
        for (const auto& [name, bytes] : t.c) all.emplace_back("c/" + name, bytes);
        std::sort(all.begin(), all.end());
        EXPECT_EQ(test::Snapshot(tree.Root()), all);
        if (std::string(t.listName) == "abs.hashdeep") {
            EXPECT_NE(run.err.find("its names are absolute; they are read relative to the folder "
                                   "they share, '" +
                                   tree.Path("Photos/2019") + "'"),
                      std::string::npos)
                << run.err;
        }
    }
}

TEST(CliLists, BadListsAreErrorsNamingTheLine) {
    TempTree tree;
    tree.Make({{"c/x", "x"}});
    const std::string good = std::string(64, 'a');
    struct Case {
        const char* what;
        std::string list;
        std::vector<std::string> extra;
        const char* says;  // in the message
    };
    const std::vector<Case> cases = {
        {"a digest of the wrong length",
         good + "  a\n" + std::string(63, 'b') + "  b\n",
         {},
         "line 2"},
        {"an ambiguous algorithm", std::string(32, 'c') + "  a\n", {}, "-a"},
        {"a line of no format", "hello\n", {}, "line 1"},
        {"the list and -a disagree", good + "  a\n", {"-a", "SHA1"}, "SHA1"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const std::string list = tree.Path("bad.list");
        std::ofstream(list, std::ios::binary) << t.list;
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), t.extra.begin(), t.extra.end());
        args.insert(args.end(), {list, tree.Path("c")});
        auto run = RunCli(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(t.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// A refused original side ends the run at once, whatever the comparison side is: a pipe nobody
// writes to is never opened (opening it would wait for a writer that never comes; a regression
// hangs here until the test's own time limit).
TEST(CliLists, ARefusedOriginalDoesNotWaitForAComparisonPipe) {
    TempTree tree;
    tree.Make({{"c/x", "x"}});
    const std::string fifo = tree.Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto run = RunCli({"-q", tree.Path("missing"), fifo});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("original folder '"), std::string::npos) << run.err;
}

// Two lists given at once: the comparison list's algorithm, which its digests may leave open, is
// the original list's; two lists of different algorithms are refused, each saying which; a bad
// original list is the only error told, and a note on it comes before the comparison list's error.
TEST(CliLists, TwoListsAreReadWithOneAlgorithm) {
    TempTree tree;
    tree.Make({{"c/x", "x"}});
    const std::string md5 = LowerHex("x");
    const std::string sha1 = DigestBytes(std::string_view("x"), kSha1);
    const std::string sha256 = DigestBytes(std::string_view("x"), kSha256);
    struct Case {
        const char* what;
        std::string original;
        std::string comparison;  // "<c>": the folder c
        std::vector<std::string> extra;
        int status;
        std::vector<std::string> says;  // in this order, in the output or the errors
    };
    const std::vector<Case> cases = {
        {"a tag list of MD5 settles a list of 32 digits",
         "MD5 (a) = " + md5 + "\n",
         md5 + "  b\n",
         {},
         0,
         {"Algorithm:   MD5", "1 of 1 row matched"}},
        {"a tag list of MD4 settles it otherwise",
         "MD4 (a) = " + md5 + "\n",
         md5 + "  b\n",
         {},
         0,
         {"Algorithm:   MD4", "1 of 1 row matched"}},
        {"SHA256 against SHA1",
         sha256 + "  a\n",
         sha1 + "  b\n",
         {},
         2,
         {"the two lists are of different algorithms (SHA256, SHA1)"}},
        {"an MD5 tag list against SHA1",
         "MD5 (a) = " + md5 + "\n",
         sha1 + "  b\n",
         {},
         2,
         {"different algorithms (MD5, SHA1)"}},
        {"a folder against a list of 32 digits",
         "<c>",
         md5 + "  b\n",
         {},
         2,
         {"comparison '", "name it with -a"}},
        {"-a settles both", md5 + "  a\n", md5 + "  b\n", {"-a", "MD5"}, 0, {"1 of 1 row matched"}},
        {"a bad original list is the one error",
         "nothing\n",
         "nothing either\n",
         {},
         2,
         {"original '", "line 1"}},
        {"the original's note, then the comparison's error",
         sha256 + "  /p/q/a\n",
         "nothing\n",
         {},
         2,
         {"original list", "its names are absolute", "comparison '", "line 1"}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const auto side = [&](const std::string& text, const char* name) {
            return text == "<c>" ? tree.Path("c") : tree.File(name, text);
        };
        std::vector<std::string> args = {"-q", "--format", "table"};
        args.insert(args.end(), t.extra.begin(), t.extra.end());
        args.push_back(side(t.original, "original.list"));
        args.push_back(side(t.comparison, "comparison.list"));
        const auto run = RunCli(args);
        EXPECT_EQ(run.status, t.status) << run.out << run.err;
        const std::string& told = t.status == 2 ? run.err : run.out;
        std::size_t at = 0;
        for (const std::string& piece : t.says) {
            at = told.find(piece, at);
            ASSERT_NE(at, std::string::npos) << piece << " in " << told;
        }
        if (t.status == 2 && t.says.front() != "original list") {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
}

// A list file that says it is larger than the machine's memory (sparse, or /proc/kcore) cannot be
// read whole: it is an error naming the file, not a crash for want of memory.
TEST(CliLists, AListLargerThanMemoryIsRefused) {
    TempTree tree;
    tree.Make({{"c/x", "x"}});
    const std::string list = tree.File("huge.sha256", "");
    const auto memory = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                        static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    if (::truncate(list.c_str(), static_cast<off_t>(memory + (1 << 20))) != 0)
        GTEST_SKIP() << "this file system holds no sparse file of that size";
    auto run = RunCli({"-q", list, tree.Path("c")});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("original list '" + list + "': File too large"), std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace morvell
