// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "TempTree.h"
#include "scan/FolderListing.h"
#include "window/WindowTexts.h"

namespace morvell {
namespace {

using test::TempTree;
using Strings = std::vector<std::string>;

Strings Relative(const TempTree& tree, const Strings& paths) {
    Strings out;
    for (const auto& p : paths) out.push_back(p.substr(tree.Root().size() + 1));
    return out;
}

TEST(FolderListing, SubfoldersLevelByLevelWithinEachBranch) {
    TempTree tree;
    tree.Make({{"F/f.txt", "1"},
               {"F/B/b.txt", "2"},
               {"F/A/a.txt", "3"},
               {"F/A/A2/a2.txt", "4"},
               {"F/A/A1/a1.txt", "5"},
               {"F/A/A1/X/x.txt", "6"},
               {"F/B/B1/b1.txt", "7"}});
    const std::string f = tree.Path("F");

    Strings subfolders = {"kept"};
    EXPECT_EQ(ListSubfolders(f, subfolders), 6);
    EXPECT_EQ(Relative(tree, Strings(subfolders.begin() + 1, subfolders.end())),
              (Strings{"F/A", "F/B", "F/A/A1", "F/A/A2", "F/A/A1/X", "F/B/B1"}));

    Strings files = {"left over from an earlier run"};
    EXPECT_EQ(ListFolderFiles(f, files, 1), 7);
    EXPECT_EQ(Relative(tree, files), (Strings{"F/f.txt", "F/A/a.txt", "F/B/b.txt", "F/A/A1/a1.txt",
                                              "F/A/A2/a2.txt", "F/A/A1/X/x.txt", "F/B/B1/b1.txt"}));

    // Only the value 1 includes the subfolders.
    for (int include : {0, 2}) {
        EXPECT_EQ(ListFolderFiles(f, files, include), 1);
        EXPECT_EQ(Relative(tree, files), Strings{"F/f.txt"});
    }
}

TEST(FolderListing, NameOrderAndEntryKinds) {
    TempTree tree;
    tree.Make({{"_u", "x"},
               {"readme", "x"},
               {"b.txt", "x"},
               {"README", "x"},
               {"apple.txt", "x"},
               {"Apple", "x"},
               {"a", "x"},
               {"1.txt", "x"},
               {".hidden", "x"},
               {".git/config", "x"},
               {"Sub/ReadMe.TXT", "x"},
               {"empty/", ""}});
    const std::string root = tree.Root();
    ASSERT_EQ(::symlink("b.txt", tree.Path("link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink("Sub", tree.Path("link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("missing", tree.Path("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("..", tree.Path("Sub/loop").c_str()), 0);
    ASSERT_EQ(::mkfifo(tree.Path("fifo").c_str(), 0644), 0);
    tree.File(std::string("new\nline"), "x");
    tree.File(std::string("bad\xff\xfe.TXT"), "x");

    Strings files;
    ListFolderFiles(root, files, 1);
    EXPECT_EQ(Relative(tree, files),
              (Strings{".hidden", "1.txt", "a", "Apple", "apple.txt", "b.txt", "bad\xff\xfe.TXT",
                       "link-to-file", "new\nline", "README", "readme", "_u", "Sub/ReadMe.TXT"}));
}

TEST(FolderListing, UnreadableSubfolderContributesNothing) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root from reading a folder";
    TempTree tree;
    tree.Make({{"A/a.txt", "x"}, {"B/Deep/d.txt", "x"}, {"C/c.txt", "x"}});
    ASSERT_EQ(::chmod(tree.Path("B").c_str(), 0), 0);
    Strings files;
    EXPECT_EQ(ListFolderFiles(tree.Root(), files, 1), 2);
    EXPECT_EQ(Relative(tree, files), (Strings{"A/a.txt", "C/c.txt"}));
}

TEST(FolderListing, RootAndTrailingSeparatorJoinOnce) {
    EXPECT_EQ(JoinedFolderText("/"), "/");
    EXPECT_EQ(PrefixLength("/"), 1);
    EXPECT_EQ(JoinedFolderText("/data"), "/data/");
    EXPECT_EQ(PrefixLength("/data"), 6);
    EXPECT_EQ(DisplayName("/Sub/A.TXT", PrefixLength("/")), "Sub/a.txt");

    Strings files;
    ListFolderFiles("/", files, 0);
    for (const auto& p : files) {
        ASSERT_GE(p.size(), 2u);
        EXPECT_EQ(p[0], '/');
        EXPECT_EQ(p.find('/', 1), std::string::npos) << p;
    }

    TempTree tree;
    tree.File("a", "x");
    EXPECT_EQ(ListFolderFiles(tree.Root() + "/", files, 1), 1);
    EXPECT_EQ(files, Strings{tree.Root() + "/a"});

    // An empty folder text names no folder (joined it would be "/").
    files = {"old"};
    EXPECT_EQ(ListFolderFiles("", files, 1), 0);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(ListFolderFiles(tree.Path("missing"), files, 1), 0);
}

TEST(FolderListing, TextHelpers) {
    // Only A-Z change; a letter after a high byte is lowered too (UTF-8 has no double-byte rule).
    EXPECT_EQ(LowerAscii("文件A.TXT"), "文件a.txt");
    EXPECT_EQ(LowerAscii("\xff"
                         "AZ[@"),
              "\xff"
              "az[@");

    // The file's own name is lower-cased, folder names keep their case.
    EXPECT_EQ(DisplayName("/d/Sub/ReadMe.TXT", 3), "Sub/readme.txt");
    EXPECT_EQ(DisplayName("/d/X", 3), "x");
    EXPECT_EQ(DisplayName("/d/", 3), "");
    EXPECT_EQ(DisplayName("/d", 3), "");

    const std::string bad = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    for (const Case& c : std::vector<Case>{
             {"plain a/b.txt", "plain a/b.txt"},
             {"文件\n名", "文件\n名"},
             {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
             {"a\xFF"
              "b",
              "a" + bad + "b"},
             {"\xE6\x96", bad},                            // cut short: one replacement
             {"\xC0\xAF", bad + bad},                      // overlong form
             {"\xED\xA0\x80", bad + bad + bad},            // surrogate
             {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // above U+10FFFF
             {"\xE6\x96"
              "A",
              bad + "A"},
         }) {
        EXPECT_EQ(DisplayText(c.in), c.out) << c.in;
    }
}

// The names of a digest list, in any order, come back in the order listing the folder gives: the
// same tree listed and rebuilt from its names, with and without subfolders.
TEST(ListingOrder, NamesInAnyOrderComeBackInTheListingsOrder) {
    TempTree tree;
    tree.Make({{"b.txt", "1"},
               {"A.txt", "2"},
               {"_x", "3"},
               {"Sub/z", "4"},
               {"Sub/a", "5"},
               {"sub2/q", "6"},
               {"Sub/Deep/k", "7"},
               {"sub2/In/r", "8"},
               {"Sub/Deep/More/m", "9"},
               {".hidden/h", "10"},
               {".dotfile", "11"},
               {"README", "12"},
               {"readme", "13"}});
    for (int subfolders : {1, 0}) {
        SCOPED_TRACE(subfolders);
        Strings listed;
        ListFolderFiles(tree.Root(), listed, subfolders);
        for (std::string& path : listed) path = path.substr(tree.Root().size() + 1);
        Strings expected = listed;
        if (subfolders == 1)
            expected.insert(std::find(expected.begin(), expected.end(), "Sub/a"), ".hidden/h");
        // Reversed, each folder's names together; and interleaved, the folders taking turns (one
        // seen before comes back after others). Each with a name inside a hidden folder the
        // listing never enters: a list keeps it, where that folder's name puts it (before "Sub"),
        // unless subfolders are left out.
        Strings reversed(listed.rbegin(), listed.rend());
        Strings interleaved;
        for (std::size_t i = 0; i < listed.size(); ++i)
            interleaved.push_back(listed[(i * 5) % listed.size()]);
        ASSERT_EQ(std::gcd(listed.size(), std::size_t{5}), 1u);  // every name once
        for (Strings shuffled : {reversed, interleaved}) {
            shuffled.push_back(".hidden/h");
            Strings rebuilt;
            for (std::size_t index : ListingOrder(
                     shuffled.size(), [&](std::size_t i) { return std::string_view(shuffled[i]); },
                     subfolders))
                rebuilt.push_back(shuffled[index]);
            EXPECT_EQ(rebuilt, expected);
        }
    }
}

// Within a folder the names come in NameLess order, whichever byte first tells two apart: one
// past the 16th, letter case alone, a length of 15, 16 or 17 bytes, a byte above 0x7F; names equal
// but for case keep the order of their bytes, and equal names the list's order.
TEST(ListingOrder, NamesOfOneFolderComeInNameOrderWhereverTheyDiffer) {
    const std::string head16 = "IMG_20190401_12a";  // 16 bytes
    Strings names;
    for (const std::string& base :
         {head16, head16.substr(0, 15), head16.substr(0, 8), std::string("img_20190401_12A")}) {
        for (const std::string& tail :
             {std::string(), std::string("b"), std::string("B"), std::string("\xC3\xA9"),
              std::string("_edited.JPG"), std::string("_edited.jpg"), std::string("0"),
              std::string("\x7F")})
            names.push_back(base + tail);
    }
    names.push_back(head16 + "b");  // the same name twice: the list's order
    names.push_back("A");
    names.push_back("a");
    // Each name in the root and in a subfolder, in an order of no sense.
    Strings listed;
    ASSERT_EQ(std::gcd(names.size(), std::size_t{11}), 1u);  // every name once
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[(i * 11) % names.size()];
        listed.push_back(name);
        listed.push_back("Sub/" + name);
    }
    Strings expected;
    for (const std::string& folder : {std::string(), std::string("Sub/")}) {
        Strings inFolder;
        for (const std::string& name : listed)
            if (folder.empty() ? name.find('/') == std::string::npos : name.starts_with(folder))
                inFolder.push_back(name.substr(folder.size()));
        std::stable_sort(inFolder.begin(), inFolder.end(),
                         [](const std::string& a, const std::string& b) { return NameLess(a, b); });
        for (const std::string& name : inFolder) expected.push_back(folder + name);
    }
    Strings ordered;
    const std::vector<std::size_t> order = ListingOrder(
        listed.size(), [&](std::size_t i) { return std::string_view(listed[i]); }, 1);
    for (std::size_t index : order) ordered.push_back(listed[index]);
    EXPECT_EQ(ordered, expected);
    // Equal names keep the list's order: the first of the pair comes first.
    const auto first =
        std::find(order.begin(), order.end(),
                  static_cast<std::size_t>(std::find(listed.begin(), listed.end(), head16 + "b") -
                                           listed.begin()));
    ASSERT_NE(first, order.end());
    EXPECT_EQ(listed[*(first + 1)], head16 + "b");
    EXPECT_LT(*first, *(first + 1));
}

}  // namespace
}  // namespace morvell
