// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvell {

// Which files of a folder a run takes, by glob patterns (fnmatch) on paths relative to the folder.
// A pattern with a "/" before its end is matched against the whole relative path ("*" crosses
// "/"), any other against each name on the way ("*.tmp" anywhere, ".git" at any depth); a pattern
// ending in "/" is matched against folders only. A folder that an exclusion matches is never
// walked, nor are the files under it taken from a list; a file is taken when no exclusion matches
// it and, where inclusions are given, one of them does. Inclusions are matched against files
// only. It counts what it left out.
class PathFilter {
  public:
    void Exclude(std::string pattern);
    void Include(std::string pattern);
    // Files whose digest is known already (a list kept up to date): the listing leaves out each
    // file `known` says so of, without counting it left out.
    void SetKnown(std::function<bool(std::string_view relative)> known) {
        known_ = std::move(known);
    }
    bool Empty() const { return excluded_.empty() && included_.empty() && !known_; }

    // Whether the listing enters the subfolder `relative`, and takes the file `relative`; each
    // "no" is counted.
    bool EntersFolder(std::string_view relative);
    bool TakesFile(std::string_view relative);
    // A listed name of a digest list: taken when no folder on its way is left out and the file
    // itself is taken.
    bool TakesListedFile(std::string_view relative);

    std::int64_t FilesLeftOut() const { return filesLeftOut_; }
    std::int64_t FoldersLeftOut() const { return foldersLeftOut_; }

  private:
    struct Pattern {
        std::string glob;
        bool foldersOnly = false;
        bool wholePath = false;
    };
    static Pattern Parse(std::string text);
    static bool Matches(const std::vector<Pattern>& patterns, std::string_view relative,
                        bool folder);

    std::vector<Pattern> excluded_;
    std::vector<Pattern> included_;
    std::function<bool(std::string_view)> known_;
    std::int64_t filesLeftOut_ = 0;
    std::int64_t foldersLeftOut_ = 0;
};

}  // namespace morvell
