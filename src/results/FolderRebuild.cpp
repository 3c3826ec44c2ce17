// SPDX-License-Identifier: GPL-3.0-or-later
#include "results/FolderRebuild.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "digest/LongPath.h"
#include "results/AtomicFile.h"

namespace morvell {

namespace {

// The components of a path; empty ones (doubled or trailing separators) and "." name nothing.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

bool IsAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

struct Folder {
    std::vector<std::string> parts;
    bool absolute = false;
};

Folder FolderOf(const std::string& text) {
    return {Components(text), IsAbsolute(text)};
}

// The components of `path` below `folder`, the file's own name last; nothing when `path` does not
// lie inside `folder` or would climb out of it again.
std::optional<std::vector<std::string>> RelativeParts(const Folder& folder,
                                                      const std::string& path) {
    if (IsAbsolute(path) != folder.absolute) return std::nullopt;
    std::vector<std::string> parts = Components(path);
    if (parts.size() <= folder.parts.size()) return std::nullopt;
    if (!std::equal(folder.parts.begin(), folder.parts.end(), parts.begin())) return std::nullopt;
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(folder.parts.size()));
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return std::nullopt;
    return parts;
}

// The original folder's name, which the rebuilt tree is given: the last name its text shows, or,
// where that is "." or "..", the name of the folder they stand for. Empty for the root folder;
// nothing when the name cannot be learnt.
std::optional<std::string> OriginalFolderName(const std::string& text) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = std::min(text.find('/', start), text.size());
        if (end > start) names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (names.empty()) return std::string();  // "/"
    if (names.back() != "." && names.back() != "..") return names.back();
    char* resolved = ::realpath(text.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    const std::vector<std::string> real = Components(resolved);
    std::free(resolved);
    return real.empty() ? std::string() : real.back();
}

// A folder by device and inode: the same folder whatever route leads to it.
using FolderId = std::pair<dev_t, ino_t>;

std::optional<FolderId> IdOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FolderId{st.st_dev, st.st_ino};
}

// The answer of a check that may not be able to finish. kUnknown never counts as passed.
enum class Answer { kNo, kYes, kUnknown };

// Whether the folder open as `fd` is `folder` or lies below it, going up through ".." one folder
// at a time to the root, two descriptors at most, so that depth is no limit.
Answer LiesWithin(int fd, const FolderId& folder, int* error) {
    UniqueFd current(::openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::optional<FolderId> id = current.Valid() ? IdOf(current.Get()) : std::nullopt;
    for (;;) {
        if (!id) {
            *error = errno;
            return Answer::kUnknown;
        }
        if (*id == folder) return Answer::kYes;
        UniqueFd parent(::openat(current.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        std::optional<FolderId> parentId = parent.Valid() ? IdOf(parent.Get()) : std::nullopt;
        if (parentId && *parentId == *id) return Answer::kNo;  // the root is its own parent
        current = std::move(parent);
        id = parentId;
    }
}

// The names of the subfolders of the folder open as `fd` (links not taken), false with `error`
// set when it cannot be read to the end.
bool Subfolders(int fd, std::vector<std::string>* names, int* error) {
    const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        *error = errno;
        if (listFd >= 0) ::close(listFd);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st {};
        const bool folder =
            entry->d_type == DT_DIR ||
            (entry->d_type == DT_UNKNOWN && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISDIR(st.st_mode));
        if (folder) names->emplace_back(name);
    }
    *error = errno;
    ::closedir(dir);
    return *error == 0;
}

// Every folder of the original folder's tree (open as `rootFd`), hidden ones and mounted ones
// included, links not followed. Depth first with one folder open at a time: going back up is
// through "..", checked to be the folder it came from, so depth and the descriptor limit are no
// bound. False with `error` set when any part of the tree could not be read: the set is then
// incomplete and proves nothing.
bool OriginalTreeFolders(int rootFd, std::set<FolderId>* folders, int* error) {
    struct Level {
        FolderId id;
        std::vector<std::string> subfolders;
    };
    std::vector<Level> stack;
    UniqueFd current(::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto enter = [&]() {
        const std::optional<FolderId> id = IdOf(current.Get());
        if (!id) {
            *error = errno;
            return false;
        }
        if (!folders->insert(*id).second) return true;  // seen by another route (a bind mount)
        Level level{*id, {}};
        if (!Subfolders(current.Get(), &level.subfolders, error)) return false;
        stack.push_back(std::move(level));
        return true;
    };
    if (!current.Valid()) {
        *error = errno;
        return false;
    }
    if (!enter()) return false;
    while (!stack.empty()) {
        Level& top = stack.back();
        if (!top.subfolders.empty()) {
            const std::string name = std::move(top.subfolders.back());
            top.subfolders.pop_back();
            const std::size_t depth = stack.size();
            UniqueFd child(::openat(current.Get(), name.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.Valid()) {
                *error = errno;
                return false;
            }
            std::swap(current, child);
            if (!enter()) return false;
            if (stack.size() > depth) continue;
            current = std::move(child);  // already known: stay where we were
            continue;
        }
        stack.pop_back();
        if (stack.empty()) break;
        UniqueFd parent(::openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const std::optional<FolderId> parentId = parent.Valid() ? IdOf(parent.Get()) : std::nullopt;
        if (!parentId) {
            *error = errno;
            return false;
        }
        if (*parentId != stack.back().id) {  // the tree was moved while walked
            *error = ESTALE;
            return false;
        }
        current = std::move(parent);
    }
    return true;
}

// A path below the comparison folder as one text, for what a dry run takes as done.
std::string Key(const std::vector<std::string>& parts, std::size_t count) {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) key += '/';
        key += parts[i];
    }
    return key;
}

// What carrying out a plan holds on to: the comparison folder, what is known of the original
// folder's tree, the rebuilt tree's root, and in a dry run what the earlier pairs would have done.
struct RebuildContext {
    UniqueFd comparison;
    int comparisonError = 0;
    bool originalsOnDisk = true;
    bool dryRun = false;

    // Not empty: whether a comparison file lies inside the original folder could not be settled;
    // no pair moves.
    std::string originalCheck;
    bool comparisonInOriginal = false;
    std::set<FolderId> originalFolders;

    std::string rootName;   // empty: the comparison folder itself is the root
    UniqueFd root;          // once it exists: every target is reached from here
    MoveCheck rootProblem;  // what stands where the root belongs, if anything
    bool rootMade = false;
    FolderId rootId{};

    // A dry run's account of the earlier pairs, by path below the comparison folder: what would
    // exist (true: a folder, false: a file) and which sources would be gone.
    std::map<std::string, bool> made;
    std::set<std::string> gone;

    bool InOriginalTree(int fd) const {
        const std::optional<FolderId> id = IdOf(fd);
        return !id || originalFolders.count(*id) > 0;  // unknown counts as inside
    }
    // The path below the comparison folder of a place below the root.
    std::vector<std::string> FromComparison(const PlannedMove& move, bool withName) const {
        std::vector<std::string> parts;
        if (!rootName.empty()) parts.push_back(rootName);
        parts.insert(parts.end(), move.folders.begin(), move.folders.end());
        if (withName) parts.push_back(move.name);
        return parts;
    }
};

std::string CheckFailureText(int error) {
    return "cannot confirm that the comparison file lies outside the original folder: " +
           ErrorText(error);
}

// Settles, once per run, what can be known of the original folder's tree: whether the comparison
// folder lies inside it, else every folder of it.
void LearnOriginalTree(RebuildContext& context, const std::string& originalFolder) {
    Outcome<UniqueFd> original = OpenPath(originalFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!original) {
        context.originalCheck = CheckFailureText(original.Why().Error());
        return;
    }
    const std::optional<FolderId> id = IdOf(original->Get());
    int error = 0;
    const Answer inside =
        !id ? Answer::kUnknown : LiesWithin(context.comparison.Get(), *id, &error);
    if (!id) error = errno;
    if (inside == Answer::kUnknown) {
        context.originalCheck = CheckFailureText(error);
    } else if (inside == Answer::kYes) {
        context.comparisonInOriginal = true;
    } else if (!OriginalTreeFolders(original->Get(), &context.originalFolders, &error)) {
        context.originalFolders.clear();
        context.originalCheck = CheckFailureText(error);
    }
}

// Opens the root when it exists (never through a link), so that it is held from then on.
void OpenRoot(RebuildContext& context) {
    if (context.rootName.empty()) {
        context.root.Reset(
            ::openat(context.comparison.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!context.root.Valid()) context.rootProblem = {MoveStatus::kFailed, ErrorText(errno)};
        return;
    }
    const char* name = context.rootName.c_str();
    context.root.Reset(
        ::openat(context.comparison.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (context.root.Valid()) return;
    const int error = errno;
    struct stat st {};
    if (::fstatat(context.comparison.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) context.rootProblem = {MoveStatus::kFailed, ErrorText(errno)};
        return;  // to be made
    }
    context.rootProblem = S_ISLNK(st.st_mode) ? MoveResult{MoveStatus::kUnsafeTarget, {}}
                                              : MoveResult{MoveStatus::kFailed, ErrorText(error)};
}

// Makes the root inside the comparison folder and holds it.
MoveCheck MakeRoot(RebuildContext& context) {
    const char* name = context.rootName.c_str();
    const bool made = ::mkdirat(context.comparison.Get(), name, 0777) == 0;
    if (!made && errno != EEXIST) return {MoveStatus::kFailed, ErrorText(errno)};
    context.root.Reset(
        ::openat(context.comparison.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!context.root.Valid()) {
        const int error = errno;
        return {error == ELOOP ? MoveStatus::kUnsafeTarget : MoveStatus::kFailed,
                error == ELOOP ? std::string() : ErrorText(error)};
    }
    if (made) {
        context.rootMade = true;
        context.rootId = IdOf(context.root.Get()).value_or(FolderId{});
    }
    return {};
}

// Opens the folder that holds the source, step by step from the comparison folder without
// following a link; every folder on the way must lie outside the original folder's tree.
MoveCheck OpenSourceFolder(const RebuildContext& context, const PlannedMove& move,
                           UniqueFd* folder) {
    if (context.originalsOnDisk) {
        if (!context.originalCheck.empty()) return {MoveStatus::kFailed, context.originalCheck};
        if (context.comparisonInOriginal) return {MoveStatus::kInOriginalFolder, {}};
    }
    UniqueFd fd(::fcntl(context.comparison.Get(), F_DUPFD_CLOEXEC, 0));
    if (!fd.Valid()) return {MoveStatus::kFailed, ErrorText(errno)};
    for (const std::string& name : move.sourceFolders) {
        UniqueFd next(
            ::openat(fd.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) {
            // Gone, or no longer a folder of its own (a link put in its place leads elsewhere).
            return {errno == ENOENT ? MoveStatus::kComparisonMissing : MoveStatus::kChanged, {}};
        }
        if (context.originalsOnDisk && context.InOriginalTree(next.Get()))
            return {MoveStatus::kInOriginalFolder, {}};
        fd = std::move(next);
    }
    *folder = std::move(fd);
    return {};
}

// Where a target goes: the deepest of its folders that exists, and the names of those still to be
// made below it (the root's first when it is still to be made).
struct TargetPlace {
    UniqueFd folder;
    std::vector<std::string> missing;
    bool rootMissing = false;
};

// Opens the target's folders below the root as far as they exist, never following a symbolic
// link, so that the target always lies inside the root. In a dry run, folders still missing that
// an earlier pair would have made count as made, and a file it would have put in their way stops
// the pair as it would in the real run.
MoveCheck OpenTargetPlace(const RebuildContext& context, const PlannedMove& move,
                          TargetPlace* place) {
    if (!context.rootProblem) return context.rootProblem;
    std::size_t k = 0;
    if (!context.root.Valid()) {
        place->folder.Reset(
            ::openat(context.comparison.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!place->folder.Valid()) return {MoveStatus::kFailed, ErrorText(errno)};
        place->rootMissing = true;
        place->missing.push_back(context.rootName);
    } else {
        UniqueFd fd(::openat(context.root.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.Valid()) return {MoveStatus::kFailed, ErrorText(errno)};
        for (; k < move.folders.size(); ++k) {
            const char* name = move.folders[k].c_str();
            UniqueFd next(
                ::openat(fd.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.Valid()) {
                fd = std::move(next);
                continue;
            }
            const int error = errno;
            struct stat st {};
            if (::fstatat(fd.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) break;
                return {MoveStatus::kFailed, ErrorText(errno)};
            }
            if (S_ISLNK(st.st_mode)) return {MoveStatus::kUnsafeTarget, {}};
            return {MoveStatus::kFailed, ErrorText(error)};
        }
        place->folder = std::move(fd);
    }
    place->missing.insert(place->missing.end(),
                          move.folders.begin() + static_cast<std::ptrdiff_t>(k),
                          move.folders.end());
    if (context.dryRun) {
        const std::vector<std::string> parts = context.FromComparison(move, false);
        for (std::size_t p = parts.size() - (move.folders.size() - k); p < parts.size(); ++p) {
            const auto made = context.made.find(Key(parts, p + 1));
            if (made != context.made.end() && !made->second)
                return {MoveStatus::kFailed, ErrorText(ENOTDIR)};
        }
    }
    return {};
}

// A folder a pair made, to be removed again should the pair not move.
struct MadeFolder {
    std::string name;
    FolderId id;
    bool made = false;  // false: it appeared meanwhile, made by someone else
};

// Makes the folders still missing at `place`, each opened without following a link, noting each
// one below the root that it made.
MoveCheck MakeMissingFolders(RebuildContext& context, TargetPlace& place,
                             std::vector<MadeFolder>* madeFolders) {
    if (place.rootMissing) {
        if (MoveCheck made = MakeRoot(context); !made) return made;
        place.folder.Reset(::openat(context.root.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!place.folder.Valid()) return {MoveStatus::kFailed, ErrorText(errno)};
        place.missing.erase(place.missing.begin());
        place.rootMissing = false;
    }
    for (const std::string& name : place.missing) {
        const bool made = ::mkdirat(place.folder.Get(), name.c_str(), 0777) == 0;
        if (!made && errno != EEXIST) return {MoveStatus::kFailed, ErrorText(errno)};
        UniqueFd next(::openat(place.folder.Get(), name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) {
            const int error = errno;
            struct stat st {};
            const bool link =
                ::fstatat(place.folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode);
            return link ? MoveResult{MoveStatus::kUnsafeTarget, {}}
                        : MoveResult{MoveStatus::kFailed, ErrorText(error)};
        }
        madeFolders->push_back({name, IdOf(next.Get()).value_or(FolderId{}), made});
        place.folder = std::move(next);
    }
    place.missing.clear();
    return {};
}

// Removes, deepest first, the folders a pair made and left empty; `deepest` is open as the last of
// them. Each is removed from its parent, reached through "..", only while that name is still the
// very folder made (never a link, never another folder put there).
void RemoveMadeFolders(int deepest, const std::vector<MadeFolder>& madeFolders) {
    UniqueFd current(::openat(deepest, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (auto it = madeFolders.rbegin(); it != madeFolders.rend() && it->made; ++it) {
        if (!current.Valid() || IdOf(current.Get()) != std::optional<FolderId>(it->id)) return;
        UniqueFd parent(::openat(current.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!parent.Valid()) return;
        struct stat st {};
        if (::fstatat(parent.Get(), it->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || FolderId{st.st_dev, st.st_ino} != it->id)
            return;
        if (::unlinkat(parent.Get(), it->name.c_str(), AT_REMOVEDIR) != 0) return;
        current = std::move(parent);
    }
}

// Whether the link text `text`, put into the target's folder, would lead to the file `stamp`
// names. A text that climbs out of folders not made yet is followed by name; one that reaches
// into them leads nowhere yet, and so not to that file.
bool LinkLeadsThereFrom(const TargetPlace& place, std::string text, const FileStamp& stamp) {
    struct stat st {};
    if (IsAbsolute(text)) return ::stat(text.c_str(), &st) == 0 && SameFile(st, stamp);
    std::size_t missing = place.missing.size();
    while (missing > 0) {
        if (text.rfind("./", 0) == 0) {
            text.erase(0, 2);
        } else if (text.rfind("/", 0) == 0) {
            text.erase(0, 1);
        } else if (text == "..") {
            text = ".";
            --missing;
        } else if (text.rfind("../", 0) == 0) {
            text.erase(0, 3);
            --missing;
        } else {
            return false;
        }
    }
    if (text.empty()) text = ".";
    return ::fstatat(place.folder.Get(), text.c_str(), &st, 0) == 0 && SameFile(st, stamp);
}

// For a source read through a link: whether the link names the same file from the target's place,
// and whether it can go there at all (a link cannot be copied to another file system as a link).
MoveCheck CheckLinkAtTarget(int sourceFolder, const PlannedMove& move, const TargetPlace& place,
                            const MoveOptions& options) {
    std::string text(4096, '\0');
    const ssize_t length =
        ::readlinkat(sourceFolder, move.sourceName.c_str(), text.data(), text.size());
    if (length < 0 || static_cast<std::size_t>(length) >= text.size())
        return {MoveStatus::kChanged, {}};
    text.resize(static_cast<std::size_t>(length));
    struct stat from {};
    struct stat to {};
    const bool otherFileSystem =
        options.forceCopy || (::fstat(sourceFolder, &from) == 0 &&
                              ::fstat(place.folder.Get(), &to) == 0 && from.st_dev != to.st_dev);
    if (otherFileSystem)
        return {MoveStatus::kFailed, "a symbolic link is not moved across file systems"};
    if (!LinkLeadsThereFrom(place, text, move.stamp)) return {MoveStatus::kLinkWouldMove, {}};
    return {};
}

// What the real run would meet when it makes the target's folders and moves the file, checked
// beforehand in both runs alike: names the target's file system takes, and the right to remove
// the source's entry and to create in the deepest existing folder of the target.
MoveCheck CheckCreation(int sourceFolder, const PlannedMove& move, const TargetPlace& place) {
    long limit = ::fpathconf(place.folder.Get(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    for (const std::string& name : place.missing)
        if (name.size() > static_cast<std::size_t>(limit))
            return {MoveStatus::kFailed, ErrorText(ENAMETOOLONG)};
    if (move.name.size() > static_cast<std::size_t>(limit))
        return {MoveStatus::kFailed, ErrorText(ENAMETOOLONG)};
    for (const int folder : {sourceFolder, place.folder.Get()})
        if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
            return {MoveStatus::kFailed, ErrorText(errno)};
    return {};
}

bool OriginalExists(const std::string& path) {
    return OpenPath(path, O_PATH | O_NOFOLLOW | O_CLOEXEC).Ok();
}

// Every check of one pair, then (unless a dry run) the move.
MoveResult CarryOut(RebuildContext& context, const PlannedMove& move, const MoveOptions& options) {
    if (!context.comparison.Valid())
        return {MoveStatus::kFailed, ErrorText(context.comparisonError)};
    if (context.originalsOnDisk && !OriginalExists(move.originalPath))
        return {MoveStatus::kOriginalMissing, {}};

    UniqueFd sourceFolder;
    if (MoveCheck opened = OpenSourceFolder(context, move, &sourceFolder); !opened)
        return opened.Stop();
    if (!move.stamped) return {MoveStatus::kChanged, {}};
    std::vector<std::string> sourcePath = move.sourceFolders;
    sourcePath.push_back(move.sourceName);
    const std::string sourceKey = Key(sourcePath, sourcePath.size());
    if (context.dryRun && context.gone.count(sourceKey) > 0)
        return {MoveStatus::kComparisonMissing, {}};
    if (context.dryRun && context.made.count(sourceKey) > 0) return {MoveStatus::kChanged, {}};
    if (MoveCheck check = CheckSourceEntry(sourceFolder.Get(), move.sourceName, move.stamp); !check)
        return check.Stop();

    TargetPlace place;
    if (MoveCheck opened = OpenTargetPlace(context, move, &place); !opened) return opened.Stop();
    const std::vector<std::string> targetPath = context.FromComparison(move, true);
    const std::string targetKey = Key(targetPath, targetPath.size());
    struct stat st {};
    bool taken = place.missing.empty() &&
                 ::fstatat(place.folder.Get(), move.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (context.dryRun)
        taken = context.made.count(targetKey) > 0 || (taken && context.gone.count(targetKey) == 0);
    if (taken) return {MoveStatus::kTargetExists, {}};
    if (move.stamp.IsLink()) {
        if (MoveCheck link = CheckLinkAtTarget(sourceFolder.Get(), move, place, options); !link)
            return link.Stop();
    }
    if (MoveCheck allowed = CheckCreation(sourceFolder.Get(), move, place); !allowed)
        return allowed.Stop();

    if (options.dryRun) {
        for (std::size_t p = 1; p < targetPath.size(); ++p) context.made[Key(targetPath, p)] = true;
        context.made[targetKey] = false;
        context.gone.insert(sourceKey);
        context.gone.erase(targetKey);
        return {MoveStatus::kMoved, {}};
    }

    std::vector<MadeFolder> madeFolders;
    const MoveCheck made = MakeMissingFolders(context, place, &madeFolders);
    const MoveResult result = made
                                  ? MoveFileInto(sourceFolder.Get(), move.sourceName,
                                                 place.folder.Get(), move.name, move.stamp, options)
                                  : made.Stop();
    if (result.status != MoveStatus::kMoved && place.folder.Valid())
        RemoveMadeFolders(place.folder.Get(), madeFolders);
    return result;
}

// Removes the root when this run made it and nothing went into it.
void RemoveRootIfUnused(RebuildContext& context) {
    if (!context.rootMade) return;
    context.root.Reset();
    struct stat st {};
    const char* name = context.rootName.c_str();
    if (::fstatat(context.comparison.Get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode) && FolderId{st.st_dev, st.st_ino} == context.rootId)
        ::unlinkat(context.comparison.Get(), name, AT_REMOVEDIR);  // fails unless empty
}

}  // namespace

std::string RebuildRootProblem(const std::string& name) {
    if (name.empty()) return "the rebuilt folder's name is empty";
    if (name == "." || name == "..") return "the rebuilt folder's name cannot be . or ..";
    if (name.find('/') != std::string::npos) return "the rebuilt folder's name cannot hold /";
    if (name.find('\0') != std::string::npos)
        return "the rebuilt folder's name cannot hold a NUL byte";
    return {};
}

RebuildPlan PlanRebuild(const ScanState& state, const std::string& originalFolderText,
                        const std::string& comparisonFolderText, const OriginalSource& source) {
    RebuildPlan plan;
    plan.originalsOnDisk = source.onDisk;
    plan.originalFolder = originalFolderText;
    plan.comparisonFolder = comparisonFolderText;
    plan.pairCount =
        std::min(state.MatchedOriginalPaths.size(), state.MatchedComparisonPaths.size());

    const Folder original = FolderOf(originalFolderText);
    const Folder comparison = FolderOf(comparisonFolderText);
    const std::optional<std::string> rootName = originalFolderText.empty() ? std::nullopt
                                                : source.name
                                                    ? source.name
                                                    : OriginalFolderName(originalFolderText);
    if (rootName) {
        plan.rootName = *rootName;
        // Only an original folder of this machine that is "/" itself has no name.
        plan.rootIsComparisonFolder = rootName->empty() && !source.name && source.onDisk;
        if (!plan.rootIsComparisonFolder) plan.refusedRoot = RebuildRootProblem(*rootName);
    }
    if (!comparisonFolderText.empty() && plan.refusedRoot.empty()) {
        plan.targetRoot = plan.rootIsComparisonFolder
                              ? comparisonFolderText
                              : JoinPath(comparisonFolderText, plan.rootName);
    }

    for (std::size_t k = 0; k < plan.pairCount; ++k) {
        const std::string originalPath(state.MatchedOriginalPaths[k]);
        const std::string comparisonPath(state.MatchedComparisonPaths[k]);
        auto skip = [&](MoveStatus reason, std::string detail = {}) {
            plan.skipped.push_back({k, comparisonPath, reason, std::move(detail)});
        };

        if (!rootName) {
            skip(MoveStatus::kNoOriginalFolder);
            continue;
        }
        if (!plan.refusedRoot.empty()) {
            skip(MoveStatus::kFailed, plan.refusedRoot);
            continue;
        }
        std::optional<std::vector<std::string>> relative = RelativeParts(original, originalPath);
        if (!relative) {
            skip(MoveStatus::kNotUnderOriginalFolder);
            continue;
        }
        if (comparisonFolderText.empty()) {
            skip(MoveStatus::kNoComparisonFolder);
            continue;
        }
        std::optional<std::vector<std::string>> sourceParts =
            RelativeParts(comparison, comparisonPath);
        if (!sourceParts) {
            skip(MoveStatus::kNotUnderComparisonFolder);
            continue;
        }

        PlannedMove move;
        move.pair = k;
        move.source = comparisonPath;
        move.originalPath = originalPath;
        move.sourceName = sourceParts->back();
        sourceParts->pop_back();
        move.sourceFolders = std::move(*sourceParts);
        move.name = relative->back();
        relative->pop_back();
        move.folders = std::move(*relative);
        move.target = plan.targetRoot;
        for (const std::string& folder : move.folders) move.target = JoinPath(move.target, folder);
        move.target = JoinPath(move.target, move.name);
        move.stamped = k < state.MatchedComparisonStamps.size();
        if (move.stamped) move.stamp = state.MatchedComparisonStamps[k];
        plan.moves.push_back(std::move(move));
    }
    return plan;
}

RebuildOutcome ExecuteRebuild(const RebuildPlan& plan, const MoveOptions& options) {
    RebuildOutcome outcome;
    for (const SkippedPair& pair : plan.skipped)
        outcome.reports.push_back({pair.pair, pair.source, {}, pair.reason, pair.detail});
    outcome.refusedRoot = plan.refusedRoot;
    // The plan may have been made or changed elsewhere: the root is held to the rule here too.
    if (outcome.refusedRoot.empty() && !plan.rootIsComparisonFolder)
        outcome.refusedRoot = RebuildRootProblem(plan.rootName);

    RebuildContext context;
    context.dryRun = options.dryRun;
    context.rootName = plan.rootIsComparisonFolder ? std::string() : plan.rootName;
    if (!plan.moves.empty() && outcome.refusedRoot.empty()) {
        Outcome<UniqueFd> comparison =
            OpenPath(plan.comparisonFolder, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (comparison)
            context.comparison = std::move(*comparison);
        else
            context.comparisonError = comparison.Why().Error();
        context.originalsOnDisk = plan.originalsOnDisk;
        if (context.comparison.Valid()) {
            if (plan.originalsOnDisk) LearnOriginalTree(context, plan.originalFolder);
            OpenRoot(context);
        }
    }
    for (const PlannedMove& move : plan.moves) {
        // Stopped: this pair and every later one stay where they are, untried.
        MoveResult result = StopRequested(options.stop) ? MoveResult{MoveStatus::kStopped, {}}
                            : !outcome.refusedRoot.empty()
                                ? MoveResult{MoveStatus::kFailed, outcome.refusedRoot}
                                : CarryOut(context, move, options);
        if (result.status == MoveStatus::kMoved) ++outcome.moved;
        outcome.reports.push_back(
            {move.pair, move.source, move.target, result.status, std::move(result.detail)});
    }
    if (context.comparison.Valid() && !options.dryRun) RemoveRootIfUnused(context);

    outcome.notMoved = static_cast<int>(plan.pairCount) - outcome.moved;
    std::stable_sort(outcome.reports.begin(), outcome.reports.end(),
                     [](const MoveReport& a, const MoveReport& b) { return a.pair < b.pair; });
    return outcome;
}

}  // namespace morvell
