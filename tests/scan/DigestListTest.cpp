// SPDX-License-Identifier: GPL-3.0-or-later
// Digest lists: every format gives back the odd names it holds, byte for byte; a list that is wrong
// fails with the line that is wrong, never with a wrong entry; and the lists agree with the tools
// of each format (md5sum/sha256sum, rhash, hashdeep) both ways, where those are installed.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "TempTree.h"
#include "scan/lists/DigestList.h"

namespace morvell {
namespace {

using Names = std::vector<std::string>;

// Names that break naive line, field and escape handling.
const Names kOddNames = {
    "plain.txt", "sp ace", " lead",       "trail ",  "-dash",   "a\\b",    "\\lead",
    "l\nf",      "c\rr",   "ends\r",      "ü名.txt", "bad\xff", "co,mma",  "p (x) = y",
    "x)",        "sub/in", "sub/d,eep/f", "\\n",     "(paren",  "a) = b)",
};

// Each name gets its own contents, so a digest read back matches only its own name. The tool tests
// use the same contents to work out what each file should hash to. Example: "sp ace" gives
// "contents of sp ace", 18 bytes.
std::string Contents(const std::string& name) {
    return "contents of " + name;
}

// Builds a list holding each name the format can hold. Names that ListFormatHolds refuses are
// skipped (for hashdeep, a name with an LF or a final CR). Each kept entry gets its Contents size
// and digest. The non-ASCII folder tests whether hashdeep and JSON give back a multibyte folder
// byte for byte.
DigestList ListOf(ListFormat format, DigestAlgorithm algorithm, const Names& names) {
    DigestList list;
    list.format = format;
    list.algorithm = algorithm;
    list.folder = "/srv/数据/folder";
    // Pre-incremented, so the first kept entry is number 1. Skipped names take no number, so the
    // numbers stay consecutive.
    std::int64_t number = 0;
    for (const std::string& name : names) {
        if (!ListFormatHolds(format, name)) continue;
        const std::string contents = Contents(name);
        list.entries.push_back({++number, name, static_cast<std::int64_t>(contents.size()),
                                DigestBytes(contents, algorithm)});
    }
    return list;
}

// Name -> digest (and size where the format keeps it), the part every format must keep.
std::map<std::string, std::string> Digests(const DigestList& list) {
    // Keeps only the digest for each name, so comparisons through this map ignore entry order,
    // numbers and sizes.
    std::map<std::string, std::string> digests;
    for (const ListEntry& entry : list.entries) digests[entry.name] = entry.digest;
    return digests;
}

// Success becomes the fixed text "(read)" and failure becomes its message. One EXPECT_EQ then
// checks an expected failure, and an unexpected success shows plainly in the diff.
std::string ReadFailure(std::string_view bytes, std::optional<DigestAlgorithm> asked = {}) {
    const auto read = ReadDigestList(bytes, asked);
    return read ? std::string("(read)") : read.Why().Text();
}

// Round trip over every format and algorithm: write ListText, read it back with the algorithm
// given, then read it again without it where the text alone can tell.
TEST(DigestListTest, EveryFormatGivesBackTheOddNamesExactly) {
    for (ListFormat format :
         {ListFormat::kCoreutils, ListFormat::kBsdTag, ListFormat::kHashdeep, ListFormat::kJson}) {
        for (DigestAlgorithm algorithm : kAllAlgorithms) {
            SCOPED_TRACE(std::string(ListFormatName(format)) + " " +
                         std::string(AlgorithmItemText(algorithm)));
            // ListOf has already dropped the names this format cannot hold, so the count and
            // entries below compare only the kept names.
            const DigestList list = ListOf(format, algorithm, kOddNames);
            const std::string text = ListText(list);
            const auto read = ReadDigestList(text, algorithm);
            ASSERT_TRUE(read) << read.Why().Text() << "\n" << text;
            EXPECT_EQ(read->format, format);
            EXPECT_EQ(read->algorithm, algorithm);
            ASSERT_EQ(read->entries.size(), list.entries.size());
            for (std::size_t i = 0; i < list.entries.size(); ++i) {
                const ListEntry& want = list.entries[i];
                const ListEntry& got = read->entries[i];
                EXPECT_EQ(got.name, want.name);
                EXPECT_EQ(got.digest, want.digest);
                // Only hashdeep and JSON keep a size and the other formats read back -1. Only JSON
                // keeps the entry number and the others read back 0.
                const bool sized = format == ListFormat::kHashdeep || format == ListFormat::kJson;
                EXPECT_EQ(got.size, sized ? want.size : -1);
                EXPECT_EQ(got.number, format == ListFormat::kJson ? want.number : 0);
            }
            if (format == ListFormat::kHashdeep || format == ListFormat::kJson) {
                EXPECT_EQ(read->folder, list.folder);
            }
            // Where the content names the algorithm, nobody needs to say it.
            if (format != ListFormat::kCoreutils || DigestTextLength(algorithm) != 32) {
                const auto unasked = ReadDigestList(text);
                ASSERT_TRUE(unasked) << unasked.Why().Text();
                EXPECT_EQ(unasked->algorithm, algorithm);
                EXPECT_EQ(Digests(*unasked), Digests(list));
            }
        }
    }
}

// Exact bytes per format for two entries: a name with a space, and a name with a backslash and an
// LF.
TEST(DigestListTest, WritesTheLinesTheToolsWrite) {
    DigestList list;
    list.algorithm = kMd5;
    // The uppercase digest is written in lower case. The second entry's empty digest with size 0
    // is written as the digest of zero bytes, the well-known empty-input MD5.
    list.entries = {{1, "a b", 3, "900150983CD24FB0D6963F7D28E17F72"},
                    {2, "a\\b\nc", 0, ""}};  // zero bytes: no digest made
    // A name with a backslash or LF makes the line start with a backslash, and inside the name
    // "\\" stands for a backslash and "\n" for an LF.
    list.format = ListFormat::kCoreutils;
    EXPECT_EQ(ListText(list),
              "900150983cd24fb0d6963f7d28e17f72  a b\n"
              "\\d41d8cd98f00b204e9800998ecf8427e  a\\\\b\\nc\n");
    list.format = ListFormat::kBsdTag;
    EXPECT_EQ(ListText(list),
              "MD5 (a b) = 900150983cd24fb0d6963f7d28e17f72\n"
              "\\MD5 (a\\\\b\\nc) = d41d8cd98f00b204e9800998ecf8427e\n");
    // Hashdeep cannot hold a name with an LF, so the second entry goes before its text is checked.
    // The folder is written on the "Invoked from" header line and the name gets a "./" prefix.
    list.format = ListFormat::kHashdeep;
    list.entries.pop_back();
    list.folder = "/data";
    EXPECT_EQ(ListText(list),
              "%%%% HASHDEEP-1.0\n%%%% size,md5,filename\n## Invoked from: /data\n## \n"
              "3,900150983cd24fb0d6963f7d28e17f72,./a b\n");
}

// A name or folder that is not valid UTF-8 is written as "nameHex", upper-case hex of its bytes. A
// valid name is written only as "name". Both kinds, and the folder, must read back to the same
// bytes.
TEST(DigestListTest, JsonKeepsNamesThatAreNotUtf8) {
    DigestList list = ListOf(ListFormat::kJson, kSha1, {"ok.txt", "bad\xff\xfe", "\xed\xa0\x80"});
    list.folder = "/mnt/\xc0\xaf";
    const std::string text = ListText(list);
    EXPECT_NE(text.find("\"name\": \"ok.txt\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"nameHex\": \"6F6B"), std::string::npos) << text;  // valid: no hex
    // The bytes of "bad\xff\xfe" are 62 61 64 FF FE in hex.
    EXPECT_NE(text.find("\"nameHex\": \"626164FFFE\""), std::string::npos) << text;
    const auto read = ReadDigestList(text);
    ASSERT_TRUE(read) << read.Why().Text();
    EXPECT_EQ(read->folder, list.folder);
    EXPECT_EQ(Digests(*read), Digests(list));
}

// Lists as other tools or hand editing leave them must still read, giving MD5 digests in the form
// DigestBytes returns whatever case the text used.
TEST(DigestListTest, ReadsWhatListsMadeElsewhereHold) {
    const std::string md5 = DigestBytes(std::string_view("abc"), kMd5);
    std::string lower = md5;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        std::string text;
        std::optional<DigestAlgorithm> asked;
        Names names;
    };
    const std::vector<Case> cases = {
        {"binary marker, CRLF, no final LF", lower + " *a\r\n" + md5 + "  b", kMd5, {"a", "b"}},
        {"comments and blank lines", "# made by hand\n\n" + lower + "  a\n\n", kMd5, {"a"}},
        {"rhash's padded tag words", "MD5   (a) = " + lower + "\n", {}, {"a"}},
        {"hashdeep's own header, absolute and ./ names",
         "%%%% HASHDEEP-1.0\r\n%%%% size,md5,filename\r\n## Invoked from: /x\r\n"
         "## $ hashdeep -r .\r\n##\r\n3," +
             lower + ",./a\r\n3," + lower + ",/x/b,c\r\n",
         {},
         {"a", "/x/b,c"}},
        {"byte-order mark", "\xEF\xBB\xBF" + lower + "  a\n", kMd5, {"a"}},
        // A name may end in CR on Linux: only a list whose every line ends in CR LF loses one CR
        // a line, as its line end.
        {"LF line ends: a CR ending a name is the name's",
         lower + "  a\r\n" + lower + "  b\n",
         kMd5,
         {"a\r", "b"}},
        {"CR LF line ends: the CR before the LF is the line's, one more the name's",
         lower + "  a\r\r\n" + lower + "  b\r\n",
         kMd5,
         {"a\r", "b"}},
        {"CRs after a tag's digest or a hashdeep header are nobody's name",
         "MD5 (a\r) = " + lower + "\r\nMD5 (b) = " + lower + "\n",
         {},
         {"a\r", "b"}},
        {"a hashdeep list of LF line ends, one header line in CR LF",
         "%%%% HASHDEEP-1.0\r\n%%%% size,md5,filename\n3," + lower + ",./a\r\n",
         {},
         {"a\r"}},
    };
    // Each case is read with its own asked algorithm, or none where the tag or the hashdeep
    // columns say MD5. The names must come back in the list's order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = ReadDigestList(c.text, c.asked);
        ASSERT_TRUE(read) << read.Why().Text();
        EXPECT_EQ(read->algorithm, kMd5);
        Names names;
        for (const ListEntry& entry : read->entries) {
            names.push_back(entry.name);
            EXPECT_EQ(entry.digest, md5);
        }
        EXPECT_EQ(names, c.names);
    }
}

// A hashdeep list may carry several digest columns in any order. The reader takes the asked one,
// or else SHA256 even though sha1 comes later in the columns.
TEST(DigestListTest, HashdeepWithSeveralDigestsGivesTheOneAskedElseTheStrongest) {
    const std::string md5 = DigestBytes(std::string_view("x"), kMd5);
    const std::string sha1 = DigestBytes(std::string_view("x"), kSha1);
    const std::string sha256 = DigestBytes(std::string_view("x"), kSha256);
    const std::string tiger(48, 'a');
    // The filename is the last column, so the commas in "./n,a,me" belong to the name, which comes
    // back as "n,a,me" without "./".
    const std::string text = "%%%% HASHDEEP-1.0\n%%%% size,md5,tiger,sha256,sha1,filename\n1," +
                             md5 + "," + tiger + "," + sha256 + "," + sha1 + ",./n,a,me\n";
    for (auto [asked, algorithm, digest] :
         {std::tuple{std::optional<DigestAlgorithm>(), kSha256, sha256},
          std::tuple{std::optional(kMd5), kMd5, md5},
          std::tuple{std::optional(kSha1), kSha1, sha1}}) {
        const auto read = ReadDigestList(text, asked);
        ASSERT_TRUE(read) << read.Why().Text();
        EXPECT_EQ(read->algorithm, algorithm);
        ASSERT_EQ(read->entries.size(), 1u);
        EXPECT_EQ(read->entries[0].digest, digest);
        EXPECT_EQ(read->entries[0].name, "n,a,me");
        EXPECT_EQ(read->entries[0].size, 1);
    }
    EXPECT_EQ(ReadFailure(text, kSha512),
              "line 2: the list has md5, tiger, sha256, sha1, not SHA512");
    // With no digest among MD5, SHA1 and SHA256, an unasked read fails and names those three as
    // the ones it could take.
    EXPECT_EQ(ReadFailure("%%%% HASHDEEP-1.0\n%%%% size,tiger,filename\n1," + tiger + ",a\n"),
              "line 2: the list has tiger, none of MD5, SHA1, SHA256");
}

// Every wrong list must fail with the exact text, naming the line for line formats or the files
// index for JSON, never reading a wrong entry.
TEST(DigestListTest, AWrongListFailsNamingTheLine) {
    const std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
    const std::string sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    const std::string sha256 = DigestBytes(std::string_view(), kSha256);
    const std::string header = "%%%% HASHDEEP-1.0\n%%%% size,md5,filename\n";
    const std::string nul(1, '\0');
    struct Case {
        std::string text;
        std::optional<DigestAlgorithm> asked;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {md5 + "  a\n",
         {},
         "line 1: a 32-digit digest may be MD5, MD4 or MD2, and the list does not say which"},
        {"\n" + sha1 + "  a\n" + md5 + "  b\n",
         {},
         "line 3: a 32-digit digest after lines of 40 (lines of different algorithms)"},
        {sha1.substr(1) + "  a\n",
         {},
         "line 1: a 39-digit digest is no known algorithm's (32, 40, 64, 96 or 128 digits)"},
        {sha1 + "  a\n", kSha256, "line 1: a 40-digit digest, but SHA256 has 64"},
        {sha1 + "  a\n" + sha1 + "  b\n" + sha1.substr(0, 20),
         {},
         "line 3: not a \"<hex>  <name>\" line of the list's format (the list ends in the middle "
         "of this line)"},
        {sha1 + "  a\n" + "\\" + sha1 + "  a\\tb\n",
         {},
         "line 2: a malformed escape in the name (only \\\\, \\n and \\r are known)"},
        {"\\" + sha1 + "  ab\\\n",
         {},
         "line 1: a malformed escape in the name (only \\\\, \\n and \\r are known)"},
        {sha1 + "  a\nSHA1 (b) = " + sha1 + "\n",
         {},
         "line 2: not a \"<hex>  <name>\" line of the list's format"},
        {sha1 + "  \n", {}, "line 1: no file name"},
        {"hello world\n", {}, "line 1: a line of no known list format"},
        {"SHA1 (a) = " + sha1 + "\nSHA256 (b) = " + sha256 + "\n",
         {},
         "line 2: a SHA256 line after SHA1 lines (lines of different algorithms)"},
        {"SHA1 (a) = " + sha1 + "\n", kMd5, "line 1: a SHA1 line, but MD5 was asked for"},
        {"SHA1 (a) = " + sha1.substr(2) + "\n", {}, "line 1: a 38-digit digest, but SHA1 has 40"},
        {"SHA1 (a) = " + sha1 + "\nSHA1 (b)",
         {},
         "line 2: no \") = \" before the digest (the list ends in the middle of this line)"},
        {"SHA3 (a) = " + sha1 + "\n", {}, "line 1: no known algorithm is called \"SHA3\""},
        {"SHA1 (a) = " + sha1 + "\nSHA1 (b) = " + sha1.substr(1) + "g\n",
         {},
         "line 2: the digest is not hex"},
        // The name is read before the digest: a line wrong in both fails for its name.
        {"\\SHA1 (a\\tb) = zz\n",
         {},
         "line 1: a malformed escape in the name (only \\\\, \\n and \\r are known)"},
        {header + "0," + md5 + ",./a\n1," + md5.substr(1) + ",./b\n",
         {},
         "line 4: a 31-digit md5 digest, but md5 has 32"},
        {header + "0," + md5,
         {},
         "line 3: fewer fields than the columns \"size,md5,filename\" (the list ends in the "
         "middle of this line)"},
        {header + "x," + md5 + ",a\n", {}, "line 3: the size is not a number of bytes"},
        {header + "0," + md5 + ",./\n", {}, "line 3: no file name"},
        {header + "%%%% size,sha1,filename\n",
         {},
         "line 3: columns other than those of the list's first header"},
        {"%%%% HASHDEEP-1.0\n0," + md5 + ",a\n",
         {},
         "line 2: a file line before the \"%%%% size,...,filename\" line"},
        // No columns by the end: the failure names the last line, empty as it is.
        {"%%%% HASHDEEP-1.0\n## comment\n\n", {}, "line 3: no \"%%%% size,...\" line"},
        {"{\"algorithm\": \"MD5\", \"files\": [{\"name\": \"a\", \"digest\": \"" + sha1 + "\"}]}",
         {},
         "JSON files[0]: a 40-digit digest, but MD5 has 32"},
        {"{\"algorithm\": \"MD5\", \"files\": [{\"name\": \"a\", \"digest\": \"" + md5 +
             "\"}, {\"name\": \"b\", \"digest\": \"" + md5.substr(1) + "x\"}]}",
         {},
         "JSON files[1]: the digest is not hex"},
        {"{\"algorithm\": \"MD5\", \"files\": []}", kSha1,
         "JSON: a MD5 list, but SHA1 was asked for"},
        {"{\"algorithm\": \"MD5\", \"files\": [{\"nameHex\": \"4\", \"digest\": \"" + md5 + "\"}]}",
         {},
         "JSON files[0]: \"nameHex\" is not hex of bytes"},
        {"{\"algorithm\": \"MD5\", \"files\": [{\"name\": \"a\", \"size\": -1, \"digest\": \"" +
             md5 + "\"}]}",
         {},
         "JSON files[0]: \"size\" is not a whole number of at least 0"},
        // A NUL byte cuts a name short wherever the system is given it: no list may hold one.
        {md5 + "  a" + nul + "b\n", kMd5,
         "line 1: a NUL byte in the name (no file name holds one)"},
        {"\\" + md5 + "  a\\n" + nul + "\n", kMd5,
         "line 1: a NUL byte in the name (no file name holds one)"},
        {"MD5 (a" + nul + ") = " + md5 + "\n",
         {},
         "line 1: a NUL byte in the name (no file name holds one)"},
        {header + "0," + md5 + ",./a\n0," + md5 + ",./.." + nul + "\n",
         {},
         "line 4: a NUL byte in the name (no file name holds one)"},
        {header + "## Invoked from: .." + nul + "\n",
         {},
         "line 3: a NUL byte in the folder (no folder name holds one)"},
        {"{\"algorithm\": \"MD5\", \"files\": [{\"name\": \"a\\u0000b\", \"digest\": \"" + md5 +
             "\"}]}",
         {},
         "JSON files[0]: a NUL byte in the name (no file name holds one)"},
        {"{\"algorithm\": \"MD5\", \"files\": [{\"name\": \"a\", \"nameHex\": \"6100\", "
         "\"digest\": \"" +
             md5 + "\"}]}",
         {},
         "JSON files[0]: a NUL byte in the name (no file name holds one)"},
        {"{\"folder\": \"..\\u0000\", \"algorithm\": \"MD5\", \"files\": []}",
         {},
         "JSON: a NUL byte in the folder (no folder name holds one)"},
        {std::string(100000, '[') + "\n", {}, "line 1: a line of no known list format"},
        {"{" + std::string(100000, '['), {}, "JSON nested deeper than a digest list"},
        {"", {}, "no file lines in the list"},
    };
    // The text in the trace is cut to 200 bytes, since two cases hold 100000 brackets.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 200));
        EXPECT_EQ(ReadFailure(c.text, c.asked), c.failure);
    }
    // The parser's own word for JSON that is not JSON, with its line.
    EXPECT_NE(ReadFailure("{\n\"algorithm\": \"MD5\",\n\"files\": [}\n").find("line 3"),
              std::string::npos);
}

// A JSON list is judged as a whole, as its text says once read to the end: a key's last value is
// the one that counts wherever it stands, the header before the files, the parser's word before
// either, and nesting too deep before all.
TEST(DigestListTest, AJsonListIsJudgedAsAWhole) {
    // Names and values are put into the JSON text as they are, so only plain names with no quotes
    // or backslashes are used here.
    const std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
    const std::string sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    const auto file = [](const std::string& name, const std::string& digest) {
        return "{\"name\": \"" + name + "\", \"digest\": \"" + digest + "\"}";
    };
    // The algorithm and the names read, or why the list was refused.
    const auto read = [](const std::string& text) {
        const auto list = ReadDigestList(text);
        if (!list) return list.Why().Text();
        std::string said(AlgorithmItemText(list->algorithm));
        for (const ListEntry& entry : list->entries) said += " " + entry.name;
        return said;
    };
    // Counting the outer object, deep8 nests 8 levels and deep9 nests 9. The cases show 8 is
    // accepted and 9 refused, even in a key the reader does not use.
    const std::string deep8 = "\"x\": [[[[[[[1]]]]]]]";
    const std::string deep9 = "\"x\": [[[[[[[[1]]]]]]]]";
    // The cases, in order: the algorithm counts though it follows the files. A repeated key takes
    // its last value, so a later "files": 1 leaves no array. A bad folderHex fails before a wrong
    // digest. A non-object file fails by its index. Too deep fails even after a stray token.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"files\": [" + file("a", md5) + "], \"algorithm\": \"MD5\"}", "MD5 a"},
        {"{\"algorithm\": \"SHA1\", \"files\": [" + file("a", md5) + "], \"algorithm\": \"MD5\"}",
         "MD5 a"},
        {"{\"algorithm\": \"MD5\", \"files\": [" + file("a", sha1) + "], \"files\": [" +
             file("b", md5) + "]}",
         "MD5 b"},
        {"{\"algorithm\": \"MD5\", \"files\": [" + file("a", md5) + "], \"files\": 1}",
         "JSON: no \"files\" array"},
        {"{\"algorithm\": \"MD5\", \"files\": [{\"name\": 1, \"name\": \"c\", \"digest\": \"" +
             md5 + "\"}]}",
         "MD5 c"},
        {"{\"files\": [" + file("a", sha1) + "], \"algorithm\": \"MD5\", \"folderHex\": \"0\"}",
         "JSON: \"folderHex\" is not hex of bytes"},
        {"{\"files\": [" + file("a", sha1) + "], \"algorithm\": \"MD5\"}",
         "JSON files[0]: a 40-digit digest, but MD5 has 32"},
        {"{\"algorithm\": \"MD5\", \"files\": [1, " + file("a", md5) + "]}",
         "JSON files[0]: not an object"},
        {"{\"algorithm\": \"MD5\", " + deep8 + ", \"files\": [" + file("a", md5) + "]}", "MD5 a"},
        {"{\"algorithm\": \"MD5\", " + deep9 + ", \"files\": [" + file("a", md5) + "]}",
         "JSON nested deeper than a digest list"},
        {"{\"algorithm\": \"MD5\", \"files\": [] x " + deep9 + "}",
         "JSON nested deeper than a digest list"},
    };
    for (const auto& [text, said] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read(text), said);
    }
    // A wrong entry before JSON that is not JSON: the parser's word.
    EXPECT_EQ(read("{\"algorithm\": \"MD5\", \"files\": [" + file("a", sha1) + "], }")
                  .rfind("not valid JSON: ", 0),
              0u);
}

// Capabilities per format. Hashdeep refuses SHA512 and MD4, and a BSD tag can carry MD2. Hashdeep
// cannot hold an LF or a final CR but keeps a CR inside a name, while coreutils escapes an LF.
TEST(DigestListTest, FormatsKnowWhatTheyHold) {
    EXPECT_TRUE(ListFormatSupports(ListFormat::kHashdeep, kSha256));
    EXPECT_FALSE(ListFormatSupports(ListFormat::kHashdeep, kSha512));
    EXPECT_FALSE(ListFormatSupports(ListFormat::kHashdeep, kMd4));
    EXPECT_TRUE(ListFormatSupports(ListFormat::kBsdTag, kMd2));
    EXPECT_FALSE(ListFormatHolds(ListFormat::kHashdeep, "l\nf"));
    EXPECT_FALSE(ListFormatHolds(ListFormat::kHashdeep, "ends\r"));
    EXPECT_TRUE(ListFormatHolds(ListFormat::kHashdeep, "c\rr"));
    EXPECT_TRUE(ListFormatHolds(ListFormat::kCoreutils, "l\nf"));
    // Each format's name maps back to the same format; an unknown name such as "csv" gives
    // nullopt.
    for (ListFormat format :
         {ListFormat::kCoreutils, ListFormat::kBsdTag, ListFormat::kHashdeep, ListFormat::kJson})
        EXPECT_EQ(ListFormatFromName(ListFormatName(format)), format);
    EXPECT_EQ(ListFormatFromName("csv"), std::nullopt);
}

// ---- the tools of each format, run over a tree of the odd names

struct ToolRun {
    // -1 when popen failed or the command did not exit normally; otherwise its exit code.
    int status = -1;
    // Only standard output; commands that want error text too add 2>&1.
    std::string output;
};

// Runs the command through the shell with popen and reads standard output to EOF before pclose
// waits for it. Example: a tool that prints its failure and exits 1 gives status 1 and its stdout.
ToolRun Shell(const std::string& command) {
    ToolRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool Installed(const char* tool) {
    // The shell builtin "command -v" exits 0 only when the tool is found; its output and errors
    // are thrown away.
    return Shell(std::string("command -v ") + tool + " >/dev/null 2>&1").status == 0;
}

// Wraps text in single quotes for the shell, writing each quote inside as '\'' (close, escaped
// quote, reopen). Example: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Fixture holding a temporary tree of odd names. It runs tools over the tree and compares what
// they list with digests worked out from Contents. MakeTree must come first, since Root, Tool and
// Expected all rely on the tree and names_.
class ToolInterop : public ::testing::Test {
  protected:
    // A tree of `names` (and one zero-byte file), each holding Contents(name).
    void MakeTree(const Names& names) {
        names_ = names;
        names_.push_back("empty");
        for (const std::string& name : names)
            tree_.File("tree/" + name, name == "empty" ? "" : Contents(name));
        tree_.File("tree/empty", "");
    }
    std::string Root() const { return tree_.Path("tree"); }

    // Runs `tool` in the tree over every file, given as relative names without "./".
    ToolRun Tool(const std::string& tool) const {
        // find -printf '%P\0' gives each path relative to the tree without "./" and ends it with a
        // NUL, so names holding LF or CR pass through xargs -0 whole. The "--" stops "-dash" from
        // being read as an option.
        return Shell("cd " + Quoted(Root()) + " && find . -type f -printf '%P\\0' | xargs -0 " +
                     tool + " --");
    }

    // The digest each file should have: Contents(name), or zero bytes for "empty".
    std::map<std::string, std::string> Expected(DigestAlgorithm algorithm) const {
        std::map<std::string, std::string> digests;
        for (const std::string& name : names_)
            digests[name] = DigestBytes(name == "empty" ? "" : Contents(name), algorithm);
        return digests;
    }

    // Writes `list` beside the tree and returns its path.
    std::string Save(const DigestList& list) {
        // Each save takes a new name, list-1, list-2 and so on, so an earlier list in the tree is
        // never overwritten.
        return tree_.File("list-" + std::to_string(++saved_), ListText(list));
    }

    DigestList OurList(ListFormat format, DigestAlgorithm algorithm) const {
        DigestList list = ListOf(format, algorithm, names_);
        for (ListEntry& entry : list.entries)
            if (entry.name == "empty") entry = {entry.number, "empty", 0, ""};
        return list;
    }

    // Runs the tool, requires exit status 0, and reads its output. It checks the algorithm and
    // that every file's digest matches Expected. "asked" is needed only where the output alone
    // cannot say, such as bare 32-digit lines.
    void ExpectReads(const std::string& tool, DigestAlgorithm algorithm,
                     std::optional<DigestAlgorithm> asked = {}) {
        SCOPED_TRACE(tool);
        const ToolRun run = Tool(tool);
        ASSERT_EQ(run.status, 0) << run.output;
        const auto read = ReadDigestList(run.output, asked);
        ASSERT_TRUE(read) << read.Why().Text() << "\n" << run.output;
        EXPECT_EQ(read->algorithm, algorithm);
        EXPECT_EQ(Digests(*read), Expected(algorithm)) << run.output;
    }

    test::TempTree tree_;
    Names names_;
    int saved_ = 0;
};

// rhash takes "\" for a folder separator and writes names as they are (LF lost; a last CR kept,
// as the list's line ends are LF alone).
const Names kRhashNames = {"plain.txt", "sp ace",  " lead",   "-dash",  "c\rr",
                           "ends\r",    "ü名.txt", "bad\xff", "co,mma", "p (x) = y",
                           "x)",        "sub/in",  "(paren"};

TEST_F(ToolInterop, CoreutilsReadsOurListsAndWeReadItsLists) {
    // Both tools must be present or the test is skipped.
    if (!Installed("md5sum") || !Installed("sha256sum")) GTEST_SKIP() << "md5sum is not installed";
    MakeTree(kOddNames);
    // Ours pass its check, in the listed folder.
    for (auto [format, algorithm, check] :
         {std::tuple{ListFormat::kCoreutils, kMd5, "md5sum"},
          std::tuple{ListFormat::kCoreutils, kSha256, "sha256sum"},
          std::tuple{ListFormat::kBsdTag, kSha256, "sha256sum"},
          std::tuple{ListFormat::kBsdTag, kSha1, "sha1sum"}}) {
        // Each of our lists is checked from the tree's root, because its names are relative.
        // --strict makes any line the tool cannot parse fail the check, so a zero exit means every
        // line was understood and matched.
        const std::string list = Save(OurList(format, algorithm));
        const ToolRun run = Shell("cd " + Quoted(Root()) + " && " + check + " -c --strict " +
                                  Quoted(list) + " 2>&1");
        EXPECT_EQ(run.status, 0) << check << " " << ListFormatName(format) << ":\n" << run.output;
    }
    // Its lines are exactly ours.
    const ToolRun md5sum = Tool("md5sum");
    const auto read = ReadDigestList(md5sum.output, kMd5);
    ASSERT_TRUE(read) << read.Why().Text();
    EXPECT_EQ(ListText(*read), md5sum.output);
    // md5sum's bare 32-digit lines need the algorithm given. The 64- and 128-digit lines and the
    // --tag lines say theirs.
    ExpectReads("md5sum", kMd5, kMd5);
    ExpectReads("md5sum -b", kMd5, kMd5);
    ExpectReads("sha256sum", kSha256);
    ExpectReads("sha256sum --tag", kSha256);
    ExpectReads("md5sum --tag", kMd5);
    ExpectReads("sha512sum", kSha512);
}

TEST_F(ToolInterop, WeReadRhashLists) {
    if (!Installed("rhash")) GTEST_SKIP() << "rhash is not installed";
    // rhash runs over kRhashNames, not the full set of odd names.
    MakeTree(kRhashNames);
    // Untagged 32-digit output needs MD5 given, while --bsd tag lines name the algorithm
    // themselves, MD4 included.
    ExpectReads("rhash --md5", kMd5, kMd5);
    ExpectReads("rhash --sha256", kSha256);
    ExpectReads("rhash --sha1", kSha1);
    ExpectReads("rhash --bsd --sha256", kSha256);
    ExpectReads("rhash --bsd --md4", kMd4);
}

TEST_F(ToolInterop, HashdeepAuditsOurListsAndWeReadItsLists) {
    if (!Installed("hashdeep")) GTEST_SKIP() << "hashdeep is not installed";
    Names names;
    // Only names a hashdeep list can hold go into the tree, so the audit compares exactly the
    // files our list names.
    for (const std::string& name : kOddNames)
        if (ListFormatHolds(ListFormat::kHashdeep, name)) names.push_back(name);
    MakeTree(names);
    for (DigestAlgorithm algorithm : {kMd5, kSha1, kSha256}) {
        const std::string list = Save(OurList(ListFormat::kHashdeep, algorithm));
        // -a audits the tree against the known list given with -k. -r recurses and -l keeps names
        // relative, to match our "./" names. A pass must both exit 0 and print "Audit passed".
        const ToolRun run =
            Shell("cd " + Quoted(Root()) + " && hashdeep -a -k " + Quoted(list) + " -r -l . 2>&1");
        EXPECT_EQ(run.status, 0) << AlgorithmItemText(algorithm) << ":\n" << run.output;
        EXPECT_NE(run.output.find("Audit passed"), std::string::npos) << run.output;
    }
    // Its audit notices a file that changed since our list.
    const std::string list = Save(OurList(ListFormat::kHashdeep, kSha256));
    // After a change the audit must fail. The file is then restored so the reads below still match
    // Expected.
    tree_.File("tree/plain.txt", "changed");
    const ToolRun changed =
        Shell("cd " + Quoted(Root()) + " && hashdeep -a -k " + Quoted(list) + " -r -l . 2>&1");
    EXPECT_NE(changed.status, 0) << changed.output;
    tree_.File("tree/plain.txt", Contents("plain.txt"));

    const auto hashdeep = [&](const std::string& options) {
        return Shell("cd " + Quoted(Root()) + " && hashdeep " + options + " -r -l .");
    };
    // Plain hashdeep output is read as SHA256 unless MD5 is asked for; "-c sha1" gives SHA1 alone;
    // from four columns the asked SHA1 is taken.
    for (auto [options, asked, algorithm] :
         {std::tuple{"", std::optional<DigestAlgorithm>(), kSha256},
          std::tuple{"", std::optional(kMd5), kMd5},
          std::tuple{"-c sha1", std::optional<DigestAlgorithm>(), kSha1},
          std::tuple{"-c md5,sha1,sha256,tiger", std::optional(kSha1), kSha1}}) {
        SCOPED_TRACE(options);
        const ToolRun run = hashdeep(options);
        ASSERT_EQ(run.status, 0) << run.output;
        const auto read = ReadDigestList(run.output, asked);
        ASSERT_TRUE(read) << read.Why().Text() << "\n" << run.output;
        EXPECT_EQ(read->algorithm, algorithm);
        EXPECT_EQ(Digests(*read), Expected(algorithm)) << run.output;
        // The folder read back is Root, because hashdeep runs from there and records that folder.
        EXPECT_EQ(read->folder, Root());
    }
}

}  // namespace
}  // namespace morvell
