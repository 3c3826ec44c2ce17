// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/RowStore.h"

namespace morvell {
namespace {

// Every cell reads back the bytes written, whatever form the store keeps them in.
TEST(RowStore, CellsReadBackExactly) {
    const std::vector<std::string> texts = {
        "",
        "0",
        "7",
        "1000000",
        "007",  // leading zero: not a number
        "-1",
        "123456789012345678901234",  // too long for a number
        "9DD4E461268C8034F5C8564E155C67A6",
        "9dd4e461268c8034f5c8564e155c67a6",  // lower case stays lower case
        "9DD4E461268C8034F5C8564E155C67A",   // odd length
        "0A",
        "ABC*",  // odd hex before the mark
        "9DD4E461268C8034F5C8564E155C67A6*",
        "*",
        "sub/文件a.txt",
        std::string("a\0b", 3),
        "\xff\xfe not UTF-8",
        std::string(300000, 'x'),  // above the size that gets a block of its own
        "b.txt|c.txt|sub/d.txt",
    };
    RowStore store;
    for (const std::string& text : texts) {
        const int row = store.Append(text);
        for (int column = 1; column < kColumnCount; ++column) store.Set(row, column, text);
    }
    ASSERT_EQ(store.Count(), static_cast<int>(texts.size()));
    for (int row = 0; row < store.Count(); ++row)
        for (int column = 0; column < kColumnCount; ++column)
            EXPECT_EQ(store.Get(row, column), texts[static_cast<std::size_t>(row)])
                << "row " << row << " column " << column;
    EXPECT_EQ(store.Get(-1, 0), "");
    EXPECT_EQ(store.Get(store.Count(), 0), "");
    EXPECT_EQ(store.Get(0, kColumnCount), "");
}

TEST(RowStore, OverwritesResetAndClear) {
    RowStore store;
    for (int i = 0; i < 10000; ++i) {  // more than one block of rows
        const int row = store.Append(std::to_string(i + 1));
        store.Set(row, kNameColumn, "name" + std::to_string(i));
    }
    // A cell rewritten many times (a match list growing name by name) keeps only its last text,
    // and the store does not keep every earlier one.
    std::string names;
    for (int i = 0; i < 3000; ++i) {
        names += (i ? "|" : "") + std::string(100, 'n');
        store.Set(9999, kMatchNamesColumn, names);
    }
    EXPECT_EQ(store.Get(9999, kMatchNamesColumn), names);
    EXPECT_LT(store.HeldBytes(), std::size_t{40} << 20);

    store.Set(5, kMatchCountColumn, "2");
    store.Set(5, kNameColumn, "renamed");
    store.ResetMatchColumns();
    EXPECT_EQ(store.Get(5, kMatchCountColumn), "");
    EXPECT_EQ(store.Get(9999, kMatchNamesColumn), "");
    EXPECT_EQ(store.Get(5, kNameColumn), "renamed");
    EXPECT_EQ(store.Get(9998, kNameColumn), "name9998");
    EXPECT_EQ(store.Get(4096, kNumberColumn), "4097");

    store.Clear();
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(store.Get(0, kNameColumn), "");
    EXPECT_EQ(store.Append("1"), 0);
}

}  // namespace
}  // namespace morvell
