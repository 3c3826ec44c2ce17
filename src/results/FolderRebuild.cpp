#include "results/FolderRebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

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

// Opens (creating as needed) the folders below the comparison folder, never following a symbolic
// link, so the result always lies inside the comparison folder. -1 with `failure` set otherwise.
int OpenTargetFolder(int comparisonFd, const std::vector<std::string>& folders,
                     MoveResult* failure) {
    int fd = ::fcntl(comparisonFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        *failure = {MoveStatus::kFailed, ErrorText(errno)};
        return -1;
    }
    for (const std::string& folder : folders) {
        if (::mkdirat(fd, folder.c_str(), 0777) != 0 && errno != EEXIST) {
            *failure = {MoveStatus::kFailed, ErrorText(errno)};
            ::close(fd);
            return -1;
        }
        int next = ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int error = errno;
            struct stat st {};
            bool link =
                ::fstatat(fd, folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            *failure = link ? MoveResult{MoveStatus::kUnsafeTarget, {}}
                            : MoveResult{MoveStatus::kFailed, ErrorText(error)};
            ::close(fd);
            return -1;
        }
        ::close(fd);
        fd = next;
    }
    return fd;
}

// The folder's real path (links and ".." resolved), or nothing when it cannot be resolved.
std::optional<Folder> RealFolder(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* resolved = ::realpath(text.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    Folder folder = FolderOf(resolved);
    std::free(resolved);
    return folder;
}

// Where the comparison folder's files can be files of the original folder itself: all of them
// (the comparison folder is the original one or lies inside it), or those below `originalPlace`,
// the original folder's components below the comparison folder.
struct Overlap {
    bool all = false;
    std::optional<std::vector<std::string>> originalPlace;

    bool Holds(const std::vector<std::string>& comparisonRelative) const {
        if (all) return true;
        return originalPlace && comparisonRelative.size() > originalPlace->size() &&
               std::equal(originalPlace->begin(), originalPlace->end(), comparisonRelative.begin());
    }
};

Overlap OverlapOf(const std::string& originalText, const std::string& comparisonText) {
    Overlap overlap;
    const std::optional<Folder> original = RealFolder(originalText);
    const std::optional<Folder> comparison = RealFolder(comparisonText);
    if (!original || !comparison) return overlap;
    auto below = [](const Folder& outer, const Folder& inner) {
        return inner.parts.size() >= outer.parts.size() &&
               std::equal(outer.parts.begin(), outer.parts.end(), inner.parts.begin());
    };
    if (below(*original, *comparison)) {
        overlap.all = true;
    } else if (below(*comparison, *original)) {
        overlap.originalPlace = std::vector<std::string>(
            original->parts.begin() + static_cast<std::ptrdiff_t>(comparison->parts.size()),
            original->parts.end());
    }
    return overlap;
}

// Whether the comparison file still looks as it did when digested.
MoveStatus CheckComparisonFile(const std::string& path, const FileStamp& stamp) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return MoveStatus::kComparisonMissing;
    if (!S_ISREG(st.st_mode) || StampOf(st) != stamp) return MoveStatus::kChanged;
    return MoveStatus::kMoved;
}

}  // namespace

RebuildPlan PlanRebuild(const ScanState& state, const std::string& originalFolderText,
                        const std::string& comparisonFolderText) {
    RebuildPlan plan;
    plan.comparisonFolder = comparisonFolderText;
    plan.pairCount =
        std::min(state.MatchedOriginalPaths.size(), state.MatchedComparisonPaths.size());

    const Folder original = FolderOf(originalFolderText);
    const Folder comparison = FolderOf(comparisonFolderText);
    // The original folder's name; "/" has none, and its tree is rebuilt directly in the comparison
    // folder.
    const std::string rootName = original.parts.empty() ? std::string() : original.parts.back();
    const bool originalUsable = !originalFolderText.empty() && rootName != "..";
    if (!comparisonFolderText.empty())
        plan.targetRoot =
            rootName.empty() ? comparisonFolderText : JoinPath(comparisonFolderText, rootName);
    // A comparison file that is one of the original folder's own files stays where it is: moving
    // it would take it out of the original folder's tree.
    const Overlap overlap = OverlapOf(originalFolderText, comparisonFolderText);

    for (std::size_t k = 0; k < plan.pairCount; ++k) {
        const std::string& originalPath = state.MatchedOriginalPaths[k];
        const std::string& comparisonPath = state.MatchedComparisonPaths[k];
        auto skip = [&](MoveStatus reason) {
            plan.skipped.push_back({k, comparisonPath, reason, {}});
        };

        if (!originalUsable) {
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
        const std::optional<std::vector<std::string>> comparisonRelative =
            RelativeParts(comparison, comparisonPath);
        if (!comparisonRelative) {
            skip(MoveStatus::kNotUnderComparisonFolder);
            continue;
        }
        if (overlap.Holds(*comparisonRelative)) {
            plan.skipped.push_back(
                {k, comparisonPath, MoveStatus::kFailed, "比对文件在原始文件夹内"});
            continue;
        }
        struct stat st {};
        if (::lstat(originalPath.c_str(), &st) != 0) {
            skip(MoveStatus::kOriginalMissing);
            continue;
        }
        // Without a record of the file as it was digested there is no telling whether it changed.
        const FileStamp stamp = k < state.MatchedComparisonStamps.size()
                                    ? state.MatchedComparisonStamps[k]
                                    : FileStamp{};
        MoveStatus check = CheckComparisonFile(comparisonPath, stamp);
        if (check == MoveStatus::kMoved && k >= state.MatchedComparisonStamps.size())
            check = MoveStatus::kChanged;
        if (check != MoveStatus::kMoved) {
            skip(check);
            continue;
        }

        PlannedMove move;
        move.pair = k;
        move.source = comparisonPath;
        move.name = relative->back();
        relative->pop_back();
        if (!rootName.empty()) move.folders.push_back(rootName);
        move.folders.insert(move.folders.end(), relative->begin(), relative->end());
        move.target = plan.targetRoot;
        for (const std::string& folder : *relative) move.target = JoinPath(move.target, folder);
        move.target = JoinPath(move.target, move.name);
        move.stamp = stamp;
        plan.moves.push_back(std::move(move));
    }
    return plan;
}

RebuildOutcome ExecuteRebuild(const RebuildPlan& plan, const MoveOptions& options) {
    RebuildOutcome outcome;
    for (const SkippedPair& pair : plan.skipped)
        outcome.reports.push_back({pair.pair, pair.source, {}, pair.reason, pair.detail});

    int comparisonFd = -1;
    int openError = 0;
    if (!plan.moves.empty()) {
        comparisonFd = ::open(plan.comparisonFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (comparisonFd < 0) openError = errno;
    }
    for (const PlannedMove& move : plan.moves) {
        MoveResult result;
        if (comparisonFd < 0) {
            result = {MoveStatus::kFailed, ErrorText(openError)};
        } else if (MoveStatus check = CheckComparisonFile(move.source, move.stamp);
                   check != MoveStatus::kMoved) {
            result = {check, {}};  // checked before any folder is made for it
        } else if (int dirFd = OpenTargetFolder(comparisonFd, move.folders, &result); dirFd >= 0) {
            result = MoveFileInto(move.source, dirFd, move.name, move.stamp, options);
            ::close(dirFd);
        }
        if (result.status == MoveStatus::kMoved) ++outcome.moved;
        outcome.reports.push_back(
            {move.pair, move.source, move.target, result.status, std::move(result.detail)});
    }
    if (comparisonFd >= 0) ::close(comparisonFd);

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
