// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DigestTestHelpers.h"
#include "digest/Digest.h"

namespace morvell {
namespace {

// Upper-cases only the ASCII letters a to z and leaves every other byte alone, so a published
// lower-case digest can be compared with the upper-case text the engine gives; "d41d" becomes
// "D41D".
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    return text;
}

// One expected result: the algorithm, the bytes fed to it, and the digest text that must come out
// once upper-cased.
struct KnownAnswer {
    DigestAlgorithm algorithm;
    std::string input;
    std::string digest;  // as published (lower case)
};

// Eighty bytes is more than one 64-byte block, so for the algorithms with that block size these
// vectors cover input spanning two blocks.
const std::string kDigits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// Published vectors: RFC 1319 (MD2), RFC 1320 (MD4), RFC 1321 (MD5), FIPS 180 (SHA family).
const std::vector<KnownAnswer> kKnownAnswers = {
    {kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {kMd5, kDigits80, "57edf4a22be3c955ac49da2e2107b67a"},
    {kMd2, "", "8350e5a3e24c153df2275c9f80692773"},
    {kMd2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {kMd2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {kMd2, kDigits80, "d5976f79d83d3a0dc9806c3c66f3efd8"},
    {kMd4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {kMd4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {kMd4, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {kMd4, kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    {kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {kSha384, "",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b"
     "95b"},
    {kSha384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c82"
     "5a7"},
    {kSha512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {kSha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
};

// Each vector is traced by its algorithm name and input, so a failing one is named. The text must
// match, and its length must match DigestTextLength, which is 32 for MD5.
TEST(DigestBytes, PublishedVectorsInUpperCaseHex) {
    for (const auto& known : kKnownAnswers) {
        SCOPED_TRACE(std::string(AlgorithmItemText(known.algorithm)) + " of \"" + known.input +
                     "\"");
        const std::string text = DigestBytes(known.input, known.algorithm);
        EXPECT_EQ(text, Upper(known.digest));
        EXPECT_EQ(text.size(), DigestTextLength(known.algorithm));
    }
}

// Integers that name none of the algorithms are cast to DigestAlgorithm. Every entry point must
// then give empty text or zero, and a Digester built from one reports itself invalid, accepts
// Update and still gives no text.
TEST(DigestBytes, AValueOutsideTheSevenGivesNoText) {
    for (int number : {-1, 0, 8, 100}) {
        SCOPED_TRACE(number);
        const auto algorithm = static_cast<DigestAlgorithm>(number);
        EXPECT_EQ(DigestBytes("abc", algorithm), "");
        EXPECT_EQ(DigestBytes("", algorithm), "");
        Digester digester(algorithm);
        EXPECT_FALSE(digester.Valid());
        digester.Update("abc", 3);
        EXPECT_EQ(digester.FinalText(), "");
        EXPECT_EQ(AlgorithmItemText(algorithm), "");
        EXPECT_EQ(DigestTextLength(algorithm), 0u);
    }
}

TEST(Digester, FeedingInPiecesGivesTheDigestOfTheWhole) {
    // Odd piece sizes cross every algorithm's block boundary in different places.
    const std::string data = test::PatternBytes(300'001);
    for (DigestAlgorithm algorithm : kAllAlgorithms) {
        SCOPED_TRACE(AlgorithmItemText(algorithm));
        Digester digester(algorithm);
        ASSERT_TRUE(digester.Valid());
        std::size_t offset = 0;
        // Piece sizes run 1, 4, 13, 40, 121, and so on up to 88573, which together cover 132854
        // bytes. The next size, 265720, is clipped to the 167147 bytes that remain, and the loop
        // stops there.
        for (std::size_t piece = 1; offset < data.size(); piece = piece * 3 + 1) {
            const std::size_t size = std::min(piece, data.size() - offset);
            digester.Update(data.data() + offset, size);
            offset += size;
        }
        EXPECT_EQ(digester.FinalText(), test::ReferenceDigest(data, algorithm));
        // One result per digester: asking again gives nothing rather than another digest.
        EXPECT_EQ(digester.FinalText(), "");
    }
}

// "ab" goes in before the move and "c" after it. The result must equal the one-shot digest of
// "abc", so input buffered short of a block has to travel with the moved object.
TEST(Digester, MovedDigesterCarriesItsState) {
    Digester first(kSha256);
    first.Update("ab", 2);
    Digester second(std::move(first));
    second.Update("c", 1);
    EXPECT_EQ(second.FinalText(), DigestBytes("abc", kSha256));
}

// 0x0A gives "0A": the leading zero is kept, so each byte always gives exactly two digits.
TEST(HexDigestText, TwoUpperCaseDigitsPerByte) {
    const unsigned char bytes[] = {0x00, 0x0A, 0xAB, 0xF0, 0xFF};
    EXPECT_EQ(HexDigestText(bytes), "000AABF0FF");
    EXPECT_EQ(HexDigestText({}), "");
}

TEST(HexDigitValue, ReadsBackEveryByteAndNothingButUpperCaseDigits) {
    // Every byte value makes a round trip: its two digits, read back as high*16+low, must give the
    // byte again. For 0xAB the text is "AB", and 10*16+11 = 171.
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        const std::string text = HexDigestText(std::span(&byte, 1));
        EXPECT_EQ(HexDigitValue(text[0]) * 16 + HexDigitValue(text[1]), value) << text;
    }
    // The neighbours of the digit ranges, and lower case.
    for (char c : {'/', ':', '@', 'G', '`', 'a', 'f', ' ', '\0'})
        EXPECT_EQ(HexDigitValue(c), -1) << static_cast<int>(c);
}

// Position, name, lookup by name and text length must agree for each of the seven entries. Each
// length is twice the digest's byte count, so SHA256's 32 bytes give 64 digits.
TEST(AlgorithmNames, ItemOrderTextsAndLengthsAgree) {
    // In the order of 比对方式's items.
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"MD5", 32},    {"MD2", 32},    {"MD4", 32},    {"SHA1", 40},
        {"SHA256", 64}, {"SHA384", 96}, {"SHA512", 128}};
    ASSERT_EQ(kAllAlgorithms.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const auto& [name, length] = expected[index];
        SCOPED_TRACE(name);
        const DigestAlgorithm algorithm = kAllAlgorithms[index];
        EXPECT_EQ(AlgorithmAtIndex(static_cast<int>(index)), algorithm);
        EXPECT_EQ(AlgorithmItemText(algorithm), name);
        EXPECT_EQ(AlgorithmFromItemText(name), algorithm);
        EXPECT_EQ(DigestTextLength(algorithm), length);
    }
    // Lookup by name is exact: lower case, a dashed form, a bare prefix or a trailing space each
    // give no algorithm.
    for (const char* unknown : {"", "md5", "SHA", "SHA-256", "MD5 "})
        EXPECT_EQ(AlgorithmFromItemText(unknown), std::nullopt) << unknown;
    // Nothing selected (-1), or an index past the items: no algorithm, and no name.
    for (int index : {-1, 7, 100}) EXPECT_EQ(AlgorithmAtIndex(index), std::nullopt) << index;
    // An absent algorithm has the empty name, the same as a value outside the enumeration.
    EXPECT_EQ(AlgorithmItemText(std::nullopt), "");
}

}  // namespace
}  // namespace morvell
