// SPDX-License-Identifier: GPL-3.0-or-later
// The folder rebuild against a hostile or unlucky comparison folder, run through morvell-cli as a
// user runs it: entries swapped while the run digests, bind mounts, links that would change
// meaning, and what the exit status and the reports say afterwards.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliTestSupport.h"

namespace morvell {
namespace {

using nlohmann::json;
using test::PathExists;
using test::ProgramEnv;
using test::ReadFileBytes;
using test::RunCli;
using test::Snapshot;
using test::TempTree;
using test::Unmount;

// Files above this many bytes go to the external tool; only the fixtures' "big" files are.
constexpr int kTierLimit = 1000;

// An external tool that runs `commands` the first time it is asked (while the comparison folder is
// being digested, after every file listed before the big one) and then gives no answer, so the
// big file gets its chunked digest. It stands for another user changing the folder during a run.
ProgramEnv ChangeDuringTheRun(TempTree& tree, const std::string& commands) {
    const std::string helper = tree.Dir("helper");
    const std::string script = helper + "/certutil";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "[ -e '" << helper << "/done' ] && exit 1\n"
                          << ": > '" << helper << "/done'\n"
                          << commands << "\nexit 1\n";
    ::chmod(script.c_str(), 0755);
    ProgramEnv env;
    env.set = {{"MORVELL_HELPER_DIR", helper}, {"MORVELL_TIER_LIMIT", std::to_string(kTierLimit)}};
    return env;
}

// Small files listed between the swapped entry and the big one, so that the swapped entry is long
// digested when the external tool runs, whichever thread takes what.
void Filler(TempTree& tree, const std::string& folder) {
    for (int i = 0; i < 200; ++i) tree.File(folder + "/f" + std::to_string(i), std::to_string(i));
}

json RebuildJson(const test::ProgramRun& run) {
    const json document = json::parse(run.out, nullptr, false);
    if (document.is_discarded() || !document.contains("rebuild")) {
        ADD_FAILURE() << "no rebuild report in: " << run.out << run.err;
        return json::object();
    }
    return document["rebuild"];
}

// A comparison subfolder replaced by a link to a folder outside, after its file was digested: the
// move never follows the link, so nothing of the outside folder comes in.
TEST(CliRebuildFaults, AFolderSwappedForALinkDuringTheRunIsNotFollowed) {
    TempTree tree;
    tree.Make({{"o/report.txt", "sixteen bytes!!!"},
               {"c/sub/secret.dat", "sixteen bytes!!!"},
               {"victim/secret.dat", "other 16 bytes.."},
               {"c/zz/big", std::string(2 * kTierLimit, 'b')}});
    Filler(tree, "c/y");
    const ProgramEnv env = ChangeDuringTheRun(
        tree, "touch -r '" + tree.Path("c/sub/secret.dat") + "' '" +
                  tree.Path("victim/secret.dat") + "' && mv '" + tree.Path("c/sub") + "' '" +
                  tree.Path("c/sub.old") + "' && ln -s '" + tree.Path("victim") + "' '" +
                  tree.Path("c/sub") + "'");
    auto run = RunCli({"-q", "--format", "json", "--rebuild", tree.Path("o"), tree.Path("c")}, env);
    EXPECT_EQ(run.status, 1) << run.err;
    const json rebuild = RebuildJson(run);
    EXPECT_EQ(rebuild["moved"], 0);
    EXPECT_EQ(rebuild["moves"][0]["status"], "changed") << rebuild.dump();
    EXPECT_EQ(ReadFileBytes(tree.Path("victim/secret.dat")), "other 16 bytes..");
    EXPECT_FALSE(PathExists(tree.Path("c/o/report.txt")));
}

// A comparison file replaced during the run by another with the same size and modification time
// is another file: it is not moved.
TEST(CliRebuildFaults, AFileReplacedWithTheSameSizeAndTimeIsNotMoved) {
    TempTree tree;
    tree.Make({{"o/a.txt", "first content"},
               {"c/a_first.txt", "first content"},
               {"new.txt", "other content"},
               {"c/zz/big", std::string(2 * kTierLimit, 'b')}});
    Filler(tree, "c/y");
    const std::string first = tree.Path("c/a_first.txt");
    const ProgramEnv env =
        ChangeDuringTheRun(tree, "touch -r '" + first + "' '" + tree.Path("new.txt") + "' && mv '" +
                                     tree.Path("new.txt") + "' '" + first + "'");
    auto run = RunCli({"-q", "--format", "json", "--rebuild", tree.Path("o"), tree.Path("c")}, env);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(RebuildJson(run)["moves"][0]["status"], "changed");
    EXPECT_EQ(ReadFileBytes(first), "other content");
    EXPECT_FALSE(PathExists(tree.Path("c/o/a.txt")));
}

// The original folder mounted a second time inside the comparison folder: its files are the
// original folder's own, whatever the paths say, and none leaves it.
TEST(CliRebuildFaults, TheOriginalFolderBindMountedInsideTheComparisonFolderStaysWhole) {
    TempTree tree;
    tree.Make({{"A/a.txt", "alpha"}, {"A/sub/b.txt", "beta"}, {"B/mnt/", ""}});
    Unmount bind{tree.Path("B/mnt")};
    bind.mounted =
        ::mount(tree.Path("A").c_str(), bind.path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!bind.mounted) GTEST_SKIP() << "no bind mount can be made here (needs root)";
    const auto before = Snapshot(tree.Path("A"));
    for (bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "rebuild");
        auto run = test::RunRebuildJson(tree.Path("A"), tree.Path("B"), dryRun);
        EXPECT_EQ(run.status, 1) << run.err;
        const json rebuild = RebuildJson(run);
        EXPECT_EQ(rebuild["moved"], 0);
        for (const json& move : rebuild["moves"]) EXPECT_EQ(move["status"], "in-original-folder");
    }
    EXPECT_EQ(Snapshot(tree.Path("A")), before);
    EXPECT_FALSE(PathExists(tree.Path("B/A")));
}

// A link moves only when it names the same file from its new place: a relative link one level
// deeper than its target would name another file there; an absolute link, or a relative one at
// the same depth, still names its file.
TEST(CliRebuildFaults, ALinkMovesOnlyWhereItStillNamesItsFile) {
    struct Case {
        const char* what;
        std::string linkPlace;  // below c
        std::string linkText;   // "" for the absolute path of c/zz/deep/data.bin
        const char* status;
    };
    const std::vector<Case> cases = {
        {"relative, two levels deep", "aa/bb/link.txt", "../../zz/deep/data.bin",
         "link-would-move"},
        {"relative, one level deep", "aa/link.txt", "../zz/deep/data.bin", "moved"},
        {"absolute", "aa/bb/link.txt", "", "moved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        tree.Make({{"o/file.txt", "the data"},
                   {"c/zz/deep/data.bin", "the data"},
                   {"zz/deep/data.bin", "other content outside"},
                   {"c/aa/bb/", ""}});
        const std::string text = c.linkText.empty() ? tree.Path("c/zz/deep/data.bin") : c.linkText;
        const std::string link = tree.Path("c/" + c.linkPlace);
        ASSERT_EQ(::symlink(text.c_str(), link.c_str()), 0);

        for (bool dryRun : {true, false}) {
            auto run = test::RunRebuildJson(tree.Path("o"), tree.Path("c"), dryRun);
            const json rebuild = RebuildJson(run);
            ASSERT_EQ(rebuild["moves"].size(), 1u) << rebuild.dump();
            EXPECT_EQ(rebuild["moves"][0]["source"], link);
            EXPECT_EQ(rebuild["moves"][0]["status"], c.status) << (dryRun ? "dry run" : "rebuild");
        }
        if (std::string(c.status) == "moved") {
            EXPECT_EQ(ReadFileBytes(tree.Path("c/o/file.txt")), "the data");
            EXPECT_FALSE(PathExists(link));
        } else {
            EXPECT_EQ(ReadFileBytes(link), "the data");
            EXPECT_FALSE(PathExists(tree.Path("c/o/file.txt")));
        }
    }
}

// The dry run makes every check of the real run and says the same words for each pair.
TEST(CliRebuildFaults, DryRunAndRebuildSayTheSame) {
    TempTree tree;
    tree.Make({{"o2/b", "bee"},
               {"o2/d", "dee"},
               {"o2/e", "eee"},
               {"c2/b1", "bee"},
               {"c2/d1", "dee"},
               {"c2/e1", "eee"},
               {"out/", ""}});
    // The target folder is a link out of the comparison folder; another pair's target exists.
    ASSERT_EQ(::symlink("../out", tree.Path("c2/o2").c_str()), 0);
    const auto statuses = [&](bool dryRun) {
        auto run = test::RunRebuildJson(tree.Path("o2"), tree.Path("c2"), dryRun);
        EXPECT_EQ(run.status, 1) << run.err;
        std::vector<std::string> words;
        const json rebuild = RebuildJson(run);
        for (const json& move : rebuild["moves"]) words.push_back(move["status"]);
        return words;
    };
    const std::vector<std::string> dry = statuses(true);
    EXPECT_EQ(dry, std::vector<std::string>(3, "unsafe-target"));
    EXPECT_EQ(statuses(false), dry);
    EXPECT_EQ(test::FilesIn(tree.Path("out")), std::vector<std::string>{});
}

// An original folder given as "." or ".." is rebuilt under the name of the folder it stands for.
TEST(CliRebuildFaults, OriginalFolderGivenAsDotOrDotDotKeepsItsName) {
    for (const std::string& spelling : {std::string("."), std::string("..")}) {
        SCOPED_TRACE(spelling);
        TempTree tree;
        tree.Make({{"Data/sub/a.txt", "alpha"}, {"Data/inner/", ""}, {"c/x.bin", "alpha"}});
        const std::string from = spelling == "." ? tree.Path("Data") : tree.Path("Data/inner");
        auto run = test::RunProgram(
            "/bin/sh", {"-c", "cd \"$1\" && exec \"$2\" -q --rebuild \"$3\" \"$4\"", "sh", from,
                        MORVELL_CLI_PATH, spelling, tree.Path("c")});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(ReadFileBytes(tree.Path("c/Data/sub/a.txt")), "alpha") << run.out;
        EXPECT_FALSE(PathExists(tree.Path("c/sub")));
    }
}

// Pairs that could not be moved make the exit status 1, in the dry run as in the rebuild.
TEST(CliRebuildFaults, PairsNotMovedGiveStatusOne) {
    TempTree tree;
    tree.Make({{"o/a.txt", "alpha"}, {"c/x", "alpha"}, {"c/o/a.txt", "taken"}});
    for (const char* dryRun : {"--dry-run", ""}) {
        std::vector<std::string> args = {"-q", "--rebuild", tree.Path("o"), tree.Path("c")};
        if (*dryRun) args.push_back(dryRun);
        auto run = RunCli(args);
        EXPECT_EQ(run.status, 1) << dryRun << run.out << run.err;
        EXPECT_NE(run.out.find("1 not moved"), std::string::npos) << run.out;
    }
    EXPECT_EQ(ReadFileBytes(tree.Path("c/o/a.txt")), "taken");
}

// A row matched by tens of thousands of comparison files, one of them named with "|", gives its
// JSON (the names as an array); and when the output cannot be written after a rebuild, what was
// moved is still reported.
TEST(CliRebuildFaults, JsonOfAHugeMatchAndTheRebuildReportWhenOutputFails) {
    TempTree tree;
    tree.Make({{"o/one.txt", "same"}, {"c/zz|bar", "same"}});
    const int copies = 60000;
    const std::string many = tree.Dir("c/many");
    for (int i = 0; i < copies; ++i) {
        std::ofstream(many + "/" + std::to_string(i)) << "same";
    }
    auto run = RunCli({"-q", "--format", "json", tree.Path("o"), tree.Path("c")});
    ASSERT_EQ(run.status, 0) << run.err.substr(0, 2000);
    const json document = json::parse(run.out);
    const json& matched = document["rows"][0]["matched"];
    ASSERT_EQ(matched.size(), static_cast<std::size_t>(copies + 1));
    EXPECT_EQ(matched[0], "zz|bar");  // the folder's own files are listed first
    EXPECT_EQ(matched[1], "many/0");

    // A file-size limit far below the JSON's size: the write fails after the move.
    ProgramEnv limited;
    limited.fileSizeLimit = 4096;
    auto rebuilt = RunCli({"-q", "--format", "json", "--rebuild", "-o", tree.Path("out.json"),
                           tree.Path("o"), tree.Path("c")},
                          limited);
    EXPECT_EQ(rebuilt.status, 2);
    EXPECT_EQ(ReadFileBytes(tree.Path("c/o/one.txt")), "same");
    EXPECT_FALSE(PathExists(tree.Path("c/zz|bar")));
    EXPECT_NE(rebuilt.err.find("moved       " + tree.Path("c/zz|bar") + " -> " +
                               tree.Path("c/o/one.txt")),
              std::string::npos)
        << rebuilt.err.substr(0, 2000);
}

}  // namespace
}  // namespace morvell
