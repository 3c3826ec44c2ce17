// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "digest/AsciiText.h"

namespace morvell {

class PathFilter;

// The order of the entries of one folder: bytes compared with "a"-"z" taken as "A"-"Z", names equal
// that way ordered by their raw bytes ("README" before "readme").
bool NameLess(std::string_view a, std::string_view b);

// The folder text with "/" appended unless its last byte already is "/" ("/" stays "/").
std::string JoinedFolderText(std::string_view folder);
// Bytes of a listed path that precede its name relative to `folder`: the joined folder text's
// length.
std::int32_t PrefixLength(std::string_view folder);

// Appends the full paths of the folder's subfolders at every depth, in visiting order: all direct
// subfolders in name order, then the subtree of the first of them, then of the second, and so on.
// Folders whose names begin with "." and symbolic links to folders are neither listed nor entered.
// Returns how many were appended.
int ListSubfolders(const std::string& folder, std::vector<std::string>& subfolders);

// Told of each folder the listing could not read, whole or in part: its path and the system's
// error number.
using FolderProblem = std::function<void(const std::string& folder, int error)>;

// Replaces `files` by the folder's own files followed, when `includeSubfolders` is 1, by the files
// of each subfolder in the order of ListSubfolders, and returns their number. The paths are the
// files' real paths (letter case kept), each folder's files in name order. Files are regular files
// and symbolic links to regular files; FIFOs, sockets, devices and dangling links are left out. A
// folder that cannot be read contributes nothing (and goes to `onProblem`). An empty folder text
// lists nothing.
// `onFolderListed`, when set, is told after each folder how many of `files` are final: the
// listing only appends behind them, so they may be used while it goes on.
// With a `filter`, the files and subfolders it leaves out are not listed, nor are those
// subfolders read.
int ListFolderFiles(const std::string& folder, std::vector<std::string>& files,
                    int includeSubfolders, const FolderProblem& onProblem = {},
                    const std::function<void(std::size_t listed)>& onFolderListed = {},
                    PathFilter* filter = nullptr);

// The order listing a folder gives the files of `names` (relative paths, "/" between folders):
// the folder's own files in name order, then, when `includeSubfolders` is 1, the files of its
// subfolders in the order ListSubfolders visits them, folders beginning with "." taking the place
// their names give them (a list holds such names; the listing never enters those folders).
// Returns indices into `names`.
std::vector<std::size_t> ListingOrder(std::size_t count,
                                      const std::function<std::string_view(std::size_t)>& nameOf,
                                      int includeSubfolders);

// Whether two folder texts name one folder: the same text, or the same folder spelled another way
// (a trailing "/", "..", a link to it, a bind mount of it), which would match every file with
// itself.
bool SameFolder(const std::string& a, const std::string& b);

// `bytes` as valid UTF-8 for display: each invalid sequence becomes U+FFFD, all else is kept.
std::string DisplayText(std::string_view bytes);

}  // namespace morvell
