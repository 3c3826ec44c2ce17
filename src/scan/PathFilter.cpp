// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/PathFilter.h"

#include <fnmatch.h>

#include <utility>

namespace morvell {

PathFilter::Pattern PathFilter::Parse(std::string text) {
    Pattern pattern;
    // A trailing "/" marks a folders-only pattern and is stripped, repeatedly, so "build//"
    // becomes the glob "build"; the size check keeps a lone "/" as it is.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
        pattern.foldersOnly = true;
    }
    // "/photos" means the folder's own "photos", not one at any depth.
    pattern.wholePath = text.find('/') != std::string::npos;
    // wholePath was decided before the leading "/" is dropped, so "/photos" stays a whole-path
    // pattern "photos" that matches only the relative path "photos" itself, at the top.
    if (text.size() > 1 && text.front() == '/') text.erase(0, 1);
    pattern.glob = std::move(text);
    return pattern;
}

void PathFilter::Exclude(std::string pattern) {
    excluded_.push_back(Parse(std::move(pattern)));
}

void PathFilter::Include(std::string pattern) {
    included_.push_back(Parse(std::move(pattern)));
}

bool PathFilter::Matches(const std::vector<Pattern>& patterns, std::string_view relative,
                         bool folder) {
    if (patterns.empty()) return false;  // a list's update alone: no text made for each file
    const std::size_t slash = relative.rfind('/');
    const std::string whole(relative);
    // The last name of the path, e.g. "x.tmp" for "a/b/x.tmp", which patterns without a "/" are
    // matched against.
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    for (const Pattern& pattern : patterns) {
        if (pattern.foldersOnly && !folder) continue;
        const std::string& subject = pattern.wholePath ? whole : name;
        // With flags 0, "*" crosses "/" in whole paths and a leading dot needs no explicit match,
        // so "*" also matches ".git".
        if (::fnmatch(pattern.glob.c_str(), subject.c_str(), 0) == 0) return true;
    }
    return false;
}

bool PathFilter::EntersFolder(std::string_view relative) {
    // Only exclusions are tried on folders: inclusions never keep the listing out of a subfolder.
    if (!Matches(excluded_, relative, true)) return true;
    ++foldersLeftOut_;
    return false;
}

bool PathFilter::TakesFile(std::string_view relative) {
    if (Matches(excluded_, relative, false) ||
        (!included_.empty() && !Matches(included_, relative, false))) {
        ++filesLeftOut_;
        return false;
    }
    // A file the patterns take but `known` reports is left out without being counted in
    // filesLeftOut_.
    return !known_ || !known_(relative);
}

bool PathFilter::TakesListedFile(std::string_view relative) {
    // Tries each folder on the way as a prefix, e.g. "a" then "a/b" for "a/b/c.txt"; a left-out
    // folder counts the file, not the folder.
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
         slash = relative.find('/', slash + 1)) {
        if (Matches(excluded_, relative.substr(0, slash), true)) {
            ++filesLeftOut_;
            return false;
        }
    }
    return TakesFile(relative);
}

}  // namespace morvell
