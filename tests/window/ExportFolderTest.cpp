// SPDX-License-Identifier: GPL-3.0-or-later
// Where the window's export goes: next to the program only when that folder is the user's to write.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TempTree.h"
#include "Unprivileged.h"
#include "window/ExportFolder.h"

namespace morvell {
namespace {

// FolderFacts are given in the order exists, owned by the user, writable, as the test that follows
// reads them; each constant stands for one kind of program folder the chooser must judge.
constexpr FolderFacts kOwnWritable{true, true, true};
constexpr FolderFacts kOthersReadOnly{true, false, false};  // /usr/bin for a normal user
constexpr FolderFacts kOthersWritable{true, false, true};   // a group's shared folder
constexpr FolderFacts kOwnReadOnly{true, true, false};      // chmod 555, or a read-only mount
// Value-initialised, so every fact is false: a folder that does not exist is neither owned nor
// writable.
constexpr FolderFacts kGone{};

// Only these exact folders count as installed; the cases show that a trailing slash still matches
// and that "/usrlocal/bin" does not.
const std::vector<std::string> kInstalled = {"/usr/local/bin", "/usr/bin"};

TEST(ChooseExportFolder, NextToTheProgramOnlyWhereThatFolderIsTheUsers) {
    struct Case {
        const char* what;
        std::string programFolder;
        FolderFacts facts;
        std::string documents;
        bool documentsCanBeMade;
        std::string expected;
        ExportFolderWhy why;
    };
    const std::string docs = "/home/u/Documents", home = "/home/u";
    // The cases fix the order of the rules: an install folder or another system folder goes to
    // documents even when root owns and may write it, and only then do ownership and writability
    // decide; when documents cannot be made, or there is none, the file goes to the home folder.
    const Case cases[] = {
        {"a build of the user's own", "/home/u/src/morvell/build/bin", kOwnWritable, docs, true,
         "/home/u/src/morvell/build/bin", ExportFolderWhy::kProgramFolder},
        {"root's build", "/work/morvell/build/bin", kOwnWritable, docs, true,
         "/work/morvell/build/bin", ExportFolderWhy::kProgramFolder},
        {"an unpacked package", "/tmp/x/usr/bin", kOwnWritable, docs, true, "/tmp/x/usr/bin",
         ExportFolderWhy::kProgramFolder},
        {"a name that only begins like a system folder", "/usrlocal/bin", kOwnWritable, docs, true,
         "/usrlocal/bin", ExportFolderWhy::kProgramFolder},
        {"the package's folder, run by root", "/usr/bin", kOwnWritable, docs, true, docs,
         ExportFolderWhy::kInstalled},
        {"the configured prefix, run by root", "/usr/local/bin", kOwnWritable, docs, true, docs,
         ExportFolderWhy::kInstalled},
        {"the install folder written with a trailing slash", "/usr/local/bin/", kOwnWritable, docs,
         true, docs, ExportFolderWhy::kInstalled},
        {"the package's folder, run by a user", "/usr/bin", kOthersReadOnly, docs, true, docs,
         ExportFolderWhy::kInstalled},
        {"another prefix under /opt, run by root", "/opt/morvell/bin", kOwnWritable, docs, true,
         docs, ExportFolderWhy::kSystemFolder},
        {"a copy in /usr/games, run by root", "/usr/games", kOwnWritable, docs, true, docs,
         ExportFolderWhy::kSystemFolder},
        {"the root folder, run by root", "/", kOwnWritable, docs, true, docs,
         ExportFolderWhy::kSystemFolder},
        {"another user's folder the user may write", "/srv/team/bin", kOthersWritable, docs, true,
         docs, ExportFolderWhy::kNotTheUsers},
        {"the user's folder made read-only", "/home/u/bin", kOwnReadOnly, docs, true, docs,
         ExportFolderWhy::kNotWritable},
        {"a folder that is gone", "/home/u/old/bin", kGone, docs, true, docs,
         ExportFolderWhy::kNotWritable},
        {"documents cannot be made", "/usr/bin", kOthersReadOnly, docs, false, home,
         ExportFolderWhy::kInstalled},
        {"no documents folder", "/usr/bin", kOthersReadOnly, "", true, home,
         ExportFolderWhy::kInstalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> made;
        ExportFolderInputs inputs;
        inputs.programFolder = c.programFolder;
        inputs.program = c.facts;
        inputs.installFolders = kInstalled;
        inputs.documentsFolder = c.documents;
        inputs.homeFolder = home;
        // Records each folder the chooser asks to make and answers with the case's flag, so the
        // fallback from documents to home can be driven without touching the disk.
        inputs.makeFolder = [&](const std::string& folder) {
            made.push_back(folder);
            return c.documentsCanBeMade;
        };
        const ExportFolder chosen = ChooseExportFolder(inputs);
        EXPECT_EQ(chosen.folder, c.expected);
        EXPECT_EQ(chosen.why, c.why);
        // The documents folder is made only when the file goes there, never for a build's run.
        const bool toDocuments = c.why != ExportFolderWhy::kProgramFolder && !c.documents.empty();
        EXPECT_EQ(made, toDocuments ? std::vector<std::string>{docs} : std::vector<std::string>{});
    }
}

// The facts come from the real user: a system folder is never the program's place for root (it
// owns and may write it) nor for nobody (it neither owns nor may write it), and a read-only mount
// is not writable even for root.
TEST(FolderFactsOf, SystemFoldersAndReadOnlyMountsAsRootAndAsNobody) {
    test::TempTree tree;
    // Canonicalised first, so that the later comparison with a path spelled through `..` and a
    // trailing slash has one form to match.
    const std::string own = CanonicalFolder(tree.Dir("bin"));
    const FolderFacts facts = FolderFactsOf(own);
    EXPECT_TRUE(facts.exists && facts.ownedByUser && facts.writable);
    EXPECT_FALSE(FolderFactsOf(tree.Path("missing")).exists);
    // A regular file is reported as not existing, because only a folder can take the export.
    EXPECT_FALSE(FolderFactsOf(tree.File("a-file", "x")).exists);
    EXPECT_EQ(CanonicalFolder(own + "/../bin/"), own);
    // Canonicalisation here works on the text alone: the path does not exist and is still reduced.
    EXPECT_EQ(CanonicalFolder("/nowhere/x/../bin/"), "/nowhere/bin");

    ExportFolderInputs inputs;
    inputs.programFolder = "/usr/bin";
    inputs.documentsFolder = "/home/u/Documents";
    inputs.homeFolder = "/home/u";
    // No install folders are set, so /usr/bin must be turned away by the real facts alone, as a
    // system folder for root or as not the user's for anyone else.
    inputs.program = FolderFactsOf("/usr/bin");
    EXPECT_EQ(ChooseExportFolder(inputs).folder, "/home/u/Documents");

    if (::geteuid() != 0) GTEST_SKIP() << "the rest needs root: a mount and a second user";
    test::Unmount readOnly{tree.Dir("read-only")};
    // The bind mount and its read-only remount must both succeed for `mounted` to be set;
    // otherwise the read-only check below is skipped rather than failed.
    readOnly.mounted =
        ::mount(own.c_str(), readOnly.path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(nullptr, readOnly.path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                nullptr) == 0;
    if (readOnly.mounted) {
        const FolderFacts mounted = FolderFactsOf(readOnly.path);
        EXPECT_TRUE(mounted.exists && mounted.ownedByUser);
        EXPECT_FALSE(mounted.writable);
    }

    // The drop to nobody happens in a child so the test process keeps root; exit 2 means the
    // switch failed, 1 a wrong fact or choice, 0 both right.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!test::BecomeNobody()) ::_exit(2);
        const FolderFacts system = FolderFactsOf("/usr/bin");
        ExportFolderInputs asNobody = inputs;
        asNobody.program = system;
        const bool chosenRight = ChooseExportFolder(asNobody).folder == "/home/u/Documents";
        ::_exit(system.exists && !system.ownedByUser && !system.writable && chosenRight ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace morvell
