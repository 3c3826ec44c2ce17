// SPDX-License-Identifier: GPL-3.0-or-later
// What morvell-cli's machine outputs say of names: the files' real names, byte for byte, whatever
// their letter case or encoding; and nothing of the window's Chinese texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "CliTestSupport.h"

namespace morvell {
namespace {

using nlohmann::json;
using test::ProgramEnv;
using test::ReadFileBytes;
using test::RunCli;
using test::TempTree;

// The bytes a "...Hex" member gives, decoded here on their own: two hex digits a byte.
std::string FromHex(const json& hex) {
    const std::string text = hex.get<std::string>();
    EXPECT_EQ(text.size() % 2, 0u) << text;
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

// A name as a script reads it from the JSON: from `key`Hex when that is there, else from `key`.
std::string ExactName(const json& object, const std::string& key) {
    const auto hex = object.find(key + "Hex");
    return hex != object.end() ? FromHex(*hex) : object.at(key).get<std::string>();
}

// The same for the i-th name of an array member.
std::string ExactName(const json& object, const std::string& key, std::size_t i) {
    const auto hex = object.find(key + "Hex");
    if (hex != object.end() && !(*hex)[i].is_null()) return FromHex((*hex)[i]);
    return object.at(key)[i].get<std::string>();
}

// The files tell which row is which by their content; each name must lead to the file.
TEST(CliNames, JsonAndTableGiveTheRealNamesAndJsonTheExactBytesOfAnyName) {
    TempTree tree;
    const std::string original = tree.Dir("Orig\xFE");  // a folder name that is not UTF-8 either
    const std::string comparison = tree.Dir("comp");
    tree.File("Orig\xFE/Sub/ReadMe.TXT", "readme");
    tree.File("Orig\xFE/Caf\xE9/R\xE9sum\xE9.TXT", "latin1");
    tree.File("Orig\xFE/Linked\xE9", "linked");
    tree.File("comp/Backup.TXT", "readme");
    tree.File("comp/Copie\xFF.Bin", "latin1");
    tree.File("comp/plain.txt", "latin1");
    ASSERT_EQ(::link((original + "/Linked\xE9").c_str(), (comparison + "/Hard\xE9").c_str()), 0);

    auto run = RunCli({original, comparison, "--format", "json", "--rebuild", "--dry-run"});
    ASSERT_EQ(run.status, 1) << run.err;  // Linked's only match is itself
    const json doc = json::parse(run.out);
    EXPECT_EQ(ExactName(doc["settings"], "original"), original);
    EXPECT_EQ(ExactName(doc["settings"], "comparison"), comparison);
    EXPECT_FALSE(doc["settings"].contains("comparisonHex"));  // valid UTF-8: no hex

    const json& rows = doc["rows"];
    ASSERT_EQ(rows.size(), 3u) << run.out;
    struct Expected {
        std::string name;
        std::string content;
        std::vector<std::string> matched;
        std::vector<std::string> sameFile;
    };
    // In listing order: the folder's own files, then its subfolders'.
    const std::vector<Expected> expected{
        {"Linked\xE9", "linked", {"Hard\xE9"}, {"Hard\xE9"}},
        {"Caf\xE9/R\xE9sum\xE9.TXT", "latin1", {"Copie\xFF.Bin", "plain.txt"}, {}},
        {"Sub/ReadMe.TXT", "readme", {"Backup.TXT"}, {}},
    };
    for (std::size_t r = 0; r < expected.size(); ++r) {
        const json& row = rows[r];
        const Expected& want = expected[r];
        SCOPED_TRACE(row.dump());
        const std::string name = ExactName(row, "name");
        EXPECT_EQ(name, want.name);
        EXPECT_EQ(ReadFileBytes(original + "/" + name), want.content);
        EXPECT_EQ(row.contains("nameHex"), name != "Sub/ReadMe.TXT");
        ASSERT_EQ(row["matched"].size(), want.matched.size());
        for (std::size_t i = 0; i < want.matched.size(); ++i) {
            const std::string match = ExactName(row, "matched", i);
            EXPECT_EQ(match, want.matched[i]);
            EXPECT_EQ(ReadFileBytes(comparison + "/" + match), want.content);
        }
        ASSERT_EQ(row.value("sameFile", json::array()).size(), want.sameFile.size());
        for (std::size_t i = 0; i < want.sameFile.size(); ++i)
            EXPECT_EQ(ExactName(row, "sameFile", i), want.sameFile[i]);
    }
    // Hex only beside the names that need it: null for plain.txt, no member for Backup.TXT.
    EXPECT_TRUE(rows[1]["matchedHex"][1].is_null());
    EXPECT_FALSE(rows[2].contains("matchedHex"));

    // The rebuild's paths as well: each source is the file, each target where its original's
    // name puts it.
    const json& rebuild = doc["rebuild"];
    const std::string root = comparison + "/Orig\xFE";
    EXPECT_EQ(ExactName(rebuild, "targetRoot"), root);
    std::vector<std::pair<std::string, std::string>> moves;
    for (const json& move : rebuild["moves"])
        moves.emplace_back(ExactName(move, "source"), ExactName(move, "target"));
    EXPECT_EQ(moves, (std::vector<std::pair<std::string, std::string>>{
                         {comparison + "/Hard\xE9", root + "/Linked\xE9"},
                         {comparison + "/Copie\xFF.Bin", root + "/Caf\xE9/R\xE9sum\xE9.TXT"},
                         {comparison + "/Backup.TXT", root + "/Sub/ReadMe.TXT"}}))
        << rebuild.dump();

    // The table shows the real names too (bytes that are not UTF-8 as U+FFFD).
    run = RunCli({original, comparison});
    EXPECT_NE(run.out.find("Sub/ReadMe.TXT"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Backup.TXT"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Caf\xEF\xBF\xBD/R\xEF\xBF\xBDsum\xEF\xBF\xBD.TXT"), std::string::npos)
        << run.out;
}

// The first code point of the window's Chinese (or any CJK) text in `bytes`, if any: CJK
// ideographs, their radicals and punctuation, kana, Hangul, and the full-width forms the window's
// texts use for ":", "(" and ",".
std::optional<std::size_t> CjkAt(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (length == 1 || i + length > bytes.size()) {
            ++i;
            continue;
        }
        char32_t cp = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        if ((cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x2E80 && cp <= 0x9FFF) ||
            (cp >= 0xA960 && cp <= 0xA97F) || (cp >= 0xAC00 && cp <= 0xD7FF) ||
            (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
            (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x20000 && cp <= 0x3FFFF))
            return i;
        i += length;
    }
    return std::nullopt;
}

bool Ascii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Every kind of run, with ASCII names only: whatever the command line says (table, JSON, rebuild
// reports, progress, messages, help), in any situation, is in English.
// Names that JSON must escape (a quote, a backslash, control bytes, a line break) come back as
// they are, beside plain ones, in every row member and in the unmatched comparison files.
TEST(CliNames, JsonEscapesWhatJsonTextCannotHoldAsItIs) {
    TempTree tree;
    const std::string original = tree.Dir("orig");
    const std::string comparison = tree.Dir("comp");
    const std::vector<std::string> names{"q\"uote", "back\\slash", "tab\tand\x01\x7F",
                                         "line\nbreak", "plain"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        tree.File("orig/" + names[i], std::to_string(i));
        tree.File("comp/" + names[i], std::to_string(i));
        tree.File("comp/extra " + names[i], "extra " + std::to_string(i));
    }
    auto run = RunCli({original, comparison, "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> rowNames, matched;
    const json doc = json::parse(run.out);
    for (const json& row : doc["rows"]) {
        rowNames.push_back(row.at("name").get<std::string>());
        matched.push_back(row.at("matched").at(0).get<std::string>());
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::sort(rowNames.begin(), rowNames.end());
    std::sort(matched.begin(), matched.end());
    EXPECT_EQ(rowNames, sorted);
    EXPECT_EQ(matched, sorted);

    run = RunCli({original, comparison, "--format", "json", "--show", "unmatched"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> unmatched;
    const json unmatchedDoc = json::parse(run.out);
    for (const json& row : unmatchedDoc["rows"])
        unmatched.push_back(row.at("name").get<std::string>().substr(6));
    std::sort(unmatched.begin(), unmatched.end());
    EXPECT_EQ(unmatched, sorted);
}

TEST(CliNames, NoWindowTextReachesTheCommandLine) {
    TempTree tree;
    ASSERT_TRUE(Ascii(tree.Root())) << tree.Root();
    ASSERT_EQ(::chmod(tree.Root().c_str(), 0755), 0);  // for nobody
    tree.Make({{"o/Dir/A.txt", "aaa"},
               {"o/b.txt", "bbb"},
               {"o/c.txt", "ccc"},
               {"o/d.txt", "unique"},
               {"o/e.txt", ""},
               {"o/Linked", "lll"},
               {"o/Locked.txt", "locked"},
               {"o/big.bin", std::string(3000, 'g')},
               {"c/x.bin", "aaa"},
               {"c/y/q.dat", "bbb"},
               {"c/z.dat", "ccc"},
               {"c/o/c.txt", "other"},  // the rebuild finds its target taken
               {"c/big", std::string(3000, 'g')},
               {"inner/a", "1"},
               {"inner/c/b", "1"}});  // a comparison folder inside the original one
    const std::string o = tree.Path("o");
    const std::string c = tree.Path("c");
    ASSERT_EQ(::link(tree.Path("o/Linked").c_str(), tree.Path("c/hard").c_str()), 0);
    ASSERT_EQ(::chmod(tree.Path("o/Locked.txt").c_str(), 0), 0);
    const std::string list = tree.Path("o.md5");
    const std::string notAList = tree.Path("o/b.txt");
    const test::ProgramRun listed = RunCli({"--write-list", "coreutils", "-o", list, o});
    ASSERT_NE(ReadFileBytes(list), "") << listed.err;

    struct Case {
        std::vector<std::string> args;
        ProgramEnv env = {};
    };
    ProgramEnv slow;  // the large-file path, with the progress display
    slow.set = {{"MORVELL_TIER_LIMIT", "1000"}};
    slow.stderrOnTerminal = true;
    ProgramEnv unprivileged;  // Locked.txt cannot be read
    unprivileged.withoutRoot = true;
    ProgramEnv badLimit;
    badLimit.set = {{"MORVELL_TIER_LIMIT", "12k"}};
    std::vector<Case> cases{
        {{o, c}},
        {{o, c, "--format", "json"}},
        {{o, c, "--format", "csv"}},  // the CSV is the window's: only what goes to stderr counts
        {{o, c, "--format", "json"}, slow},
        {{o, c, "--no-subfolders", "-a", "sha256"}, slow},
        {{o, c, "--rebuild", "--dry-run"}},
        {{o, c, "--rebuild", "--dry-run", "--format", "json"}},
        {{o, c, "--rebuild", "--dry-run", "--format", "csv"}},
        {{tree.Path("inner"), tree.Path("inner/c"), "--rebuild", "--dry-run"}},
        {{"--write-list", "coreutils", o}},
        {{"--write-list", "json", o}},
        {{list, c}},
        {{o, list, "--format", "json"}},
        // Errors.
        {{o}},
        {{o, c, "--bogus"}},
        {{o, c, "-a", "MD7"}},
        {{o, c, "--format", "xml"}},
        {{o, c, "--dry-run"}},
        {{o, tree.Path("missing")}},
        {{o, o + "/"}},
        {{notAList, c}},
        {{o, list, "--rebuild"}},
        {{o, c, "-o", c}},
        {{o, c}, badLimit},
        {{"--write-list", "hashdeep", "-a", "SHA512", o}},
        {{"--help"}},
        {{"--version"}},
    };
    if (test::WhyCliCannotRunWithoutRoot().empty())
        cases.push_back({{o, c, "--format", "json"}, unprivileged});
    else
        std::printf("left out the run as nobody: %s\n", test::WhyCliCannotRunWithoutRoot().c_str());
    // Last, as it moves files: a real rebuild, then one that finds every target taken.
    cases.push_back({{o, c, "--rebuild"}});
    cases.push_back({{o, c, "--rebuild", "--format", "json"}});

    for (const Case& test : cases) {
        std::string what;
        for (const std::string& arg : test.args) what += arg + " ";
        SCOPED_TRACE(what);
        const test::ProgramRun run = RunCli(test.args, test.env);
        EXPECT_NE(run.status, -1);
        const bool csv = what.find("--format csv") != std::string::npos;
        const std::string said = (csv ? std::string() : run.out) + run.err;
        EXPECT_FALSE(said.empty());
        if (const std::optional<std::size_t> at = CjkAt(said))
            ADD_FAILURE() << "window text at byte " << *at << ": "
                          << said.substr(*at >= 40 ? *at - 40 : 0, 120);
    }
    EXPECT_EQ(ReadFileBytes(tree.Path("c/o/b.txt")), "bbb");  // the rebuild was made
}

}  // namespace
}  // namespace morvell
