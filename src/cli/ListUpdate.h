// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Run.h"
#include "digest/Outcome.h"
#include "digest/UniqueFd.h"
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

    // The kept list, read from its bytes.
    static Outcome<std::unique_ptr<ListUpdate>> Read(std::string_view bytes,
                                                     std::optional<DigestAlgorithm> asked);
    ListUpdate() = default;
    ListUpdate(const ListUpdate&) = delete;
    ListUpdate& operator=(const ListUpdate&) = delete;
    DigestAlgorithm Algorithm() const { return algorithm_; }

    // For the listing of `folder`, which asks in its order: whether the file `relative` still
    // looks as the list says, so that its digest is known.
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
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    class Keeper;

    // An entry of the kept list; its name and digest are in names_ and digests_.
    struct Kept {
        std::size_t nameAt = 0;
        std::size_t nameLength = 0;
        std::int64_t size = -1;
        ListStamp stamp;
    };
    // A file the listing asked about, in its order: the entry of its name, and whether it was
    // found unchanged (else it is digested).
    struct Met {
        std::size_t kept = kNone;
        bool unchanged = false;
    };

    std::string_view NameOf(std::size_t i) const {
        return std::string_view(names_).substr(kept_[i].nameAt, kept_[i].nameLength);
    }
    std::string_view DigestOf(std::size_t i) const {
        return std::string_view(digests_).substr(i * digestLength_, digestLength_);
    }
    // The first entry of the name `relative`, if any.
    std::size_t Find(std::string_view relative);
    void BuildIndex();
    bool StatInFolder(const std::string& joinedFolder, std::string_view relative, struct stat& st);
    bool MergeInListingOrder(FolderFiles& files, std::vector<char>& seen);
    void MergeBySorting(FolderFiles& files, int includeSubfolders, std::vector<char>& seen);

    DigestAlgorithm algorithm_ = DigestAlgorithm::kMd5;
    std::vector<Kept> kept_;
    std::string names_;    // each entry's name, without the "./" md5sum run in the folder writes
    std::string digests_;  // each entry's digest, upper case, digestLength_ bytes each
    std::size_t digestLength_ = 0;

    // Lists this program writes are in listing order, the order the listing asks in: the entry
    // after the last one found is tried first. The index by name is built only once that fails.
    std::size_t next_ = 0;
    bool missed_ = false;
    std::vector<std::size_t> byName_;  // entries by name, then by their place in the list
    std::vector<char> shadowed_;       // by entry: an earlier entry has its name

    std::vector<char> unchanged_;  // by entry
    std::vector<Met> met_;
    std::vector<std::string> digestedNames_;  // the names of the files met and not unchanged

    // The folder of the last file looked at, held open: each file is looked at by its name in it
    // rather than by its whole path.
    std::string openFolder_;
    UniqueFd folderFd_;
    bool folderFailed_ = false;
    std::string leaf_;

    Changes changes_;
    std::size_t digested_ = 0;
};

}  // namespace morvell::cli
