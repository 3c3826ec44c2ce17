// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/Run.h"
#include "digest/Outcome.h"
#include "scan/lists/DigestList.h"

namespace morvell::cli {

// A kept digest list brought up to date with its folder: a file that still looks as the list
// says (size, modification and change time, inode) keeps its digest unread; every other file is
// digested, and one whose content differs from the list is reported changed, never taken
// silently.
class ListUpdate {
  public:
    struct Changes {
        std::vector<std::string> added;    // files the list did not hold
        std::vector<std::string> removed;  // entries whose file is gone (or now left out)
        std::vector<std::string> changed;  // digested again: another content than the list's
        std::vector<std::string> touched;  // digested again: another stamp, the same content
        std::size_t unchanged = 0;         // kept unread: their stamps are the list's
    };

    // The kept list, read from its bytes. It stays where it is made: its index views its names.
    static Outcome<std::unique_ptr<ListUpdate>> Read(std::string_view bytes,
                                                     std::optional<DigestAlgorithm> asked);
    ListUpdate() = default;
    ListUpdate(const ListUpdate&) = delete;
    ListUpdate& operator=(const ListUpdate&) = delete;
    DigestAlgorithm Algorithm() const { return kept_.algorithm; }

    // For the listing of `folder`: whether the file `relative` still looks as the list says, so
    // that its digest is known.
    bool Unchanged(const std::string& joinedFolder, std::string_view relative);

    // `files` (the files digested now, in listing order) joined by the list's entries whose files
    // were unchanged, all in listing order; the changes told apart.
    void Merge(FolderFiles& files, const std::string& folder, int includeSubfolders);
    const Changes& Result() const { return changes_; }
    bool ContentChanged() const {
        return !changes_.added.empty() || !changes_.removed.empty() || !changes_.changed.empty();
    }
    // One line a change, then the counts.
    std::string ReportText(const std::string& listPath) const;

  private:
    DigestList kept_;
    std::unordered_map<std::string_view, std::size_t> byName_;  // views into kept_'s names
    std::vector<char> unchanged_;                               // by kept entry
    Changes changes_;
    std::size_t digested_ = 0;
};

}  // namespace morvell::cli
