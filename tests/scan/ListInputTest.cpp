// SPDX-License-Identifier: GPL-3.0-or-later
// A digest list in place of a folder: every name that stands for a file inside the folder is
// taken, hidden ones too, in one spelling; a name that would reach outside it, or that no file can
// have, fails the whole list naming its line; and a rebuilt tree always gets one proper name.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "scan/lists/ListInput.h"

namespace morvell {
namespace {

using Names = std::vector<std::string>;

// Every entry line in these tests carries this digest, which is the MD5 of the single byte "x" as
// DigestBytes spells it. So each taken entry in the first test must come back with exactly this
// digest.
const std::string kDigest = DigestBytes(std::string_view("x"), kMd5);

// Builds one coreutils-style line: the digest, two spaces, the name and an LF. For example,
// Line("a") gives kDigest + "  a\n".
std::string Line(const std::string& name) {
    return kDigest + "  " + name + "\n";
}

// Reads the text as an MD5 list, then turns it into a ListInput at path. A reading failure is
// returned as it stands. So the name failures expected below come from ListInputOf, and only once
// the reading itself has succeeded.
Outcome<ListInput> Input(const std::string& text, const std::string& path = "/lists/photos.md5") {
    Outcome<DigestList> list = ReadDigestList(text, kMd5);
    if (!list) return list.Why();
    return ListInputOf(std::move(*list), path);
}

TEST(ListInput, TakesTheNamesInsideTheFolderAndRefusesTheOthersNamingTheLine) {
    const std::string hashdeep = "%%%% HASHDEEP-1.0\n%%%% size,md5,filename\n";
    // The second file names "../x". A JSON failure is placed by its index in the files array,
    // counted from zero, so it is reported as "files[1]" rather than as a line.
    const std::string json =
        "{\"algorithm\": \"MD5\", \"files\": [{\"name\": \"a\", \"digest\": \"" + kDigest +
        "\"}, {\"name\": \"../x\", \"digest\": \"" + kDigest + "\"}]}";
    struct Case {
        const char* what;
        std::string text;
        Names names;          // when taken
        std::string failure;  // else
    };
    const std::vector<Case> cases = {
        {"hidden names",
         Line("a") + Line(".config/lost-file") + Line(".x") + Line("b/.git/c"),
         {"a", ".config/lost-file", ".x", "b/.git/c"},
         ""},
        {"\".\" pieces and repeated \"/\"",
         Line("./a//b/./c") + Line("././d") + Line(".//e"),
         {"a/b/c", "d", "e"},
         ""},
        {"a \".\" piece last", Line("f/.") + Line("g/h/."), {"f", "g/h"}, ""},
        {"dots that are part of names, not pieces",
         Line("..a") + Line("a..") + Line("...") + Line("b/.c./d"),
         {"..a", "a..", "...", "b/.c./d"},
         ""},
        {"a \"..\" piece",
         Line("a") + Line("a/../x"),
         {},
         "line 2: a \"..\" in the name (a list in place of a folder names files inside it)"},
        {"a \"..\" piece last",
         Line("a") + Line("b/.."),
         {},
         "line 2: a \"..\" in the name (a list in place of a folder names files inside it)"},
        {"\"..\" alone, in hashdeep's spelling",
         hashdeep + "1," + kDigest + ",./..\n",
         {},
         "line 3: a \"..\" in the name (a list in place of a folder names files inside it)"},
        {"in JSON",
         json,
         {},
         "JSON files[1]: a \"..\" in the name (a list in place of a folder "
         "names files inside it)"},
        {"\".\" alone", Line("a") + Line("./."), {}, "line 2: no file name, only \".\""},
        {"a folder",
         Line("a/"),
         {},
         "line 1: the name ends in \"/\" (it names a folder, not a file)"},
        {"absolute among relative",
         Line("a") + Line("/etc/passwd"),
         {},
         "line 2: an absolute name in a list of relative names (line 1)"},
        {"relative among absolute",
         "# made by hand\n" + Line("/x/a") + Line("b"),
         {},
         "line 3: a relative name in a list of absolute names (line 2)"},
        {"an absolute \"..\"",
         Line("/srv/data/a") + Line("/srv/data/../../etc/passwd"),
         {},
         "line 2: a \"..\" in the name (a list in place of a folder names files inside it)"},
        {"absolute names, read from the folder they share",
         Line("/srv/data/a") + Line("/srv/data/sub//b") + Line("/srv/data/./.h/c"),
         {"a", "sub/b", ".h/c"},
         ""},
        {"absolute names sharing a folder's first letters only",
         Line("/srv/data1/a") + Line("/srv/data2/b"),
         {"data1/a", "data2/b"},
         ""},
        {"absolute names sharing no folder", Line("/a") + Line("/b/c"), {"a", "b/c"}, ""},
        {"absolute names, one with repeated \"/\" first",
         Line("//srv/a") + Line("/srv/b"),
         {"a", "b"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome<ListInput> input = Input(c.text);
        // When a failure is expected but the list was taken, "(taken)" is compared instead. The
        // mismatch then shows that the input was accepted.
        if (!c.failure.empty()) {
            EXPECT_EQ(input ? std::string("(taken)") : input.Why().Text(), c.failure);
            continue;
        }
        // The reason is streamed on failure, so a wrongly refused list shows why it was refused.
        ASSERT_TRUE(input) << input.Why().Text();
        Names names;
        // names and digests are parallel columns indexed alike up to size(). Each name is turned
        // into a std::string before it is compared.
        for (std::size_t i = 0; i < input->folder.size(); ++i) {
            names.push_back(std::string(input->folder.names[i]));
            EXPECT_EQ(input->folder.digests[i], kDigest);
        }
        EXPECT_EQ(names, c.names);
        // The folder field keeps the list's own path, even where the names were absolute and read
        // relative to a shared folder such as "/srv/data".
        EXPECT_EQ(input->folder.folder, "/lists/photos.md5");
    }
}

// The whole run's reading of a list goes straight into the columns; what it gives, and each
// failure, must be what reading the list and then taking its entries gives.
void ExpectSameInput(const Outcome<ListInput>& direct, const Outcome<ListInput>& twoSteps) {
    // Both sides must agree on success first. On a mismatch the message shows the failure of
    // whichever side refused: if direct was taken, twoSteps is the one that failed.
    ASSERT_EQ(static_cast<bool>(direct), static_cast<bool>(twoSteps))
        << (direct ? twoSteps.Why().Text() : direct.Why().Text());
    if (!direct) {
        EXPECT_EQ(direct.Why().Text(), twoSteps.Why().Text());
        return;
    }
    EXPECT_EQ(direct->folder.folder, twoSteps->folder.folder);
    // The digests are checked both as strings and with the column's own operator==. This way a
    // difference either comparison can see fails the test.
    EXPECT_EQ(direct->folder.names.Strings(), twoSteps->folder.names.Strings());
    EXPECT_EQ(direct->folder.digests.Strings(), twoSteps->folder.digests.Strings());
    EXPECT_TRUE(direct->folder.digests == twoSteps->folder.digests);
    EXPECT_EQ(direct->folder.sizes, twoSteps->folder.sizes);
    EXPECT_EQ(direct->folder.includeSubfolders, twoSteps->folder.includeSubfolders);
    EXPECT_EQ(direct->rootName, twoSteps->rootName);
    EXPECT_EQ(direct->note, twoSteps->note);
    EXPECT_EQ(direct->algorithm, twoSteps->algorithm);
}

// Works like Input, but passes the asked algorithm through. std::nullopt leaves the reader to
// settle the algorithm from the list itself.
Outcome<ListInput> InTwoSteps(const std::string& text, std::optional<DigestAlgorithm> asked,
                              const std::string& path) {
    Outcome<DigestList> list = ReadDigestList(text, asked);
    if (!list) return list.Why();
    return ListInputOf(std::move(*list), path);
}

TEST(ListInput, ReadStraightIntoColumnsGivesWhatReadingTheEntriesFirstGives) {
    // none is the digest of no bytes at all. lowerNone is its lower-case spelling, so that both
    // readers meet a lower-case digest.
    const std::string none = DigestBytes(std::string_view(), kMd5);
    std::string lowerNone = none;
    std::transform(lowerNone.begin(), lowerNone.end(), lowerNone.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    const std::string sha1 = DigestBytes(std::string_view("x"), kSha1);
    const std::string sha256 = DigestBytes(std::string_view("x"), kSha256);
    const std::string sha256None = DigestBytes(std::string_view(), kSha256);
    // A hashdeep header with both an md5 and a sha256 column. With kMd5 asked, the md5 column is
    // the one expected to be used; the case asking none expects the strongest column.
    const std::string hashdeep = "%%%% HASHDEEP-1.0\n%%%% size,md5,sha256,filename\n";
    const auto json = [](const std::string& files) {
        return "{\"folder\": \"/srv/Photos\", \"algorithm\": \"MD5\", \"files\": [" + files + "]}";
    };
    const auto file = [](const std::string& name, const std::string& digest,
                         const std::string& more = "") {
        return "{\"name\": \"" + name + "\", \"digest\": \"" + digest + "\"" + more + "}";
    };
    struct Case {
        const char* what;
        std::string text;
        // These defaults let most cases give only a description and the text.
        std::optional<DigestAlgorithm> asked = kMd5;
        std::string path = "/lists/photos.md5";
    };
    // Every case only requires the one-pass and two-step readings to agree, whether both take the
    // list or both refuse it with the same text. The grouping into taken, refused and no-file
    // lists is stated by the comments, not asserted.
    const std::vector<Case> cases = {
        // Lists that are taken.
        {"coreutils: pieces dropped, an escaped name, no bytes known by the digest in either case",
         Line("./a//b") + "\\" + kDigest + "  c\\nd\\\\e\n" + none + "  empty\n" + lowerNone +
             " *empty2\n# a comment\n\n" + Line("f/.")},
        {"coreutils without an algorithm asked", sha256 + "  a\n" + sha256None + "  b\n",
         std::nullopt},
        {"coreutils, absolute names sharing a folder",
         Line("/home/u/p/a") + Line("/home/u/p/q/b") + Line("/home/u/p//q/./c")},
        {"coreutils, absolute names sharing only /", Line("/a") + Line("/b/c")},
        {"a name ending in CR in a list of LF line ends", Line("a\r") + Line("b")},
        {"CR LF line ends", kDigest + "  a\r\n" + kDigest + "  b\r\n"},
        {"a byte-order mark", "\xEF\xBB\xBF" + Line("a")},
        {"tag lines", "MD5 (a b) = " + kDigest + "\nMD5   (c) = d) = " + none + "\r\n"},
        {"tag lines of SHA1, none asked", "SHA1 (a) = " + sha1 + "\n", std::nullopt},
        {"hashdeep: sizes, none, zero, a folder, the column asked",
         hashdeep + "## Invoked from: /data/photos\n## \n3," + kDigest + "," + sha256 + ",./a\n," +
             none + "," + sha256None + ",./b\n0," + kDigest + "," + sha256 + ",c/d\n"},
        {"hashdeep: the strongest column", hashdeep + "3," + kDigest + "," + sha256 + ",./a\n",
         std::nullopt},
        {"hashdeep: absolute names", hashdeep + "## Invoked from: /home\n3," + kDigest + "," +
                                         sha256 + ",/home/u/x\n4," + kDigest + "," + sha256 +
                                         ",/home/u/y/z\n"},
        {"hashdeep without files", hashdeep},
        {"JSON: numbers, sizes, a name as hex, a lower-case digest",
         json(file("a", kDigest, ", \"number\": 4, \"size\": 3") + ", " +
              file("x", lowerNone, ", \"nameHex\": \"62ff\"") + ", " +
              file("c", kDigest, ", \"size\": 0"))},
        {"JSON without files", json("")},
        {"JSON of absolute names", json(file("/m/n/a", kDigest) + ", " + file("/m/b", kDigest))},
        {"a list whose folder and path give the tree no name", Line("a"), kMd5, "/lists/.."},

        // Lists the reading refuses.
        {"32 digits with no algorithm asked", Line("a"), std::nullopt},
        {"a line of no known format", Line("a") + "nothing\n"},
        {"lines of two algorithms", sha256 + "  a\n" + sha1 + "  b\n", std::nullopt},
        {"a malformed escape", "\\" + kDigest + "  a\\q\n"},
        {"a last line cut short", Line("a") + kDigest.substr(0, 20)},
        {"an algorithm other than the one asked", "SHA1 (a) = " + sha1 + "\n"},
        {"hashdeep without columns", "%%%% HASHDEEP-1.0\n3," + kDigest + ",./a\n"},
        {"not JSON", "{\"algorithm\": \"MD5\", "},
        {"JSON of a digest too short", json(file("a", kDigest.substr(2)))},
        {"no file lines", "# only\n\n"},
        {"an empty list", ""},
        // The reading's failure is named even where an earlier name stands for no file.
        {"a \"..\" name before a line of no format", Line("../a") + "nothing\n"},

        // Lists whose names stand for no file of the folder.
        {"a \"..\" piece", Line("a") + Line("b/../c") + Line("/d")},
        {"a name ending in /", Line("a") + Line("b/")},
        {"only \".\" pieces", Line("a") + Line("./.")},
        {"an absolute name among relative names", Line("a") + Line("b") + Line("/c") + Line("d")},
        {"a relative name among absolute names", Line("/a") + Line("b")},
        {"hashdeep, a relative name among absolute names",
         hashdeep + "3," + kDigest + "," + sha256 + ",/a\n3," + kDigest + "," + sha256 + ",./b\n"},
        {"JSON, a \"..\" name", json(file("a", kDigest) + ", " + file("../x", kDigest))},
        {"JSON, absolute among relative names",
         json(file("a", kDigest) + ", " + file("b", kDigest) + ", " + file("/c", kDigest))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ReadListInput reads the text straight into columns in one pass. InTwoSteps builds the
        // whole DigestList first and takes its entries after.
        const Outcome<ListInput> direct = ReadListInput(c.text, c.asked, c.path);
        ExpectSameInput(direct, InTwoSteps(c.text, c.asked, c.path));
    }
}

// A list of several mebibytes, plain and with CR LF ends after a byte-order mark: read straight
// into columns, it gives what reading it in two steps gives.
TEST(ListInput, ALongListReadsTheSameEitherWay) {
    // Appends lines until the text reaches 9 MiB (9 << 20 = 9,437,184 bytes), with the names
    // spread over 97 folders.
    std::string lines;
    for (int i = 0; lines.size() < (std::size_t{9} << 20); ++i)
        lines +=
            kDigest + "  folder-" + std::to_string(i % 97) + "/file-" + std::to_string(i) + "\n";
    // The same text with a CR put before every LF.
    std::string crLf;
    for (const char c : lines) {
        if (c == '\n') crLf += '\r';
        crLf += c;
    }
    // The trace shows the first three bytes, which for the second text are the byte-order mark, so
    // the two runs can be told apart.
    for (const std::string& text : {lines, "\xEF\xBB\xBF" + crLf}) {
        SCOPED_TRACE(text.substr(0, 3));
        ExpectSameInput(ReadListInput(text, kMd5, "/t/l.md5"), InTwoSteps(text, kMd5, "/t/l.md5"));
    }
}

// A list's bytes handed out in pieces of the sizes given in turn, as reads of a file may come.
class PiecesSource final : public ListSource {
  public:
    // Keeps only a view of the bytes, so they must outlive the source. Here c.text outlives it,
    // because the source lives inside the loop body.
    PiecesSource(std::string_view bytes, std::vector<std::size_t> pieces)
        : bytes_(bytes), pieces_(std::move(pieces)) {}
    // Hands out the smallest of the room given, the next piece size and the bytes left, returning
    // 0 at the end. With pieces {1, 4093, 65536, 777} and ample room it yields 1, 4093, 65536,
    // 777, then 1 again, and so on. The piece list must not be empty, since the index is taken
    // modulo its size.
    std::size_t Read(char* into, std::size_t room) override {
        const std::size_t n =
            std::min({room, pieces_[next_++ % pieces_.size()], bytes_.size() - at_});
        std::copy_n(bytes_.data() + at_, n, into);
        at_ += n;
        return n;
    }

  private:
    std::string_view bytes_;
    std::vector<std::size_t> pieces_;
    std::size_t at_ = 0;
    std::size_t next_ = 0;
};

// Lists longer than the block they are read in: read a block at a time, from reads of any size,
// each gives what reading it whole gives, its entries and its failures alike; the lists whose
// lines a block cannot settle (CR LF ends, JSON, a first line longer than a block) too.
TEST(ListInput, AListReadInBlocksGivesWhatReadingItWholeGives) {
    const std::string sha256 = DigestBytes(std::string_view("x"), kSha256);
    std::string many;  // 3 MiB of lines, some names escaped or ending in CR
    for (int i = 0; many.size() < (std::size_t{3} << 20); ++i) {
        const std::string name = "f" + std::to_string(i % 89) + "/n" + std::to_string(i);
        // Line i % 1000 == 7 gets a backslash-led escaped name ending in "\nx\\". Line i % 1000 ==
        // 9 ends in CR LF among LF lines. All the others are plain.
        many += i % 1000 == 7   ? "\\" + kDigest + "  " + name + "\\nx\\\\\n"
                : i % 1000 == 9 ? kDigest + "  " + name + "\r\n"
                                : Line(name);
    }
    std::string tags;
    for (int i = 0; tags.size() < (std::size_t{3} << 20); ++i)
        tags += "MD5 (t/" + std::to_string(i) + ") = " + kDigest + "\n";
    std::string hashdeep = "%%%% HASHDEEP-1.0\n%%%% size,md5,sha256,filename\n## \n";
    for (int i = 0; hashdeep.size() < (std::size_t{3} << 20); ++i)
        hashdeep +=
            std::to_string(i) + "," + kDigest + "," + sha256 + ",./h/" + std::to_string(i) + "\n";
    std::string crLf;
    // Takes the lines of many up to the first LF at or after 2 MiB, so the cut falls on a line end
    // before the CRs are added.
    for (const char c : many.substr(0, many.find('\n', std::size_t{2} << 20) + 1)) {
        if (c == '\n') crLf += '\r';
        crLf += c;
    }
    std::string json = "{\"algorithm\": \"MD5\", \"files\": [";
    // Appends file objects until the JSON reaches 2 MiB, separated by ", " with nothing before the
    // first one.
    for (int i = 0; json.size() < (std::size_t{2} << 20); ++i)
        json += std::string(i == 0 ? "" : ", ") + "{\"name\": \"j" + std::to_string(i) +
                "\", \"digest\": \"" + kDigest + "\"}";
    json += "]}";
    struct Case {
        const char* what;
        std::string text;
        std::optional<DigestAlgorithm> asked = kMd5;
    };
    // The failing cases put their fault after megabytes of good lines, so it is met only in a
    // later read. "the algorithm asked is not the list's" asks SHA-256 of a list of MD5 lines.
    const std::vector<Case> cases = {
        {"coreutils", many},
        {"coreutils after a byte-order mark, no algorithm asked", "\xEF\xBB\xBF" + many,
         std::nullopt},
        {"a last line without LF", many + kDigest + "  last"},
        {"a name longer than a block", many + kDigest + "  " + std::string(3 << 20, 'n') + "\n"},
        {"a first line longer than a block",
         kDigest + "  " + std::string(2 << 20, 'n') + "\n" + many},
        {"tag lines", tags},
        {"hashdeep, the column asked", hashdeep},
        {"hashdeep, the strongest column", hashdeep, std::nullopt},
        {"CR LF line ends", crLf},
        {"JSON", json},
        {"a line of no format far in", many + "nothing\n" + many},
        {"a last line cut short", many + kDigest.substr(0, 9)},
        {"another algorithm's line far in", many + sha256 + "  x\n"},
        {"a malformed escape far in", many + "\\" + kDigest + "  a\\q\n"},
        {"a \"..\" name far in", many + Line("../a")},
        {"the algorithm asked is not the list's", many, kSha256},
    };
    // Each case is read twice: in 1 MiB reads, and in reads cycling through 1, 4093, 65536 and 777
    // bytes, so that read ends fall at many offsets inside lines.
    for (const Case& c : cases) {
        for (const std::vector<std::size_t>& pieces :
             {std::vector<std::size_t>{std::size_t{1} << 20}, {1, 4093, 65536, 777}}) {
            SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(pieces.size()) +
                         " sizes");
            PiecesSource source(c.text, pieces);
            // The total size is given ahead. The reference is the one-pass reading of the whole
            // text, which the tests above tie to the two-step reading.
            ExpectSameInput(ReadListInput(source, c.text.size(), c.asked, "/t/l.md5"),
                            ReadListInput(c.text, c.asked, "/t/l.md5"));
        }
    }
}

TEST(ListInput, ARebuiltTreeGetsOneProperName) {
    // A JSON list with a folder and no files, so the tree's name can come only from the folder or
    // the list's path.
    const auto json = [](const std::string& folder) {
        return "{\"folder\": \"" + folder + "\", \"algorithm\": \"MD5\", \"files\": []}";
    };
    const std::string relative = Line("a");
    struct Case {
        std::string text;
        std::string path;
        std::string name;
        std::string note;  // a piece of it; none when empty
    };
    // Only the last extension is taken off, so "a.b.md5" gives "a.b". Taking ".md5" off "...md5"
    // would leave "..", so the whole file name is kept. json("..") falls back to "l" from
    // "/t/l.json".
    const std::vector<Case> cases = {
        {relative, "/t/photos.md5", "photos", ""},
        {relative, "/t/a.b.md5", "a.b", ""},
        {relative, "photos", "photos", ""},
        // The list's own name, where taking off its extension leaves "." or "..", or nothing.
        {relative, "/t/...md5", "...md5", ""},
        {relative, "/t/..md5", "..md5", ""},
        {relative, "/t/.md5", ".md5", ""},
        {json("/srv/Photos"), "/t/l.json", "Photos", ""},
        {json("/srv/Photos/"), "/t/l.json", "Photos", ""},
        // A folder with no name of its own gives the list's.
        {json(".."), "/t/l.json", "l", ""},
        {json("/srv/.."), "/t/l.json", "l", ""},
        {json("/"), "/t/l.json", "l", ""},
        {json(""), "/t/..json", "..json", ""},
        // hashdeep without -l: the folder the names share names the tree, not the folder it ran in.
        {"%%%% HASHDEEP-1.0\n%%%% size,md5,filename\n## Invoked from: /home/u\n1," + kDigest +
             ",/home/u/photos/a\n1," + kDigest + ",/home/u/photos/sub/b\n",
         "/t/list.txt", "photos",
         "its names are absolute; they are read relative to the folder they share, "
         "'/home/u/photos'"},
        {Line("/a") + Line("/b/c"), "/t/all.md5", "all", "'/'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " at " + c.path);
        const Outcome<ListInput> input = Input(c.text, c.path);
        ASSERT_TRUE(input) << input.Why().Text();
        EXPECT_EQ(input->rootName, c.name);
        // Every name given to a tree, fallbacks included, must pass ProperName.
        EXPECT_TRUE(ProperName(input->rootName));
        if (c.note.empty()) {
            EXPECT_EQ(input->note, "");
        } else {
            // The note only has to contain the given piece. Absolute names sharing nothing but "/"
            // are noted with "'/'".
            EXPECT_NE(input->note.find(c.note), std::string::npos) << input->note;
        }
    }
    // Whatever reaches it, a folder that is no proper name never names the tree, and a path that
    // could be no file's gives no name at all.
    EXPECT_EQ(ListRootName(std::string("..\0", 3), "/t/l.json").Value(), "l");
    // None of these paths has a last piece that could name a file, so no name is given.
    for (const char* path : {"", "/", "/t/..", "."}) EXPECT_FALSE(ListRootName("", path)) << path;
}

// The files of a list put in order ahead of its job are taken in that order, and an order made
// for another choice of subfolders is not taken: the job orders them again.
TEST(ListInput, TheJobTakesAnOrderMadeAheadOnlyForItsOwnSubfolderChoice) {
    // Copies the list and, when asked, orders it ahead for includeSubfolders 1. It then sets the
    // choice under test and runs OriginalJob with a plain JobObserver, returning the paths
    // relative to the root. When the choice is 0, the order made ahead was made for 1.
    const auto relativePaths = [](const ListedFolder& list, bool ahead, int includeSubfolders) {
        ListedFolder copy = list;
        copy.includeSubfolders = 1;
        if (ahead) OrderListedFiles(copy);
        copy.includeSubfolders = includeSubfolders;
        ScanState state;
        JobObserver observer;
        OriginalJob(state, observer, std::move(copy));
        Names paths;
        for (std::size_t i = 0; i < state.OriginalPaths.size(); ++i)
            paths.emplace_back(state.OriginalPaths.Relative(i));
        return paths;
    };
    // Listed as b, Sub/c, a. The expected a, b, Sub/c is not plain byte order, since "S" sorts
    // before "a" in ASCII.
    Outcome<ListInput> input = Input(Line("b") + Line("Sub/c") + Line("a"));
    ASSERT_TRUE(input) << input.Why().Text();
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "ordered ahead" : "ordered by the job");
        EXPECT_EQ(relativePaths(input->folder, ahead, 1), (Names{"a", "b", "Sub/c"}));
        // Without subfolders "Sub/c" is dropped, whether or not the list was ordered ahead.
        EXPECT_EQ(relativePaths(input->folder, ahead, 0), (Names{"a", "b"}));
    }
}

}  // namespace
}  // namespace morvell
