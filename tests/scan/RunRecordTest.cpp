// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "digest/FileStamp.h"
#include "scan/RunRecord.h"

namespace morvell {
namespace {

using Strings = std::vector<std::string>;

// Names keep every byte (NUL-free bytes of any kind, empty names too) through appends, shrinking,
// growing and dropping entries anywhere.
TEST(NameColumn, KeepsEveryByteThroughDropsAndResizes) {
    NameColumn names = {"/a/One", "", "/a/\xff\xfe two", "/a/b/c"};
    names.push_back("/x/Tail");
    EXPECT_EQ(names, (Strings{"/a/One", "", "/a/\xff\xfe two", "/a/b/c", "/x/Tail"}));

    names.DropFlagged({1, 0, 0, 1, 0});
    EXPECT_EQ(names, (Strings{"", "/a/\xff\xfe two", "/x/Tail"}));
    names.push_back("after");
    EXPECT_EQ(names.back(), "after");

    names.resize(2);
    names.resize(3);
    EXPECT_EQ(names, (Strings{"", "/a/\xff\xfe two", ""}));
    EXPECT_EQ(names.ByteCount(), 9u);
    names.DropFlagged({1, 1, 1});
    EXPECT_TRUE(names.empty());
}

// A folder's paths keep the folder's text once: whole paths read back byte for byte, relative
// ones without it; a path outside the folder is refused. A column of no folder takes any path.
TEST(PathColumn, KeepsTheFolderOnceAndEveryPathWhole) {
    PathColumn paths;
    paths.SetFolder("/data/A/");
    paths.push_back("/data/A/x/One.TXT");
    paths.PushRelative("\xff/two");
    paths.push_back("/data/A/three");
    EXPECT_THROW(paths.push_back("/data/B/four"), std::invalid_argument);
    EXPECT_EQ(paths, (Strings{"/data/A/x/One.TXT", "/data/A/\xff/two", "/data/A/three"}));
    EXPECT_EQ(paths.Relative(0), "x/One.TXT");
    EXPECT_EQ(paths.RelativeBytes(), 9u + 5u + 5u);

    paths.DropFlagged({0, 1, 0});
    EXPECT_EQ(paths.Relative(1), "three");
    paths.SetFolder("");
    paths.push_back("/cmp/p");
    EXPECT_EQ(paths, (Strings{"/cmp/p"}));
}

// Digests go in as hex of either case and come out as upper-case hex; the composite mark and
// "no digest" are kept beside the bytes, and each counts when two entries are compared.
TEST(DigestColumn, KeepsBytesAndFlagsAndComparesAllOfThem) {
    DigestColumn digests = {"", "00ff10ab", "00FF10AB*", "0123abcd"};
    EXPECT_EQ(digests, (Strings{"", "00FF10AB", "00FF10AB*", "0123ABCD"}));
    EXPECT_EQ(digests.Width(), 4u);
    EXPECT_EQ(digests.Bytes(1), std::string("\x00\xff\x10\xab", 4));
    EXPECT_FALSE(digests.Has(0));
    EXPECT_TRUE(digests.Composite(2));

    DigestColumn other = {"00FF10AB", ""};
    EXPECT_TRUE(digests.Same(1, other, 0));
    EXPECT_FALSE(digests.Same(2, other, 0));  // composite against plain
    EXPECT_FALSE(digests.Same(0, other, 1));  // no digest matches nothing, not even none

    digests.DropFlagged({0, 1, 0, 0});
    EXPECT_EQ(digests, (Strings{"", "00FF10AB*", "0123ABCD"}));
    digests.resize(4);
    EXPECT_EQ(digests[3], "");
    digests.push_back("DEADBEEF");
    EXPECT_EQ(digests[4], "DEADBEEF");
}

// A digest of another width or that is no hex is the caller's fault: it is refused and leaves the
// column as it was.
TEST(DigestColumn, RefusesTextsThatAreNoDigestOfItsWidth) {
    DigestColumn digests = {"ABCD"};
    for (const char* text : {"ABCDEF", "AB", "ABC", "ABCG", "*", "AB CD"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(digests.push_back(text), std::invalid_argument);
        EXPECT_EQ(digests, (Strings{"ABCD"}));
    }
}

// Stamps that tell only a size (a list's entries) and whole stamps (files on disk) read back the
// same, whichever came first, through drops and changes.
TEST(StampColumn, GivesBackEveryStampWhateverItHolds) {
    FileStamp whole;
    whole.size = 7;
    whole.mtimeNs = 11;
    whole.device = 3;
    whole.inode = 99;
    FileStamp sizeOnly;
    sizeOnly.size = 5;

    StampColumn stamps = {sizeOnly, FileStamp{}};
    stamps.push_back(whole);
    stamps.push_back(sizeOnly);
    EXPECT_EQ(stamps, (std::vector<FileStamp>{sizeOnly, FileStamp{}, whole, sizeOnly}));

    stamps.DropFlagged({1, 0, 0, 0});
    EXPECT_EQ(stamps, (std::vector<FileStamp>{FileStamp{}, whole, sizeOnly}));

    StampColumn sizes = {sizeOnly, sizeOnly};
    sizes.Set(1, whole);
    sizes.resize(3);
    EXPECT_EQ(sizes, (std::vector<FileStamp>{sizeOnly, whole, FileStamp{}}));
}

}  // namespace
}  // namespace morvell
