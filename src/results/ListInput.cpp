#include "results/ListInput.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "results/FolderRebuild.h"

namespace morvell {

namespace {

// The last name of a path text, trailing "/" aside ("a/b/" gives "b", "/" gives "").
std::string_view LastName(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    const std::size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Where an entry stands in its list, as failures name it.
std::string Place(const DigestList& list, const ListEntry& entry) {
    if (list.format == ListFormat::kJson) return "JSON files[" + std::to_string(entry.line) + "]";
    return "line " + std::to_string(entry.line);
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

// The deepest folder that every absolute path of `entries` lies in ("/a/b"; "" for "/").
std::string CommonFolder(const std::vector<ListEntry>& entries) {
    auto folderOf = [](std::string_view path) { return path.substr(0, path.rfind('/')); };
    std::string_view common = folderOf(entries.front().name);
    for (const ListEntry& entry : entries) {
        const std::string_view folder = folderOf(entry.name);
        while (!(folder == common ||
                 (folder.substr(0, common.size()) == common && folder[common.size()] == '/')))
            common = common.substr(0, common.rfind('/'));
    }
    return std::string(common);
}

}  // namespace

bool ProperName(std::string_view name) {
    return RebuildRootProblem(std::string(name)).empty();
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
    const ListEntry* firstAbsolute = nullptr;
    const ListEntry* firstRelative = nullptr;
    for (ListEntry& entry : list.entries) {
        if (!PlainPath(entry.name)) {
            Outcome<std::string> path = EntryPath(entry.name);
            if (!path) return Failure(0, Place(list, entry) + ": " + path.Why().Text());
            entry.name = std::move(*path);
        }
        const bool absolute = entry.name.front() == '/';
        const ListEntry*& first = absolute ? firstAbsolute : firstRelative;
        if (!first) first = &entry;
        if (firstAbsolute && firstRelative)
            return Failure(0, Place(list, entry) +
                                  (absolute ? ": an absolute name in a list of relative names ("
                                            : ": a relative name in a list of absolute names (") +
                                  Place(list, absolute ? *firstRelative : *firstAbsolute) + ")");
    }
    std::string folder = list.folder;
    if (firstAbsolute) {
        // hashdeep run without -l, md5sum given absolute paths: the folder they share stands
        // for the list's folder, and gives the rebuilt tree its name.
        const std::string common = CommonFolder(list.entries);
        for (ListEntry& entry : list.entries) entry.name.erase(0, common.size() + 1);
        folder = common.empty() ? "/" : common;
        input.note = "its names are absolute; they are read relative to the folder they share, '" +
                     folder + "'";
    }
    Outcome<std::string> rootName = ListRootName(folder, listPath);
    if (!rootName) return rootName.Why();
    input.rootName = std::move(*rootName);

    input.folder.folder = listPath;
    const std::string noBytes = DigestBytes(std::string_view(), list.algorithm);
    ListedFolder& files = input.folder;
    std::size_t nameBytes = 0;
    for (const ListEntry& entry : list.entries) nameBytes += entry.name.size();
    files.names.reserve(list.entries.size(), nameBytes);
    files.digests.reserve(list.entries.size());
    files.sizes.reserve(list.entries.size());
    for (ListEntry& entry : list.entries) {
        const bool zeroBytes = entry.size == 0 || (entry.size < 0 && entry.digest == noBytes);
        files.Add(entry.name, entry.size, entry.digest, zeroBytes);
        // The entry is done with: its memory goes back while the rest are taken.
        std::string().swap(entry.name);
        std::string().swap(entry.digest);
    }
    return input;
}

}  // namespace morvell
