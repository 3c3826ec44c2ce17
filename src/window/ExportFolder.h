// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace morvell {

// The program's folder as the user who started the program sees it. That is the real user: root
// when the program runs through sudo, for whom no permission bit says no.
struct FolderFacts {
    bool exists = false;       // a folder is there
    bool ownedByUser = false;  // the real user owns it
    bool writable = false;     // the real user may make files in it (never on a read-only mount)
};

// The facts of `folder` for this process's real user.
FolderFacts FolderFactsOf(const std::string& folder);

// `folder` with links and `.`/`..` resolved where it exists; written plainly where it does not.
std::string CanonicalFolder(const std::string& folder);

// Whether the canonical `folder` is the root folder or lies at or below one of the folders the
// system keeps for itself and its installed software (/usr, /opt, /etc, /bin, /lib, ...).
bool IsSystemFolder(const std::string& folder);

struct ExportFolderInputs {
    std::string programFolder;  // canonical: the folder of the program's executable
    FolderFacts program;        // FolderFactsOf(programFolder)
    // Canonical bin folders the program is installed into: the one of the install prefix the
    // build was configured with, and the Debian package's.
    std::vector<std::string> installFolders;
    std::string documentsFolder;  // the user's documents folder; empty where there is none
    std::string homeFolder;       // the user's home folder
    // Makes a missing folder (and the folders above it); false when it cannot be made.
    std::function<bool(const std::string& folder)> makeFolder;
};

enum class ExportFolderWhy {
    kProgramFolder,  // a build or an unpacked folder of the user's own: next to the program
    kInstalled,      // the program runs from the folder it was installed into
    kSystemFolder,   // the program's folder belongs to the system, whoever may write it
    kNotTheUsers,    // another user owns the program's folder
    kNotWritable,    // the user may not write the program's folder, or it is gone
};

struct ExportFolder {
    std::string folder;
    ExportFolderWhy why = ExportFolderWhy::kProgramFolder;
};

// Where 输出结果 saves its file. Next to the program when its folder is the user's to write: owned
// by the real user, writable by them, neither a folder the program was installed into nor a system
// folder (permissions alone cannot tell that for root, who may write anywhere). Otherwise into the
// user's documents folder, made if missing, or the home folder where there is none or it cannot be
// made.
ExportFolder ChooseExportFolder(const ExportFolderInputs& inputs);

}  // namespace morvell
