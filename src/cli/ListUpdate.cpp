// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ListUpdate.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "cli/Output.h"
#include "digest/FileStamp.h"
#include "scan/FolderListing.h"

namespace morvell::cli {

Outcome<std::unique_ptr<ListUpdate>> ListUpdate::Read(std::string_view bytes,
                                                      std::optional<DigestAlgorithm> asked) {
    Outcome<DigestList> kept = ReadDigestList(bytes, asked);
    if (!kept) return kept.Why();
    auto made = std::make_unique<ListUpdate>();
    ListUpdate& update = *made;
    update.kept_ = std::move(*kept);
    update.unchanged_.assign(update.kept_.entries.size(), 0);
    update.byName_.reserve(update.kept_.entries.size());
    for (std::size_t i = 0; i < update.kept_.entries.size(); ++i) {
        std::string_view name = update.kept_.entries[i].name;
        while (name.starts_with("./")) name.remove_prefix(2);  // as md5sum run in the folder writes
        update.byName_.emplace(name, i);
    }
    return made;
}

bool ListUpdate::Unchanged(const std::string& joinedFolder, std::string_view relative) {
    const auto found = byName_.find(relative);
    if (found == byName_.end()) return false;
    const ListEntry& entry = kept_.entries[found->second];
    if (!entry.stamp.Known()) return false;
    // Followed as the digest follows a link: the stamp is the file read's.
    struct stat st {};
    const std::string path = joinedFolder + std::string(relative);
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const FileStamp now = StampOf(st);
    if (now.size != entry.size || ListStamp{now.mtimeNs, now.ctimeNs, now.inode} != entry.stamp)
        return false;
    unchanged_[found->second] = 1;
    return true;
}

void ListUpdate::Merge(FolderFiles& files, const std::string& folder, int includeSubfolders) {
    digested_ = files.files.size();
    std::vector<char> seen(kept_.entries.size(), 0);
    for (const ListEntry& file : files.files) {
        const auto found = byName_.find(file.name);
        if (found == byName_.end()) {
            changes_.added.push_back(file.name);
            continue;
        }
        seen[found->second] = 1;
        const ListEntry& entry = kept_.entries[found->second];
        (entry.digest == file.digest ? changes_.touched : changes_.changed).push_back(file.name);
    }
    // A file that could not be read now is told as such, not as removed.
    const std::size_t prefix = static_cast<std::size_t>(PrefixLength(folder));
    std::unordered_map<std::string_view, bool> unreadable;
    for (const FolderFiles::Missing& missing : files.missing)
        if (!missing.folder && missing.path.size() > prefix)
            unreadable.emplace(std::string_view(missing.path).substr(prefix), true);
    for (const auto& [name, i] : byName_) {
        if (unchanged_[i]) {
            ++changes_.unchanged;
            const ListEntry& entry = kept_.entries[i];
            files.files.push_back({0, std::string(name), entry.size, entry.digest, 0, entry.stamp});
        } else if (!seen[i] && !unreadable.contains(name)) {
            changes_.removed.push_back(std::string(name));
        }
    }
    // One order for the digested and the kept: the listing's.
    const std::vector<std::size_t> order = ListingOrder(
        files.files.size(), [&](std::size_t i) -> std::string_view { return files.files[i].name; },
        includeSubfolders);
    std::vector<ListEntry> ordered;
    ordered.reserve(order.size());
    for (const std::size_t i : order) ordered.push_back(std::move(files.files[i]));
    files.files = std::move(ordered);
    // The removed come from the index, in no order: the listing's order of names instead.
    std::sort(changes_.removed.begin(), changes_.removed.end(),
              [](const std::string& a, const std::string& b) { return NameLess(a, b); });
}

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
