// SPDX-License-Identifier: GPL-3.0-or-later
// What scripts ask of morvell-cli: which files are missing, as paths another command can take, and
// lists from pipes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "TempTree.h"

using namespace morvell::test;
using json = nlohmann::json;

namespace {

std::vector<std::string> Split(const std::string& text, char end) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(end, start)) != std::string::npos; start = at + 1)
        pieces.push_back(text.substr(start, at - start));
    EXPECT_EQ(start, text.size()) << "the last piece is not ended";
    return pieces;
}

// A shell command line word for `text`, whatever bytes it holds.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

// Backup tools keep one copy of content that several originals share: the later originals are
// not missing, and say whose content they have.
TEST(CliMissing, AnOriginalWhoseContentAnEarlierRowTookIsNotMissing) {
    TempTree tree;
    tree.Make({{"orig/a", "shared"},
               {"orig/b", "shared"},
               {"orig/c", "lost"},
               {"orig/d", "lost"},
               {"comp/only-copy", "shared"}});
    auto run = RunCli({tree.Path("orig"), tree.Path("comp"), "--format", "json"});
    EXPECT_EQ(run.status, 1);  // c and d are missing, not b
    json doc = json::parse(run.out);
    EXPECT_EQ(doc["rows"][0]["matched"], json({"only-copy"}));
    EXPECT_EQ(doc["rows"][1]["matches"], 0);               // the window's table as it is
    EXPECT_EQ(doc["rows"][1]["duplicateOf"], 1);           // a's position
    EXPECT_FALSE(doc["rows"][3].contains("duplicateOf"));  // c found no copy to share
    EXPECT_EQ(doc["totals"]["unmatchedRows"], 3);
    EXPECT_EQ(doc["totals"]["sharedContentRows"], 1);
    EXPECT_EQ(doc["totals"]["missingRows"], 2);

    run = RunCli({tree.Path("orig"), tree.Path("comp"), "--show", "missing", "--format", "paths"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "c\nd\n");

    tree.File("comp/lost-copy", "lost");
    run = RunCli({tree.Path("orig"), tree.Path("comp")});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("\nDuplicates:  2 unmatched rows have the content of an earlier row"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nMissing:     0 original files have no copy"), std::string::npos);
}

// Each --show picks its rows in every format; the table's summary still speaks of the whole run.
TEST(CliMissing, ShowPicksTheRowsOfEveryFormat) {
    TempTree tree;
    tree.Make({{"orig/kept", "1"},
               {"orig/sub/lost", "2"},
               {"comp/kept-copy", "1"},
               {"comp/new", "3"},
               {"comp/deep/newer", "4"}});
    struct Case {
        const char* show;
        std::vector<std::string> paths;
    };
    for (const Case& c : {Case{"all", {"kept", "sub/lost"}}, Case{"missing", {"sub/lost"}},
                          Case{"matched", {"kept"}}, Case{"unmatched", {"new", "deep/newer"}}}) {
        SCOPED_TRACE(c.show);
        const auto paths =
            RunCli({tree.Path("orig"), tree.Path("comp"), "--show", c.show, "--format", "paths"});
        EXPECT_EQ(paths.status, 1);
        EXPECT_EQ(Split(paths.out, '\n'), c.paths);

        const auto listed =
            RunCli({tree.Path("orig"), tree.Path("comp"), "--show", c.show, "--format", "json"});
        const json doc = json::parse(listed.out);
        std::vector<std::string> names;
        for (const json& row : doc["rows"]) names.push_back(row["name"]);
        EXPECT_EQ(names, c.paths);

        const auto table = RunCli({tree.Path("orig"), tree.Path("comp"), "--show", c.show});
        for (const std::string& path : c.paths)
            EXPECT_NE(table.out.find(path + " "), std::string::npos) << table.out;
        EXPECT_NE(table.out.find("\nMatches:     1 of 2 rows matched"), std::string::npos);

        const auto csv =
            RunCli({tree.Path("orig"), tree.Path("comp"), "--show", c.show, "--format", "csv"});
        for (const std::string& path : c.paths)
            EXPECT_NE(csv.out.find(",\"" + path + "\","), std::string::npos) << csv.out;
    }
    const auto absolute = RunCli({tree.Path("orig"), tree.Path("comp"), "--show", "unmatched",
                                  "--format", "paths", "--absolute"});
    EXPECT_EQ(absolute.out, tree.Path("comp") + "/new\n" + tree.Path("comp") + "/deep/newer\n");
}

// The missing files' paths go to xargs -0 whatever bytes their names hold; without -0 a name
// with a line break is refused, not split.
TEST(CliMissing, PathsWithNulFeedXargsWhateverTheNames) {
    TempTree tree;
    const std::vector<std::string> missing = {"with space", "line\nbreak", "bad\xff\xfe",
                                              "sub/-dash", "tab\there"};
    for (std::size_t i = 0; i < missing.size(); ++i)
        tree.File("orig/" + missing[i], "lost " + std::to_string(i) + ";");
    tree.File("orig/kept", "kept");
    tree.File("comp/kept", "kept");

    const std::string command = "'" MORVELL_CLI_PATH "' -q --show missing --format paths -0 " +
                                Quoted(tree.Path("orig")) + " " + Quoted(tree.Path("comp")) +
                                " | (cd " + Quoted(tree.Path("orig")) + " && xargs -0 cat --)";
    const auto run = RunProgram("/bin/sh", {"-c", command});
    // The rows are in the listing's order: each missing file's content once, in that order.
    const auto listed = RunCli(
        {tree.Path("orig"), tree.Path("comp"), "--show", "missing", "--format", "paths", "-0"});
    EXPECT_EQ(listed.status, 1);
    std::vector<std::string> names = Split(listed.out, '\0');
    std::string expected;
    for (const std::string& name : names) {
        const auto at = std::find(missing.begin(), missing.end(), name);
        ASSERT_NE(at, missing.end()) << name;
        expected += "lost " + std::to_string(at - missing.begin()) + ";";
    }
    EXPECT_EQ(names.size(), missing.size());
    EXPECT_EQ(run.out, expected) << run.err;

    const auto refused =
        RunCli({tree.Path("orig"), tree.Path("comp"), "--show", "missing", "--format", "paths"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("holds a line break"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("use -0"), std::string::npos);

    const auto misplaced = RunCli({tree.Path("orig"), tree.Path("comp"), "-0"});
    EXPECT_EQ(misplaced.status, 2);
}

// A list need not be a file: the output of a command through a pipe, or standard input.
TEST(CliLists, AListFromAPipeOrStandardInput) {
    TempTree tree;
    tree.Make({{"orig/a", "alpha"}, {"orig/b", "beta"}, {"comp/a-copy", "alpha"}});
    const std::string list =
        "(cd " + Quoted(tree.Path("orig")) + " && find . -type f -exec sha256sum {} +)";
    const std::string cli = "'" MORVELL_CLI_PATH "' -q --show missing --format paths ";
    for (const std::string& command : {cli + "<(" + list + ") " + Quoted(tree.Path("comp")),
                                       list + " | " + cli + "- " + Quoted(tree.Path("comp"))}) {
        SCOPED_TRACE(command);
        const auto run = RunProgram("/bin/bash", {"-c", command});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "b\n");
    }
    const auto both = RunCli({"-", "-"});
    EXPECT_EQ(both.status, 2);
    const auto device = RunCli({"/dev/zero", tree.Path("comp")});
    EXPECT_EQ(device.status, 2);
}

// Exclusions and inclusions pick the same files of a folder and of its list; a folder left out is
// never read, so one that cannot be read is no problem then.
TEST(CliFilters, TheSameFilesOfAFolderAndOfItsListAndExcludedFoldersUnread) {
    TempTree tree;
    tree.Make({{"orig/a.txt", "a"},
               {"orig/b.tmp", "b"},
               {"orig/locked/x", "x"},
               {"orig/sub/cache/y", "y"},
               {"orig/sub/keep.jpg", "k"},
               {"comp/a.txt", "a"}});
    tree.File("orig.sha256",
              "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb  a.txt\n"
              "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d  b.tmp\n"
              "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881  locked/x\n"
              "a1fce4363854ff888cff4b8e7875d600c2682390412a8cf79b37d0b11148b0fa  sub/cache/y\n"
              "8254c329a92850f6d539dd376f4816ee2764517da5e0235514af433164480d7a  sub/keep.jpg\n");
    ::chmod(tree.Root().c_str(), 0755);
    ASSERT_EQ(::chmod(tree.Path("orig/locked").c_str(), 0), 0);
    ProgramEnv env;
    env.withoutRoot = true;
    const bool unreadable =
        RunProgram("/usr/bin/test", {"-r", tree.Path("orig/locked/x")}, env).status != 0;

    struct Case {
        std::vector<std::string> filters;
        std::vector<std::string> rows;
        int leftOutFiles;  // of the folder; its list counts each file under a folder left out
        int leftOutFolders;
        int listLeftOutFiles;
    };
    for (const Case& c :
         {Case{{"--exclude", "*.tmp", "--exclude", "locked/", "--exclude", "cache/"},
               {"a.txt", "sub/keep.jpg"},
               1,
               2,
               3},
          Case{{"--include", "*.jpg", "--exclude", "/locked"}, {"sub/keep.jpg"}, 3, 1, 4},
          Case{{"--exclude", "sub/*", "--exclude", "locked"}, {"a.txt", "b.tmp"}, 1, 2, 3}}) {
        for (const std::string& original : {tree.Path("orig"), tree.Path("orig.sha256")}) {
            const bool list = original.ends_with(".sha256");
            SCOPED_TRACE(original + " " + c.filters[1] + " " + c.filters[3]);
            std::vector<std::string> args = {original, tree.Path("comp"), "--format", "json",
                                             "-a",     "sha256"};
            args.insert(args.end(), c.filters.begin(), c.filters.end());
            const auto run = RunCli(args, env);
            EXPECT_EQ(run.err, "");
            const json doc = json::parse(run.out);
            std::vector<std::string> rows;
            for (const json& row : doc["rows"]) rows.push_back(row["name"]);
            EXPECT_EQ(rows, c.rows);
            const json& counts = doc["totals"]["original"];
            EXPECT_EQ(counts["unreadableFolders"], 0);
            EXPECT_EQ(counts["leftOutFiles"], list ? c.listLeftOutFiles : c.leftOutFiles);
            EXPECT_EQ(counts["leftOutFolders"], list ? 0 : c.leftOutFolders);
        }
    }
    // Not left out, the locked folder is read and cannot be.
    if (!unreadable) GTEST_SKIP() << "this user reads folders without read permission";
    const auto run = RunCli(
        {tree.Path("orig"), tree.Path("comp"), "--format", "json", "--exclude", "*.tmp"}, env);
    EXPECT_EQ(json::parse(run.out)["totals"]["original"]["unreadableFolders"], 1);
}

// A kept list brought up to date digests only what no longer looks as the list says, tells each
// kind of change apart (a flipped byte under a restored modification time is a change, never taken
// silently) and ends equal to a list made anew.
TEST(CliUpdate, DigestsOnlyWhatChangedAndTellsEachChange) {
    TempTree tree;
    tree.Make({{"f/same", "same"},
               {"f/gone", "gone"},
               {"f/touched", "touched"},
               {"f/sub/flipped", "flipped"},
               {"f/sub/also-same", "also same"}});
    const std::string list = tree.Path("kept.json");
    auto run = RunCli({"-q", "--write-list", "json", "-a", "sha256", "-o", list, tree.Path("f")});
    ASSERT_EQ(run.status, 0) << run.err;

    ASSERT_EQ(::unlink(tree.Path("f/gone").c_str()), 0);
    tree.File("f/new", "new");
    struct stat before {};
    ASSERT_EQ(::stat(tree.Path("f/sub/flipped").c_str(), &before), 0);
    tree.File("f/sub/flipped", "flippeD");  // the same size, its time put back
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.Path("f/sub/flipped").c_str(), times, 0), 0);
    tree.File("f/touched", "touched");  // the same content written again

    run = RunCli({"-q", "--write-list", "json", "--update", list, tree.Path("f")});
    EXPECT_EQ(run.status, 1) << run.err;  // content changed
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "added    new\n"
              "removed  gone\n"
              "changed  sub/flipped\n"
              "touched  touched\n"
              "Updated " +
                  list +
                  ": 1 added, 1 removed, 1 changed (content differs), 1 touched (same content); "
                  "3 digested, 2 unchanged and not read\n");

    const auto fresh = RunCli({"-q", "--write-list", "json", "-a", "sha256", tree.Path("f")});
    const auto names = [](const json& doc) {
        std::vector<std::pair<std::string, std::string>> files;
        for (const json& file : doc["files"]) files.emplace_back(file["name"], file["digest"]);
        return files;
    };
    EXPECT_EQ(names(json::parse(ReadFileBytes(list))), names(json::parse(fresh.out)));

    // Nothing changed since: nothing is read, and the status says so.
    run = RunCli({"-q", "--write-list", "json", "--update", list, tree.Path("f")});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("0 digested, 5 unchanged and not read"), std::string::npos) << run.out;

    // A list without stamps: every file is digested, and -o leaves the kept list as it was.
    const std::string plain = tree.File("plain.sha256", "");
    run = RunCli({"-q", "--write-list", "coreutils", "-a", "sha256", "-o", plain, tree.Path("f")});
    const std::string kept = ReadFileBytes(plain);
    run = RunCli({"-q", "--write-list", "coreutils", "--update", plain, "-o",
                  tree.Path("out.sha256"), tree.Path("f")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("5 touched (same content); 5 digested, 0 unchanged"), std::string::npos)
        << run.out;
    EXPECT_EQ(ReadFileBytes(plain), kept);
    EXPECT_EQ(ReadFileBytes(tree.Path("out.sha256")), kept);

    // Standard input cannot be replaced, and an update without --write-list writes nothing.
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"--write-list", "json", "--update", "-", tree.Path("f")},
          std::vector<std::string>{"--update", list, tree.Path("f"), tree.Path("f")}}) {
        run = RunCli(refused);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
    }
}

// A kept list in another order than the listing's (made by hand, or by another program) is brought
// up to date as well: an entry is found whatever its place, "./" before its name or not; a name
// listed twice counts once, never as removed; and the list written is the one made anew.
TEST(CliUpdate, AKeptListInAnyOrderEndsAsTheListMadeAnew) {
    TempTree tree;
    tree.Make({{"f/a", "a"}, {"f/b", "b"}, {"f/sub/c", "c"}, {"f/sub/d", "d"}, {"f/z", "z"}});
    const std::string made = tree.Path("made.json");
    auto run = RunCli({"-q", "--write-list", "json", "-o", made, tree.Path("f")});
    ASSERT_EQ(run.status, 0) << run.err;
    json kept = json::parse(ReadFileBytes(made));
    json& files = kept["files"];
    std::reverse(files.begin(), files.end());
    files.push_back(files[0]);  // "z" once more, after its first entry
    files[1]["name"] = "./" + files[1]["name"].get<std::string>();
    json gone = files[2];
    gone["name"] = "sub/gone";
    files.push_back(gone);
    const std::string list = tree.File("kept.json", kept.dump(1));
    tree.File("f/sub/c", "C");

    run = RunCli({"-q", "--write-list", "json", "--update", list, "-o", made, tree.Path("f")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "removed  sub/gone\nchanged  sub/c\nUpdated " + made +
                           ": 0 added, 1 removed, 1 changed (content differs), 0 touched (same "
                           "content); 1 digested, 4 unchanged and not read\n");
    EXPECT_EQ(ReadFileBytes(made), RunCli({"-q", "--write-list", "json", tree.Path("f")}).out);
}

// Two lists of different algorithms are never compared, and the message says so whichever
// format each list has.
TEST(CliLists, TwoListsOfDifferentAlgorithmsAreRefusedAsSuch) {
    TempTree tree;
    tree.Make({{"f/a", "alpha"}});
    for (const char* format : {"json", "tag"}) {
        SCOPED_TRACE(format);
        const std::string md5 = tree.Path(std::string("md5.") + format);
        const std::string sha1 = tree.Path(std::string("sha1.") + format);
        ASSERT_EQ(
            RunCli({"-q", "--write-list", format, "-a", "md5", "-o", md5, tree.Path("f")}).status,
            0);
        ASSERT_EQ(
            RunCli({"-q", "--write-list", format, "-a", "sha1", "-o", sha1, tree.Path("f")}).status,
            0);
        const auto run = RunCli({md5, sha1});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "morvell-cli: the two lists are of different algorithms (MD5, SHA1)\n");
    }
}
