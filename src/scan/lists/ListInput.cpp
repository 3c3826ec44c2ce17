// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/lists/ListInput.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "digest/AsciiText.h"

namespace morvell {

namespace {

// The last name of a path text, trailing "/" aside ("a/b/" gives "b", "/" gives "").
std::string_view LastName(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    const std::size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// `name` with "." pieces and repeated "/" dropped, "/" first when it is absolute; or why it names
// no file inside a folder.
Outcome<std::string> EntryPath(std::string_view name) {
    if (name.find('\0') != std::string_view::npos)
        return Failure(0, "a NUL byte in the name (no file name holds one)");
    if (!name.empty() && name.back() == '/')
        return Failure(0, "the name ends in \"/\" (it names a folder, not a file)");
    std::string path;
    if (!name.empty() && name.front() == '/') path = "/";
    std::size_t pieces = 0;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view piece = name.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..")
            return Failure(0,
                           "a \"..\" in the name (a list in place of a folder names files inside "
                           "it)");
        if (pieces++ > 0) path += '/';
        path += piece;
    }
    if (pieces == 0) return Failure(0, "no file name, only \".\"");
    return path;
}

// Whether EntryPath gives `name` back as it is, as it does for the names of nearly every list:
// then the name is kept, not made again.
bool PlainPath(std::string_view name) {
    if (name.empty() || name.back() == '/' || name.find('\0') != std::string_view::npos)
        return false;
    for (std::size_t start = name.front() == '/' ? 1 : 0; start <= name.size();) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view piece = name.substr(start, end - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        start = end + 1;
    }
    return true;
}

// The list's entries taken into a ListInput's columns as they come: each name in its one
// spelling, its place kept where a failure names it. The first entry that stands for no file of the
// folder makes the failure; the entries after it are not kept.
class ColumnSink final : public ListEntrySink {
  public:
    // `nameBytes`: room for the names (at least their bytes, or what growing them will not copy).
    ColumnSink(ListInput& input, std::size_t nameBytes) : input_(input), nameBytes_(nameBytes) {}

    void Start(ListFormat format, std::size_t room) override {
        format_ = format;
        ListedFolder& files = input_.folder;
        files.names.reserve(room, nameBytes_);
        files.digests.reserve(room);
        files.sizes.reserve(room);
    }

    void Take(const ListEntryView& entry) override {
        if (failure_) return;
        std::string_view name = entry.name;
        if (!PlainPath(name)) {
            Outcome<std::string> path = EntryPath(name);
            if (!path) {
                failure_ = Place(entry.line) + ": " + path.Why().Text();
                return;
            }
            spelt_ = std::move(*path);
            name = spelt_;
        }
        const bool absolute = name.front() == '/';
        std::optional<std::size_t>& first = absolute ? firstAbsolute_ : firstRelative_;
        if (!first) first = entry.line;
        if (firstAbsolute_ && firstRelative_) {
            failure_ = Place(entry.line) +
                       (absolute ? ": an absolute name in a list of relative names ("
                                 : ": a relative name in a list of absolute names (") +
                       Place(absolute ? *firstRelative_ : *firstAbsolute_) + ")";
            return;
        }
        if (absolute) Share(name.substr(0, name.rfind('/')));

        if (noBytes_.empty() || algorithm_ != entry.algorithm) {
            algorithm_ = entry.algorithm;
            noBytes_ = DigestBytes(std::string_view(), algorithm_);
        }
        // The readers' entries, kept in a list, have upper-case digests.
        const bool noBytesDigest =
            entry.digest.size() == noBytes_.size() &&
            std::equal(entry.digest.begin(), entry.digest.end(), noBytes_.begin(),
                       [](char c, char n) { return AsciiUpper(c) == n; });
        const bool zeroBytes = entry.size == 0 || (entry.size < 0 && noBytesDigest);
        input_.folder.Add(name, entry.size, entry.digest, zeroBytes);
    }

    // The list read whole, with its folder: the input, or the failure of its first entry that
    // stands for no file.
    Outcome<ListInput> Finish(std::string listFolder, const std::string& listPath) && {
        if (failure_) return Failure(0, std::move(*failure_));
        std::string folder = std::move(listFolder);
        if (firstAbsolute_) {
            // hashdeep run without -l, md5sum given absolute paths: the folder they share stands
            // for the list's folder, and gives the rebuilt tree its name.
            const std::string common(common_);
            NameColumn& names = input_.folder.names;
            NameColumn relative;
            relative.reserve(names.size(), names.ByteCount() - names.size() * (common.size() + 1));
            for (const std::string_view name : names)
                relative.push_back(name.substr(common.size() + 1));
            names = std::move(relative);
            folder = common.empty() ? "/" : common;
            input_.note =
                "its names are absolute; they are read relative to the folder they share, '" +
                folder + "'";
        }
        Outcome<std::string> rootName = ListRootName(folder, listPath);
        if (!rootName) return rootName.Why();
        input_.rootName = std::move(*rootName);
        input_.folder.folder = listPath;
        return std::move(input_);
    }

  private:
    // Where an entry stands in its list, as failures name it.
    std::string Place(std::size_t line) const {
        if (format_ == ListFormat::kJson) return "JSON files[" + std::to_string(line) + "]";
        return "line " + std::to_string(line);
    }

    // Narrows the folder every absolute name so far lies in to one that holds `folder` too.
    void Share(std::string_view folder) {
        if (!firstShared_) {
            common_ = std::string(folder);
            firstShared_ = true;
            return;
        }
        std::string_view common = common_;
        while (!(folder == common ||
                 (folder.substr(0, common.size()) == common && folder[common.size()] == '/')))
            common = common.substr(0, common.rfind('/'));
        common_.resize(common.size());
    }

    ListInput& input_;
    std::size_t nameBytes_;
    ListFormat format_ = ListFormat::kCoreutils;
    std::optional<std::string> failure_;
    std::optional<std::size_t> firstAbsolute_, firstRelative_;  // their places
    bool firstShared_ = false;
    std::string common_;  // the deepest folder of every absolute name so far
    std::string spelt_;   // a name made again in its one spelling
    DigestAlgorithm algorithm_ = DigestAlgorithm::kMd5;
    std::string noBytes_;  // the digest of no bytes, in `algorithm_`
};

}  // namespace

bool ProperName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

Outcome<std::string> ListRootName(std::string_view listFolder, std::string_view listPath) {
    const std::string_view folderName = LastName(listFolder);
    if (ProperName(folderName)) return std::string(folderName);
    const std::string_view fileName = LastName(listPath);
    const std::size_t dot = fileName.rfind('.');
    const std::string_view stem =
        dot != std::string_view::npos && dot > 0 ? fileName.substr(0, dot) : fileName;
    if (ProperName(stem)) return std::string(stem);
    if (ProperName(fileName)) return std::string(fileName);
    return Failure(0, "gives no name for a rebuilt tree");
}

Outcome<ListInput> ListInputOf(DigestList list, const std::string& listPath) {
    ListInput input;
    input.algorithm = list.algorithm;
    std::size_t nameBytes = 0;
    for (const ListEntry& entry : list.entries) nameBytes += entry.name.size();
    ColumnSink sink(input, nameBytes);
    sink.Start(list.format, list.entries.size());
    for (ListEntry& entry : list.entries) {
        sink.Take(ListEntryView{entry.number, entry.name, entry.size, entry.digest, entry.line,
                                list.algorithm, entry.stamp});
        // The entry is done with: its memory goes back while the rest are taken.
        std::string().swap(entry.name);
        std::string().swap(entry.digest);
    }
    return std::move(sink).Finish(std::move(list.folder), listPath);
}

Outcome<ListInput> ReadListInput(std::string_view bytes, std::optional<DigestAlgorithm> asked,
                                 const std::string& listPath) {
    ListInput input;
    // No list's names take more bytes than the list: room for them all is made once, and only
    // the part the names fill is ever written.
    ColumnSink sink(input, bytes.size());
    Outcome<DigestList> list = ReadDigestList(bytes, sink, asked);
    if (!list) return list.Why();
    input.algorithm = list->algorithm;
    return std::move(sink).Finish(std::move(list->folder), listPath);
}

Outcome<ListInput> ReadListInput(ListSource& source, std::size_t size,
                                 std::optional<DigestAlgorithm> asked,
                                 const std::string& listPath) {
    ListInput input;
    ColumnSink sink(input, size);
    Outcome<DigestList> list = ReadDigestList(source, size, sink, asked);
    if (!list) return list.Why();
    input.algorithm = list->algorithm;
    return std::move(sink).Finish(std::move(list->folder), listPath);
}

}  // namespace morvell
