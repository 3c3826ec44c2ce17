// SPDX-License-Identifier: GPL-3.0-or-later
#include "FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "LargeBlocks.h"
#include "PathFilter.h"
#include "digest/Descriptors.h"
#include "digest/LongPath.h"

namespace morvell {

namespace {

struct FolderEntries {
    std::vector<std::string> files;    // names of regular files and links to regular files
    std::vector<std::string> folders;  // names of real subfolders not beginning with "."
    int error = 0;                     // why the folder could not be read (whole), or 0
};

enum class Kind { File, Folder, Other };

Kind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return Kind::File;
    if (S_ISDIR(mode)) return Kind::Folder;
    return Kind::Other;
}

Kind KindOf(int dirFd, const dirent& entry) {
    struct stat st {};
    switch (entry.d_type) {
        case DT_REG:
            return Kind::File;
        case DT_DIR:
            return Kind::Folder;
        case DT_LNK:
            // A link counts only when it leads to a regular file; links to folders are never
            // entered, which also keeps link loops out of the listing.
            if (::fstatat(dirFd, entry.d_name, &st, 0) != 0) return Kind::Other;
            return S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
        case DT_UNKNOWN:
            if (::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Other;
            if (S_ISLNK(st.st_mode)) {
                if (::fstatat(dirFd, entry.d_name, &st, 0) != 0) return Kind::Other;
                return S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
            }
            return KindOfMode(st.st_mode);
        default:
            // FIFOs, sockets and devices: opening a FIFO would block the job for ever.
            return Kind::Other;
    }
}

// Reads one folder once. `followLink` is false for subfolders found by the listing, so that a
// folder swapped for a link after it was read is not followed.
FolderEntries ReadFolder(const std::string& path, bool followLink) {
    FolderEntries result;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    // A trailing "/" would make the system follow a link in spite of O_NOFOLLOW.
    std::string_view named = path;
    while (named.size() > 1 && named.back() == '/') named.remove_suffix(1);
    // Deep trees outgrow PATH_MAX. A folder is not unreadable for want of a descriptor while the
    // digest threads hold many: the open waits for one to come back.
    Outcome<UniqueFd> folder = Failure(0);
    WithDescriptorWaits([&] {
        folder = OpenPath(std::string(named), flags);
        return folder ? 0 : folder.Why().Error();
    });
    if (!folder) {
        result.error = folder.Why().Error();
        return result;
    }
    const int fd = folder->Release();
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        result.error = errno;
        ::close(fd);
        return result;
    }
    // A read error part-way keeps what was found so far, and is told as well.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        switch (KindOf(fd, *entry)) {
            case Kind::File:
                result.files.emplace_back(name);
                break;
            case Kind::Folder:
                if (name[0] != '.') result.folders.emplace_back(name);
                break;
            case Kind::Other:
                break;
        }
        errno = 0;
    }
    result.error = errno;
    ::closedir(dir);
    DescriptorsReleased();
    auto less = [](const std::string& a, const std::string& b) { return NameLess(a, b); };
    std::sort(result.files.begin(), result.files.end(), less);
    std::sort(result.folders.begin(), result.folders.end(), less);
    return result;
}

// Visits the subfolders below `joined` (a joined folder text) in listing order: the direct
// subfolders first, then the subtree of each of them in turn. `visit` gets each subfolder's joined
// folder text and its entries.
// With a filter, a subfolder it leaves out is never read (`rootLength`: the bytes of the listed
// folder's joined text, which the paths it is asked about leave out).
template <class Visit>
void WalkSubfolders(const std::string& joined, const std::vector<std::string>& names, Visit& visit,
                    const FolderProblem& onProblem, PathFilter* filter = nullptr,
                    std::size_t rootLength = 0) {
    std::vector<std::pair<std::string, std::vector<std::string>>> children;
    children.reserve(names.size());
    for (const auto& name : names) {
        std::string childJoined = joined + name + "/";
        if (filter &&
            !filter->EntersFolder(std::string_view(childJoined)
                                      .substr(rootLength, childJoined.size() - 1 - rootLength)))
            continue;
        FolderEntries entries = ReadFolder(childJoined, false);
        if (entries.error != 0 && onProblem)
            onProblem(childJoined.substr(0, childJoined.size() - 1), entries.error);
        visit(childJoined, entries);
        children.emplace_back(std::move(childJoined), std::move(entries.folders));
    }
    for (const auto& [childJoined, folders] : children) {
        if (!folders.empty())
            WalkSubfolders(childJoined, folders, visit, onProblem, filter, rootLength);
    }
}

void AppendFiles(const std::string& joined, const std::vector<std::string>& names,
                 std::vector<std::string>& files, PathFilter* filter, std::size_t rootLength) {
    for (const auto& name : names) {
        std::string path = joined + name;
        if (filter && !filter->TakesFile(std::string_view(path).substr(rootLength))) continue;
        files.push_back(std::move(path));
    }
}

}  // namespace

bool NameLess(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(AsciiUpper(a[i]));
        const auto y = static_cast<unsigned char>(AsciiUpper(b[i]));
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    // Equal but for letter case: raw bytes decide, upper case first.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

std::string JoinedFolderText(std::string_view folder) {
    std::string joined(folder);
    if (joined.empty() || joined.back() != '/') joined.push_back('/');
    return joined;
}

std::int32_t PrefixLength(std::string_view folder) {
    std::size_t length = folder.size() + ((folder.empty() || folder.back() != '/') ? 1 : 0);
    return static_cast<std::int32_t>(length);
}

int ListSubfolders(const std::string& folder, std::vector<std::string>& subfolders) {
    if (folder.empty()) return 0;
    std::string joined = JoinedFolderText(folder);
    std::size_t before = subfolders.size();
    auto visit = [&](const std::string& childJoined, const FolderEntries&) {
        subfolders.push_back(childJoined.substr(0, childJoined.size() - 1));
    };
    WalkSubfolders(joined, ReadFolder(joined, true).folders, visit, {});
    return static_cast<int>(subfolders.size() - before);
}

int ListFolderFiles(const std::string& folder, std::vector<std::string>& files,
                    int includeSubfolders, const FolderProblem& onProblem,
                    const std::function<void(std::size_t listed)>& onFolderListed,
                    PathFilter* filter) {
    if (filter && filter->Empty()) filter = nullptr;
    files.clear();
    // An empty text would otherwise join to "/" and list the whole machine.
    if (folder.empty()) return 0;
    std::string joined = JoinedFolderText(folder);
    FolderEntries root = ReadFolder(joined, true);
    if (root.error != 0 && onProblem) onProblem(folder, root.error);
    AppendFiles(joined, root.files, files, filter, joined.size());
    if (onFolderListed) onFolderListed(files.size());
    if (includeSubfolders == 1) {
        auto visit = [&](const std::string& childJoined, const FolderEntries& entries) {
            AppendFiles(childJoined, entries.files, files, filter, joined.size());
            if (onFolderListed && !entries.files.empty()) onFolderListed(files.size());
        };
        WalkSubfolders(joined, root.folders, visit, onProblem, filter, joined.size());
    }
    return static_cast<int>(files.size());
}

namespace {

// A list's names as the folders they are in: each file under its folder's node. Views into the
// names, which outlive it: millions of names are not copied.
class NameTree {
  public:
    NameTree(std::size_t count, const std::function<std::string_view(std::size_t)>& nameOf)
        : nameOf_(nameOf), nodeOf_(count, kLeftOut) {}

    // Name `index`: a file of the root, or with `includeSubfolders` of 1 of a subfolder at any
    // depth (names in hidden folders too: the listing leaves such folders out because their
    // files are seldom wanted, but a list holds exactly the files someone chose to list).
    void Add(std::string_view name, std::size_t index, int includeSubfolders) {
        const std::size_t slash = name.rfind('/');
        const std::string_view folder =
            slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
        const std::string_view file = name.substr(slash == std::string_view::npos ? 0 : slash + 1);
        // Lists name the files of one folder one after another, mostly: the folder text of the
        // last name and its node spare walking the tree again for the next. Where they do not,
        // the folder texts met before spare it.
        if (lastKnown_ && folder == lastFolder_ && !file.empty()) {
            Keep(lastNode_, index);
            return;
        }
        if (!file.empty()) {
            if (const auto known = knownFolders_.find(folder); known != knownFolders_.end()) {
                Keep(known->second, index);
                lastKnown_ = true;
                lastFolder_ = folder;
                lastNode_ = known->second;
                return;
            }
        }
        parts_.clear();
        for (std::size_t start = 0; start <= name.size();) {
            const std::size_t end = std::min(name.find('/', start), name.size());
            if (end > start) parts_.push_back(name.substr(start, end - start));
            start = end + 1;
        }
        if (parts_.empty() || (parts_.size() > 1 && includeSubfolders != 1)) return;
        std::size_t node = 0;
        for (std::size_t k = 0; k + 1 < parts_.size(); ++k) {
            auto [it, added] = nodes_[node].children.try_emplace(parts_[k], nodes_.size());
            if (added) nodes_.emplace_back();
            node = it->second;
        }
        Keep(node, index);
        // Only a name whose last piece is the file, after its folder text as written, may stand
        // for the next one of the same folder text.
        lastKnown_ = !file.empty() && parts_.back() == file;
        lastFolder_ = folder;
        lastNode_ = node;
        if (lastKnown_ && knownFolders_.size() < kMostKnownFolders)
            knownFolders_.emplace(folder, node);
    }

    // The files' indices as WalkSubfolders visits their folders: the root's files, all direct
    // subfolders' files, then each subfolder's subtree in turn; a stack of levels, so that no
    // depth of the names runs deep in calls.
    std::vector<std::size_t> Order() {
        GroupByFolder();
        std::vector<std::size_t> order;
        order.reserve(files_.size());
        AppendFiles(0, order);
        struct Level {
            std::vector<std::size_t> folders;
            std::size_t next = 0;
        };
        std::vector<Level> stack;
        const auto enter = [&](std::vector<std::size_t> folders) {
            for (std::size_t folder : folders) AppendFiles(folder, order);
            stack.push_back({std::move(folders), 0});
        };
        enter(Subfolders(0));
        while (!stack.empty()) {
            Level& top = stack.back();
            if (top.next == top.folders.size()) {
                stack.pop_back();
                continue;
            }
            const std::size_t folder = top.folders[top.next++];
            if (!nodes_[folder].children.empty()) enter(Subfolders(folder));
        }
        return order;
    }

  private:
    // A node's subfolders are put in name order when they are visited, so finding them needs no
    // order.
    struct Node {
        std::unordered_map<std::string_view, std::size_t> children;  // folder name -> node
        std::size_t firstFile = 0;  // its files are files_[firstFile, ends_[node])
    };
    // Each file by the head of its name in its folder and its folder's node, in one block for
    // all files: a million small vectors would leave the heap in pieces long after they are freed.
    // The head is the name's first 16 bytes, upper-cased, as two big-endian numbers (zeros after
    // a shorter name), which put two names in NameLess order wherever they differ: most names are
    // put in order without a look at the names themselves, which lie all over the list.
    struct File {
        std::uint64_t head = 0;
        std::uint64_t more = 0;
        std::uint32_t node = 0;
        std::uint32_t index = 0;
    };

    static std::uint64_t HeadBytes(std::string_view name, std::size_t from) {
        std::uint64_t bytes = 0;
        for (std::size_t i = from; i < from + 8; ++i)
            bytes = bytes << 8 |
                    (i < name.size() ? static_cast<unsigned char>(AsciiUpper(name[i])) : 0u);
        return bytes;
    }

    // Name `index` is a file of folder `node`; its File is made once every name has its folder.
    void Keep(std::size_t node, std::size_t index) {
        nodeOf_[index] = static_cast<std::uint32_t>(node);
    }

    // A file's name in its folder: its name's last piece that is not empty, as Add kept it.
    std::string_view FileName(std::uint32_t index) const {
        std::string_view name = nameOf_(index);
        while (!name.empty() && name.back() == '/') name.remove_suffix(1);
        const std::size_t slash = name.rfind('/');
        return slash == std::string_view::npos ? name : name.substr(slash + 1);
    }

    bool FileLess(const File& a, const File& b) const {
        if (a.head != b.head) return a.head < b.head;
        if (a.more != b.more) return a.more < b.more;
        return NameLess(FileName(a.index), FileName(b.index));
    }

    // Each folder's files together, in the order the names came (a counting sort by node), each
    // made straight into its place: the files are never held in the names' order as well.
    void GroupByFolder() {
        ends_.assign(nodes_.size() + 1, 0);
        for (const std::uint32_t node : nodeOf_)
            if (node != kLeftOut) ++ends_[node + 1];
        for (std::size_t n = 0; n < nodes_.size(); ++n) {
            ends_[n + 1] += ends_[n];
            nodes_[n].firstFile = ends_[n];
        }
        files_.resize(ends_[nodes_.size()]);
        for (std::size_t index = 0; index < nodeOf_.size(); ++index) {
            const std::uint32_t node = nodeOf_[index];
            if (node == kLeftOut) continue;
            const std::string_view name = FileName(static_cast<std::uint32_t>(index));
            files_[ends_[node]++] = {HeadBytes(name, 0), HeadBytes(name, 8), node,
                                     static_cast<std::uint32_t>(index)};
        }
        BlockVector<std::uint32_t>().swap(nodeOf_);
    }

    void AppendFiles(std::size_t node, std::vector<std::size_t>& order) {
        const auto first = files_.begin() + static_cast<std::ptrdiff_t>(nodes_[node].firstFile);
        const auto last = files_.begin() + static_cast<std::ptrdiff_t>(ends_[node]);
        std::stable_sort(first, last,
                         [this](const File& a, const File& b) { return FileLess(a, b); });
        for (auto file = first; file != last; ++file) order.push_back(file->index);
    }

    std::vector<std::size_t> Subfolders(std::size_t node) const {
        std::vector<std::pair<std::string_view, std::size_t>> children(
            nodes_[node].children.begin(), nodes_[node].children.end());
        std::sort(children.begin(), children.end(),
                  [](const auto& a, const auto& b) { return NameLess(a.first, b.first); });
        std::vector<std::size_t> folders;
        folders.reserve(children.size());
        for (const auto& child : children) folders.push_back(child.second);
        return folders;
    }

    const std::function<std::string_view(std::size_t)>& nameOf_;
    std::vector<Node> nodes_ = std::vector<Node>(1);
    static constexpr std::uint32_t kLeftOut = UINT32_MAX;  // a name Add left out
    BlockVector<std::uint32_t> nodeOf_;                    // each name's folder, by index
    BlockVector<File> files_;
    std::vector<std::size_t> ends_;        // after GroupByFolder, where each node's files end
    std::vector<std::string_view> parts_;  // one name's pieces; one vector for every name
    std::string_view lastFolder_;
    std::size_t lastNode_ = 0;
    bool lastKnown_ = false;
    // Folder texts as written and their nodes, as far as the last name's: a list of a folder per
    // file does not get a second tree's worth of them.
    static constexpr std::size_t kMostKnownFolders = 1 << 16;
    std::unordered_map<std::string_view, std::size_t> knownFolders_;
};

}  // namespace

std::vector<std::size_t> ListingOrder(std::size_t count,
                                      const std::function<std::string_view(std::size_t)>& nameOf,
                                      int includeSubfolders) {
    NameTree tree(count, nameOf);
    for (std::size_t index = 0; index < count; ++index)
        tree.Add(nameOf(index), index, includeSubfolders);
    return tree.Order();
}

bool SameFolder(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const Outcome<struct stat> first = StatPath(a);
    const Outcome<struct stat> second = StatPath(b);
    return first && second && first->st_dev == second->st_dev && first->st_ino == second->st_ino;
}

std::string DisplayText(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        unsigned char lead = at(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Length of the sequence and the range allowed for its second byte (which excludes
        // overlong forms, surrogates and values above U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // The longest valid beginning of a sequence is replaced as one.
        std::size_t k = 1;
        while (k < length && i + k < n) {
            unsigned char c = at(i + k);
            bool ok = (k == 1) ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++k;
        }
        if (k == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += kReplacement;
        }
        i += k;
    }
    return out;
}

}  // namespace morvell
