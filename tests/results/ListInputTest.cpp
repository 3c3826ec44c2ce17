// A digest list in place of a folder: every name that stands for a file inside the folder is
// taken, hidden ones too, in one spelling; a name that would reach outside it, or that no file can
// have, fails the whole list naming its line; and a rebuilt tree always gets one proper name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "results/ListInput.h"

namespace morvell {
namespace {

using Names = std::vector<std::string>;

const std::string kDigest = DigestBytes(std::string_view("x"), kMd5);

std::string Line(const std::string& name) {
    return kDigest + "  " + name + "\n";
}

Outcome<ListInput> Input(const std::string& text, const std::string& path = "/lists/photos.md5") {
    Outcome<DigestList> list = ReadDigestList(text, kMd5);
    if (!list) return list.Why();
    return ListInputOf(std::move(*list), path);
}

TEST(ListInput, TakesTheNamesInsideTheFolderAndRefusesTheOthersNamingTheLine) {
    const std::string hashdeep = "%%%% HASHDEEP-1.0\n%%%% size,md5,filename\n";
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
        if (!c.failure.empty()) {
            EXPECT_EQ(input ? std::string("(taken)") : input.Why().Text(), c.failure);
            continue;
        }
        ASSERT_TRUE(input) << input.Why().Text();
        Names names;
        for (std::size_t i = 0; i < input->folder.size(); ++i) {
            names.push_back(std::string(input->folder.names[i]));
            EXPECT_EQ(input->folder.digests[i], kDigest);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(input->folder.folder, "/lists/photos.md5");
    }
}

TEST(ListInput, ARebuiltTreeGetsOneProperName) {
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
        EXPECT_TRUE(ProperName(input->rootName));
        if (c.note.empty()) {
            EXPECT_EQ(input->note, "");
        } else {
            EXPECT_NE(input->note.find(c.note), std::string::npos) << input->note;
        }
    }
    // Whatever reaches it, a folder that is no proper name never names the tree, and a path that
    // could be no file's gives no name at all.
    EXPECT_EQ(ListRootName(std::string("..\0", 3), "/t/l.json").Value(), "l");
    for (const char* path : {"", "/", "/t/..", "."}) EXPECT_FALSE(ListRootName("", path)) << path;
}

}  // namespace
}  // namespace morvell
