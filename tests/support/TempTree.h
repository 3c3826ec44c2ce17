// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace morvell::test {

// A file system a test mounted at `path` (when `mounted`), unmounted when it goes.
struct Unmount {
    std::string path;
    bool mounted = false;
    ~Unmount();
};

// A temporary folder tree for one test, removed (permissions restored first) when it goes, however
// deep it has grown.
class TempTree {
  public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& Root() const { return root_; }
    // Root + "/" + relative.
    std::string Path(const std::string& relative) const;
    // Writes a file (its folders made as needed) and returns its full path.
    std::string File(const std::string& relative, const std::string& bytes = {});
    std::string Dir(const std::string& relative);
    // Makes every (path, bytes) entry; a path ending in "/" is a folder.
    void Make(const std::vector<std::pair<std::string, std::string>>& entries);

  private:
    std::string root_;
};

std::string ReadFileBytes(const std::string& path);
// The names in a folder, sorted, without "." and "..".
std::vector<std::string> FilesIn(const std::string& directory);
bool PathExists(const std::string& path);

}  // namespace morvell::test
