// SPDX-License-Identifier: GPL-3.0-or-later
#include "TempTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace morvell::test {

Unmount::~Unmount() {
    // A detached unmount succeeds even while the file system is busy; nothing happens unless the
    // test set mounted.
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
}

TempTree::TempTree() {
    std::string pattern = (fs::temp_directory_path() / "morvell-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and makes the folder accessible only to its owner;
    // failure throws, so no tree exists without a root.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
}

namespace {

// Removes everything inside the folder open as `folder`, however deep (paths beyond PATH_MAX
// included), giving each folder back its access first (a test may have locked some).
void EmptyFolder(int folder) {
    // The descriptor is duplicated because closedir closes the one fdopendir took, and `folder` is
    // still needed for every call below.
    DIR* dir = ::fdopendir(::dup(folder));
    if (!dir) return;
    // All names are read and the stream closed before anything is removed, so deleting never runs
    // alongside readdir.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Some file systems report DT_UNKNOWN; then fstatat without following links decides, so a
        // link to a folder is removed as a link, not entered.
        const bool isFolder =
            entry->d_type == DT_DIR ||
            (entry->d_type == DT_UNKNOWN &&
             ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode));
        entries.emplace_back(name, isFolder);
    }
    ::closedir(dir);
    for (const auto& [name, isFolder] : entries) {
        // Permission is given back before opening: a folder set to 0555 or 0000 could not
        // otherwise be listed or emptied.
        if (isFolder) {
            ::fchmodat(folder, name.c_str(), 0755, 0);
            // O_NOFOLLOW refuses a link, so the recursion stays inside the tree.
            const int inner =
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) {
                EmptyFolder(inner);
                ::close(inner);
            }
        }
        ::unlinkat(folder, name.c_str(), isFolder ? AT_REMOVEDIR : 0);
    }
}

}  // namespace

TempTree::~TempTree() {
    ::chmod(root_.c_str(), 0755);
    const int root = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root >= 0) {
        EmptyFolder(root);
        ::close(root);
    }
    ::rmdir(root_.c_str());
}

std::string TempTree::Path(const std::string& relative) const {
    return root_ + "/" + relative;
}

std::string TempTree::File(const std::string& relative, const std::string& bytes) {
    std::string path = Path(relative);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

std::string TempTree::Dir(const std::string& relative) {
    std::string path = Path(relative);
    fs::create_directories(path);
    return path;
}

void TempTree::Make(const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& [path, bytes] : entries) {
        // A trailing slash makes a folder from the path without it; its bytes are ignored.
        if (!path.empty() && path.back() == '/')
            Dir(path.substr(0, path.size() - 1));
        else
            File(path, bytes);
    }
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened gives an empty string.
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> FilesIn(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    // Sorted so comparisons do not depend on readdir order; a folder that cannot be opened gives
    // an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace morvell::test
