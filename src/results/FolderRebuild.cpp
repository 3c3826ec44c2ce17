#include "results/FolderRebuild.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// Every folder of the original folder's tree, hidden ones and mounted ones included, links not
// followed. Depth first, one open folder per level.
std::set<FolderId> OriginalTreeFolders(const std::string& originalText) {
    std::set<FolderId> folders;
    struct Level {
        UniqueFd fd;
        std::vector<std::string> subfolders;
    };
    std::vector<Level> stack;
    auto enter = [&](int fd) {
        const std::optional<FolderId> id = IdOf(fd);
        if (!id || !folders.insert(*id).second) {
            ::close(fd);
            return;
        }
        Level level{UniqueFd(fd), {}};
        const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
            while (const dirent* entry = ::readdir(dir)) {
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                struct stat st {};
                const bool folder =
                    entry->d_type == DT_DIR ||
                    (entry->d_type == DT_UNKNOWN &&
                     ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode));
                if (folder) level.subfolders.emplace_back(name);
            }
            ::closedir(dir);
        } else if (listFd >= 0) {
            ::close(listFd);
        }
        stack.push_back(std::move(level));
    };
    Outcome<UniqueFd> root = OpenPath(originalText, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!root) return folders;
    enter(root->Release());
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.subfolders.empty()) {
            stack.pop_back();
            continue;
        }
        const std::string name = std::move(top.subfolders.back());
        top.subfolders.pop_back();
        const int child =
            ::openat(top.fd.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) enter(child);
    }
    return folders;
}

// What carrying out a plan holds on to: the comparison folder and the original folder's tree.
struct RebuildContext {
    UniqueFd comparison;
    int comparisonError = 0;
    bool originalsOnDisk = true;
    std::set<FolderId> originalFolders;

    bool InOriginalTree(int fd) const {
        const std::optional<FolderId> id = IdOf(fd);
        return id && originalFolders.count(*id) > 0;
    }
};

// Opens the folder that holds the source, step by step from the comparison folder without
// following a link; every folder on the way must lie outside the original folder's tree.
MoveResult OpenSourceFolder(const RebuildContext& context, const PlannedMove& move,
                            UniqueFd* folder) {
    UniqueFd fd(::fcntl(context.comparison.Get(), F_DUPFD_CLOEXEC, 0));
    if (!fd.Valid()) return {MoveStatus::kFailed, ErrorText(errno)};
    if (context.InOriginalTree(fd.Get())) return {MoveStatus::kInOriginalFolder, {}};
    for (const std::string& name : move.sourceFolders) {
        UniqueFd next(
            ::openat(fd.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) {
            // Gone, or no longer a folder of its own (a link put in its place leads elsewhere).
            return {errno == ENOENT ? MoveStatus::kComparisonMissing : MoveStatus::kChanged, {}};
        }
        if (context.InOriginalTree(next.Get())) return {MoveStatus::kInOriginalFolder, {}};
        fd = std::move(next);
    }
    *folder = std::move(fd);
    return {MoveStatus::kMoved, {}};
}

// Where a target goes: the deepest of its folders that exists, and the names of those still to be
// made below it.
struct TargetPlace {
    UniqueFd folder;
    std::vector<std::string> missing;
};

// Opens the target's folders below the comparison folder as far as they exist, never following a
// symbolic link, so that the target always lies inside the comparison folder.
MoveResult OpenTargetPlace(const RebuildContext& context, const PlannedMove& move,
                           TargetPlace* place) {
    UniqueFd fd(::openat(context.comparison.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return {MoveStatus::kFailed, ErrorText(errno)};
    std::size_t k = 0;
    for (; k < move.folders.size(); ++k) {
        const char* name = move.folders[k].c_str();
        UniqueFd next(::openat(fd.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
    place->missing.assign(move.folders.begin() + static_cast<std::ptrdiff_t>(k),
                          move.folders.end());
    return {MoveStatus::kMoved, {}};
}

// Makes the folders still missing at `place`, each opened without following a link.
MoveResult MakeMissingFolders(TargetPlace& place) {
    for (const std::string& name : place.missing) {
        if (::mkdirat(place.folder.Get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return {MoveStatus::kFailed, ErrorText(errno)};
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
        place.folder = std::move(next);
    }
    place.missing.clear();
    return {MoveStatus::kMoved, {}};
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
MoveResult CheckLinkAtTarget(int sourceFolder, const PlannedMove& move, const TargetPlace& place,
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
    if (otherFileSystem) return {MoveStatus::kFailed, "符号链接不能跨文件系统移动"};
    if (!LinkLeadsThereFrom(place, text, move.stamp)) return {MoveStatus::kLinkWouldMove, {}};
    return {MoveStatus::kMoved, {}};
}

bool OriginalExists(const std::string& path) {
    return OpenPath(path, O_PATH | O_NOFOLLOW | O_CLOEXEC).Ok();
}

// Every check of one pair, then (unless a dry run) the move.
MoveResult CarryOut(const RebuildContext& context, const PlannedMove& move,
                    const MoveOptions& options) {
    if (!context.comparison.Valid())
        return {MoveStatus::kFailed, ErrorText(context.comparisonError)};
    if (context.originalsOnDisk && !OriginalExists(move.originalPath))
        return {MoveStatus::kOriginalMissing, {}};

    UniqueFd sourceFolder;
    if (MoveResult opened = OpenSourceFolder(context, move, &sourceFolder);
        opened.status != MoveStatus::kMoved)
        return opened;
    if (!move.stamped) return {MoveStatus::kChanged, {}};
    if (MoveStatus check = CheckSourceEntry(sourceFolder.Get(), move.sourceName, move.stamp);
        check != MoveStatus::kMoved)
        return {check, {}};

    TargetPlace place;
    if (MoveResult opened = OpenTargetPlace(context, move, &place);
        opened.status != MoveStatus::kMoved)
        return opened;
    struct stat st {};
    if (place.missing.empty() &&
        ::fstatat(place.folder.Get(), move.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return {MoveStatus::kTargetExists, {}};
    if (move.stamp.IsLink()) {
        if (MoveResult link = CheckLinkAtTarget(sourceFolder.Get(), move, place, options);
            link.status != MoveStatus::kMoved)
            return link;
    }
    if (options.dryRun) return {MoveStatus::kMoved, {}};

    if (MoveResult made = MakeMissingFolders(place); made.status != MoveStatus::kMoved) return made;
    return MoveFileInto(sourceFolder.Get(), move.sourceName, place.folder.Get(), move.name,
                        move.stamp, options);
}

}  // namespace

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
    if (!comparisonFolderText.empty()) {
        const std::string name = rootName.value_or(std::string());
        plan.targetRoot =
            name.empty() ? comparisonFolderText : JoinPath(comparisonFolderText, name);
    }

    for (std::size_t k = 0; k < plan.pairCount; ++k) {
        const std::string& originalPath = state.MatchedOriginalPaths[k];
        const std::string& comparisonPath = state.MatchedComparisonPaths[k];
        auto skip = [&](MoveStatus reason) {
            plan.skipped.push_back({k, comparisonPath, reason, {}});
        };

        if (!rootName) {
            skip(MoveStatus::kNoOriginalFolder);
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
        if (!rootName->empty()) move.folders.push_back(*rootName);
        move.folders.insert(move.folders.end(), relative->begin(), relative->end());
        move.target = plan.targetRoot;
        for (const std::string& folder : *relative) move.target = JoinPath(move.target, folder);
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

    RebuildContext context;
    if (!plan.moves.empty()) {
        Outcome<UniqueFd> comparison =
            OpenPath(plan.comparisonFolder, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (comparison)
            context.comparison = std::move(*comparison);
        else
            context.comparisonError = comparison.Why().Error();
        context.originalsOnDisk = plan.originalsOnDisk;
        if (plan.originalsOnDisk)
            context.originalFolders = OriginalTreeFolders(plan.originalFolder);
    }
    for (const PlannedMove& move : plan.moves) {
        // Stopped: this pair and every later one stay where they are, untried.
        MoveResult result = StopRequested(options.stop) ? MoveResult{MoveStatus::kStopped, {}}
                                                        : CarryOut(context, move, options);
        if (result.status == MoveStatus::kMoved) ++outcome.moved;
        outcome.reports.push_back(
            {move.pair, move.source, move.target, result.status, std::move(result.detail)});
    }

    outcome.notMoved = static_cast<int>(plan.pairCount) - outcome.moved;
    std::stable_sort(outcome.reports.begin(), outcome.reports.end(),
                     [](const MoveReport& a, const MoveReport& b) { return a.pair < b.pair; });
    return outcome;
}

std::string RebuildStatusText(const RebuildOutcome& outcome) {
    return " 重构完毕：已移动 " + std::to_string(outcome.moved) + " 个文件，" +
           std::to_string(outcome.notMoved) + " 个未移动";
}

void OnRebuildClick(ScanState& state, Controls& controls, Interaction& interaction) {
    if (state.MatchedCount <= 0 || !state.IsJobDone()) return;
    const RebuildPlan plan = PlanRebuild(state, controls.Text(control::kOriginalPathBox),
                                         controls.Text(control::kComparisonPathBox));
    const RebuildOutcome outcome = ExecuteRebuild(plan);
    controls.SetText(control::kStatusLine, RebuildStatusText(outcome));
    MessageBoxButton answer =
        interaction.MessageBox("目录结构与文件名称的重构已经完成，是否打开该目录查看？",
                               kStyleYesNoQuestion, std::string(kMessageBoxTitle));
    // Without a comparison folder there is no folder the rebuild could have made.
    if (answer == MessageBoxButton::Yes && !plan.targetRoot.empty())
        interaction.OpenFolder(plan.targetRoot);
}

}  // namespace morvell
