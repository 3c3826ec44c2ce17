// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ListUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "cli/Output.h"
#include "digest/AsciiText.h"
#include "digest/FileStamp.h"
#include "digest/LongPath.h"
#include "scan/FolderListing.h"

namespace morvell::cli {

// Keeps each entry as it is read: its texts one after another in two strings, not a string each.
class ListUpdate::Keeper final : public ListEntrySink {
  public:
    // The keeper holds a reference to the update it fills, so it must not outlive it.
    explicit Keeper(ListUpdate& update) : update_(update) {}
    // `room` is the entry count announced before any Take, so `kept_` is allocated once.
    void Start(ListFormat, std::size_t room) override { update_.kept_.reserve(room); }
    // The name's bytes are appended to `names_` and its offset and length are recorded in the Kept
    // entry. Every leading "./" is dropped, so "././a/b" is kept as "a/b".
    void Take(const ListEntryView& entry) override {
        std::string_view name = entry.name;
        while (name.starts_with("./")) name.remove_prefix(2);  // as md5sum run in the folder writes
        update_.kept_.push_back({update_.names_.size(), name.size(), entry.size, entry.stamp});
        update_.names_ += name;
        // Every digest of a list has its algorithm's length.
        update_.digestLength_ = entry.digest.size();
        // The first digest sizes the buffer: the reserved entry count times that digest's length.
        if (update_.digests_.empty())
            update_.digests_.reserve(update_.kept_.capacity() * entry.digest.size());
        const std::size_t at = update_.digests_.size();
        update_.digests_ += entry.digest;
        // Only the bytes just appended, from `at` onward, are upper-cased in place, so the
        // comparisons in the merges see one case for every kept digest.
        std::transform(update_.digests_.begin() + static_cast<std::ptrdiff_t>(at),
                       update_.digests_.end(),
                       update_.digests_.begin() + static_cast<std::ptrdiff_t>(at), AsciiUpper);
    }

  private:
    ListUpdate& update_;
};

// ReadDigestList drives the keeper. On failure its reason is returned and the half-filled object
// is dropped.
Outcome<std::unique_ptr<ListUpdate>> ListUpdate::Read(std::string_view bytes,
                                                      std::optional<DigestAlgorithm> asked) {
    auto made = std::make_unique<ListUpdate>();
    Keeper keeper(*made);
    Outcome<DigestList> kept = ReadDigestList(bytes, keeper, asked);
    if (!kept) return kept.Why();
    made->algorithm_ = kept->algorithm;
    // One flag per entry, all cleared until Unchanged finds that entry's file as the list says.
    made->unchanged_.assign(made->kept_.size(), 0);
    return made;
}

// Sorts entry indices by name, with equal names ordered by list position, so a lower_bound on a
// name lands on its earliest entry. Every later entry with the same name is marked shadowed.
// Example: entries 0 "b", 1 "a", 2 "b" give byName_ = [1, 0, 2] and shadowed_[2] = 1.
void ListUpdate::BuildIndex() {
    byName_.resize(kept_.size());
    std::iota(byName_.begin(), byName_.end(), std::size_t{0});
    std::sort(byName_.begin(), byName_.end(), [this](std::size_t a, std::size_t b) {
        const int order = NameOf(a).compare(NameOf(b));
        return order != 0 ? order < 0 : a < b;
    });
    shadowed_.assign(kept_.size(), 0);
    for (std::size_t k = 1; k < byName_.size(); ++k)
        if (NameOf(byName_[k]) == NameOf(byName_[k - 1])) shadowed_[byName_[k]] = 1;
}

// For a list written in listing order, each name asked is the entry at `next_`, so no sort is
// needed. Example: a list a, b, c asked for a, b, c hits the fast path three times.
std::size_t ListUpdate::Find(std::string_view relative) {
    // Until the first miss every name was found at the place after the one before, so no earlier
    // entry has this name.
    if (next_ < kept_.size() && NameOf(next_) == relative &&
        (shadowed_.empty() || !shadowed_[next_]))
        return next_++;
    // The index is built lazily on the first miss. Until then `byName_` is empty, which also
    // leaves `shadowed_` empty for the fast path above.
    if (byName_.size() != kept_.size()) BuildIndex();
    const auto at =
        std::lower_bound(byName_.begin(), byName_.end(), relative,
                         [this](std::size_t i, std::string_view name) { return NameOf(i) < name; });
    if (at == byName_.end() || NameOf(*at) != relative) return kNone;
    // The next lookup tries the entry after this one, so a listing that is back in step takes the
    // fast path again.
    next_ = *at + 1;
    return *at;
}

// Stats `relative` through a descriptor held on its folder. The folder part runs up to and
// including the last slash, so "x/y/z.txt" has folder "x/y/" and leaf "z.txt", and a top-level
// name has the empty folder.
bool ListUpdate::StatInFolder(const std::string& joinedFolder, std::string_view relative,
                              struct stat& st) {
    const std::size_t slash = relative.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash + 1);
    // Reopens when the folder changes, or when nothing is open and no open has failed yet, as on
    // the first call. If an open fails, it is not retried for further files of the same folder;
    // those take the whole-path stat below.
    if (folder != openFolder_ || (!folderFd_.Valid() && !folderFailed_)) {
        openFolder_ = folder;
        folderFd_.Reset();
        Outcome<UniqueFd> opened =
            OpenPath(joinedFolder + openFolder_, O_PATH | O_DIRECTORY | O_CLOEXEC);
        folderFailed_ = !opened;
        if (opened) folderFd_ = std::move(*opened);
    }
    if (folderFd_.Valid()) {
        leaf_.assign(relative.substr(folder.size()));
        // A flags value of 0 follows a symbolic link, so the stamp is that of the file the link
        // names.
        return ::fstatat(folderFd_.Get(), leaf_.c_str(), &st, 0) == 0;
    }
    // No descriptor to spare just now: the whole path.
    const Outcome<struct stat> whole = StatPath(joinedFolder + std::string(relative));
    if (whole) st = *whole;
    return whole.Ok();
}

// Every file the listing asks about gets a Met in asking order, unchanged or not. The name of each
// file not found unchanged is queued in `digestedNames_` in the same order, and the merges rely on
// both orders.
bool ListUpdate::Unchanged(const std::string& joinedFolder, std::string_view relative) {
    const std::size_t found = Find(relative);
    Met& met = met_.emplace_back(Met{found, false});
    // Followed as the digest follows a link: the stamp is the file read's.
    struct stat st {};
    // The tests are short-circuited: no stat is made for a name the list lacks or for an entry
    // with an unknown stamp. A file that is not a regular file is never taken as unchanged.
    met.unchanged = found != kNone && kept_[found].stamp.Known() &&
                    StatInFolder(joinedFolder, relative, st) && S_ISREG(st.st_mode);
    if (met.unchanged) {
        const FileStamp now = StampOf(st);
        // The size and all three parts of the stamp (mtime, ctime, inode) must equal the list's
        // for the kept digest to stand.
        met.unchanged = now.size == kept_[found].size &&
                        ListStamp{now.mtimeNs, now.ctimeNs, now.inode} == kept_[found].stamp;
    }
    if (met.unchanged) {
        unchanged_[found] = 1;
    } else {
        digestedNames_.emplace_back(relative);
    }
    return met.unchanged;
}

// The first loop checks that the digested files are a subsequence of `digestedNames_`. Example:
// names [a, b, c] with files [a, c] (b unreadable) pass, but files [c, a] do not, and false sends
// the caller to MergeBySorting.
bool ListUpdate::MergeInListingOrder(FolderFiles& files, std::vector<char>& seen) {
    // The files digested are those the listing met and found changed, less those that could not
    // be read, in the same order; anything else and the names decide.
    std::size_t j = 0;
    for (const std::string& name : digestedNames_)
        if (j < files.files.size() && files.files[j].name == name) ++j;
    if (j != files.files.size()) return false;
    std::vector<ListEntry> ordered;
    ordered.reserve(files.files.size() + kept_.size());
    j = 0;
    std::size_t k = 0;
    // Walks the asked files in order, so the result keeps the listing's order without sorting. An
    // unchanged file's entry is rebuilt from the kept name, size, digest and stamp.
    for (const Met& met : met_) {
        if (met.unchanged) {
            const Kept& entry = kept_[met.kept];
            ordered.push_back({0, std::string(NameOf(met.kept)), entry.size,
                               std::string(DigestOf(met.kept)), 0, entry.stamp});
            continue;
        }
        // `k` moves forward for every file that is not unchanged, which keeps it in step with
        // `digestedNames_`. A name whose file is not next in `files` could not be read and is
        // passed over. In the example above, b is skipped and c is matched to files[1].
        if (j == files.files.size() || files.files[j].name != digestedNames_[k++]) continue;
        ListEntry& file = files.files[j++];
        if (met.kept == kNone) {
            changes_.added.push_back(file.name);
        } else {
            // Marks the kept entry as accounted for, so Merge does not report it as removed.
            seen[met.kept] = 1;
            (DigestOf(met.kept) == file.digest ? changes_.touched : changes_.changed)
                .push_back(file.name);
        }
        ordered.push_back(std::move(file));
    }
    files.files = std::move(ordered);
    return true;
}

// Each digested file is looked up in the name index: a name the list lacks is added, otherwise its
// earliest entry is marked seen and the digests decide between changed and touched. The unchanged
// entries are then appended, and ListingOrder sorts the combined set.
void ListUpdate::MergeBySorting(FolderFiles& files, int includeSubfolders,
                                std::vector<char>& seen) {
    if (byName_.size() != kept_.size()) BuildIndex();
    for (const ListEntry& file : files.files) {
        const auto at = std::lower_bound(
            byName_.begin(), byName_.end(), std::string_view(file.name),
            [this](std::size_t i, std::string_view name) { return NameOf(i) < name; });
        if (at == byName_.end() || NameOf(*at) != file.name) {
            changes_.added.push_back(file.name);
            continue;
        }
        seen[*at] = 1;
        (DigestOf(*at) == file.digest ? changes_.touched : changes_.changed).push_back(file.name);
    }
    for (std::size_t i = 0; i < kept_.size(); ++i)
        if (unchanged_[i])
            files.files.push_back({0, std::string(NameOf(i)), kept_[i].size,
                                   std::string(DigestOf(i)), 0, kept_[i].stamp});
    // One order for the digested and the kept: the listing's.
    const std::vector<std::size_t> order = ListingOrder(
        files.files.size(), [&](std::size_t i) -> std::string_view { return files.files[i].name; },
        includeSubfolders);
    std::vector<ListEntry> ordered;
    ordered.reserve(order.size());
    for (const std::size_t i : order) ordered.push_back(std::move(files.files[i]));
    files.files = std::move(ordered);
}

// Releases the folder descriptor held since the last Unchanged call, since no more stats follow.
// `digested_` counts the files digested in this run before the unchanged entries are merged in.
void ListUpdate::Merge(FolderFiles& files, const std::string& folder, int includeSubfolders) {
    folderFd_.Reset();
    digested_ = files.files.size();
    std::vector<char> seen(kept_.size(), 0);
    if (!MergeInListingOrder(files, seen)) MergeBySorting(files, includeSubfolders, seen);
    changes_.unchanged =
        static_cast<std::size_t>(std::count(unchanged_.begin(), unchanged_.end(), 1));

    // Entries neither met unchanged nor digested are gone, unless an earlier entry has their
    // name, or their file could not be read now, which is told as such.
    const auto left = [&](std::size_t i) { return !unchanged_[i] && !seen[i]; };
    bool anyLeft = false;
    for (std::size_t i = 0; i < kept_.size() && !anyLeft; ++i) anyLeft = left(i);
    // No leftovers means nothing was removed, so the index and the unreadable list are never
    // built.
    if (!anyLeft) return;
    if (byName_.size() != kept_.size()) BuildIndex();
    // Missing files that are not folders become relative names, by cutting PrefixLength(folder)
    // bytes from their paths. They are sorted so each leftover entry can be looked up by binary
    // search.
    const std::size_t prefix = static_cast<std::size_t>(PrefixLength(folder));
    std::vector<std::string_view> unreadable;
    for (const FolderFiles::Missing& missing : files.missing)
        if (!missing.folder && missing.path.size() > prefix)
            unreadable.push_back(std::string_view(missing.path).substr(prefix));
    std::sort(unreadable.begin(), unreadable.end());
    // A leftover counts as removed only when it is the earliest entry of its name and its file is
    // not among those that could not be read.
    for (std::size_t i = 0; i < kept_.size(); ++i)
        if (left(i) && !shadowed_[i] &&
            !std::binary_search(unreadable.begin(), unreadable.end(), NameOf(i)))
            changes_.removed.emplace_back(NameOf(i));
    // In the listing's order of names.
    std::sort(changes_.removed.begin(), changes_.removed.end(),
              [](const std::string& a, const std::string& b) { return NameLess(a, b); });
}

// Prints one line per name, grouped in the order added, removed, changed, touched, with each name
// passed through TerminalText. The count line comes last.
std::string ListUpdate::ReportText(const std::string& listPath) const {
    std::string text;
    const auto lines = [&text](const char* label, const std::vector<std::string>& names) {
        for (const std::string& name : names)
            text += std::string(label) + TerminalText(name) + "\n";
    };
    lines("added    ", changes_.added);
    lines("removed  ", changes_.removed);
    lines("changed  ", changes_.changed);
    lines("touched  ", changes_.touched);
    text += "Updated " + TerminalText(listPath) + ": " + std::to_string(changes_.added.size()) +
            " added, " + std::to_string(changes_.removed.size()) + " removed, " +
            std::to_string(changes_.changed.size()) + " changed (content differs), " +
            std::to_string(changes_.touched.size()) + " touched (same content); " +
            std::to_string(digested_) + " digested, " + std::to_string(changes_.unchanged) +
            " unchanged and not read\n";
    return text;
}

}  // namespace morvell::cli
