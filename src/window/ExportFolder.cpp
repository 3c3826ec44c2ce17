// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/ExportFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

namespace morvell {

namespace {

// The folders of the system and of its installed software: nothing the user makes goes there.
constexpr std::array<std::string_view, 11> kSystemFolders = {
    "/bin",    "/boot", "/etc",  "/lib",  "/lib32", "/lib64",
    "/libx32", "/opt",  "/sbin", "/snap", "/usr",
};

// True when `folder` is `top` itself or lies inside it, which needs the next character after the
// prefix to be a separator. For example, "/usr/bin" against "/usr" is true, while "/usrx" is false
// because its character at index 4 is 'x'.
bool AtOrBelow(std::string_view folder, std::string_view top) {
    return folder.starts_with(top) && (folder.size() == top.size() || folder[top.size()] == '/');
}

// Drops trailing separators but keeps a lone "/", so "/opt//" becomes "/opt" and "/" stays "/".
std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

FolderFacts FolderFactsOf(const std::string& folder) {
    FolderFacts facts;
    // stat follows symbolic links. An empty path, a failed stat or anything that is not a
    // directory returns all three facts false.
    struct stat info {};
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return facts;
    facts.exists = true;
    // The owner is compared with the real user id, not the effective one.
    facts.ownedByUser = info.st_uid == ::getuid();
    // access() asks for the real user, and says no on a read-only mount even to root.
    facts.writable = ::access(folder.c_str(), W_OK) == 0;
    return facts;
}

std::string CanonicalFolder(const std::string& folder) {
    if (folder.empty()) return folder;
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
    // canonical fails where the path does not exist. The fallback then normalises it lexically,
    // without reading the disk, and strips the separator that normalisation keeps: "/a/./b/../c/"
    // gives "/a/c/" and then "/a/c".
    if (!error) return resolved.string();
    return WithoutTrailingSlashes(std::filesystem::path(folder).lexically_normal().string());
}

bool IsSystemFolder(const std::string& folder) {
    // Root needs its own test, because AtOrBelow against "/" would reject "/home" (the character
    // after the "/" prefix is 'h').
    if (folder == "/") return true;
    return std::any_of(kSystemFolders.begin(), kSystemFolders.end(),
                       [&folder](std::string_view top) { return AtOrBelow(folder, top); });
}

ExportFolder ChooseExportFolder(const ExportFolderInputs& inputs) {
    const std::string program = WithoutTrailingSlashes(inputs.programFolder);
    ExportFolder chosen;
    const bool installed =
        std::any_of(inputs.installFolders.begin(), inputs.installFolders.end(),
                    [&program](const std::string& f) {
                        // Empty entries are skipped; otherwise an empty entry would equal an empty
                        // program folder after stripping.
                        return !f.empty() && WithoutTrailingSlashes(f) == program;
                    });
    // The order decides the reason when several hold. An installed folder that is also unwritable
    // reports kInstalled.
    if (installed)
        chosen.why = ExportFolderWhy::kInstalled;
    else if (!inputs.program.exists || !inputs.program.writable)
        chosen.why = ExportFolderWhy::kNotWritable;
    else if (!inputs.program.ownedByUser)
        chosen.why = ExportFolderWhy::kNotTheUsers;
    else if (IsSystemFolder(program))
        chosen.why = ExportFolderWhy::kSystemFolder;
    // kProgramFolder is the default, so it remains only when no check above matched.
    if (chosen.why == ExportFolderWhy::kProgramFolder) {
        chosen.folder = program;
        return chosen;
    }
    // Without a makeFolder the documents folder is taken as given. When makeFolder returns false,
    // the home folder is chosen instead.
    const bool documents = !inputs.documentsFolder.empty() &&
                           (!inputs.makeFolder || inputs.makeFolder(inputs.documentsFolder));
    chosen.folder = documents ? inputs.documentsFolder : inputs.homeFolder;
    return chosen;
}

}  // namespace morvell
