// SPDX-License-Identifier: GPL-3.0-or-later
// Faults between the listing and the reading of files, folders that change while they are listed,
// entries that are not files, and trees at the file system's limits: a job always ends, gives each
// file the digest of what it holds when it is read, and drops (never blocks on) what cannot be
// read.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

#include "FakeControls.h"
#include "TempTree.h"
#include "digest/Digest.h"
#include "scan/FolderListing.h"
#include "window/WindowJobs.h"
#include "window/WindowTexts.h"

namespace morvell {
namespace {

using test::FakeControls;
using test::TempTree;
using Strings = std::vector<std::string>;

WindowFolderJobSettings Settings(const std::string& folder) {
    WindowFolderJobSettings settings;
    settings.folder = folder;
    settings.digest.algorithm = kMd5;
    settings.digest.algorithmName = "MD5";
    settings.progressIntervalMs = 0;
    return settings;
}

void Write(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Runs `work` in a child process that file permissions bind (as root it becomes nobody, who owns
// the tree by then); what the child printed, or "failed" when it could not run.
std::string OutputWithoutPrivilege(const std::string& tree,
                                   const std::function<std::string()>& work) {
    const std::string command = "chown -R 65534:65534 '" + tree + "'";
    if (::geteuid() == 0 && std::system(command.c_str()) != 0) return "failed";
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(3);
        const std::string out = work();
        const bool written =
            ::write(pipeEnds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(pipeEnds[1]);
    std::string out;
    char block[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], block, sizeof block)) > 0;) out.append(block, got);
    ::close(pipeEnds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "failed (status " + std::to_string(status) + "): " + out;
    return out;
}

// Each file is changed after the listing has found it and before it is read: the first file is
// above the tier limit, and its external digest runs in between. A file is digested as it is when
// read; one that is gone, empty, unreadable or no longer a regular file gets no row.
TEST(ListingFaults, FilesChangedBetweenListingAndReading) {
    TempTree tree;
    ASSERT_EQ(::chmod(tree.Root().c_str(), 0755), 0);
    const std::string folder = tree.Dir("orig");
    const std::string elsewhere = tree.File("elsewhere", "link target");
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
        const char* nowHolds;  // the content read; nullptr: no row
    };
    const std::vector<Case> cases = {
        {"vanish", [](const std::string& p) { ::unlink(p.c_str()); }, nullptr},
        {"shrink", [](const std::string& p) { ::truncate(p.c_str(), 2); }, "fi"},
        {"grow",
         [](const std::string& p) {
             std::FILE* file = std::fopen(p.c_str(), "ab");
             std::fputs(" grown", file);
             std::fclose(file);
         },
         "file grown"},
        {"emptied", [](const std::string& p) { ::truncate(p.c_str(), 0); }, nullptr},
        {"unreadable", [](const std::string& p) { ::chmod(p.c_str(), 0); }, nullptr},
        {"to-fifo",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ::mkfifo(p.c_str(), 0666);
         },
         nullptr},
        {"to-folder",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ::mkdir(p.c_str(), 0777);
         },
         nullptr},
        {"to-link",
         [&](const std::string& p) {
             ::unlink(p.c_str());
             ::symlink(elsewhere.c_str(), p.c_str());
         },
         "link target"},
        {"to-loop",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ::symlink(p.c_str(), p.c_str());
         },
         nullptr},
    };
    tree.File("orig/0-first", "above the tier limit");
    for (const Case& c : cases) tree.File(std::string("orig/") + c.name, "file");

    // The job runs where permissions count, and reports its rows and counts as text.
    const std::string report = OutputWithoutPrivilege(tree.Root(), [&] {
        ScanState state;
        FakeControls controls;
        WindowFolderJobSettings settings = Settings(folder);
        settings.digest.tierLimit = 16;
        settings.digestThreads = 1;  // so that the first file is read before all others
        bool changed = false;
        settings.digest.externalDigest = [&](const std::string&, const std::string&) {
            if (!changed)
                for (const Case& c : cases) c.change(folder + "/" + c.name);
            changed = true;
            return std::string();
        };
        OriginalJob(state, controls, settings);
        std::string out = controls.Text(control::kOriginalProgress) + "\n";
        for (int row = 0; row < controls.RowCount(); ++row)
            out += controls.Cell(row, kNameColumn) + "=" + controls.Cell(row, kDigestColumn) + "\n";
        return out + (state.IsJobDone() ? "done" : "not done");
    });

    ASSERT_NE(report.rfind("failed", 0), 0u) << report;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= report.size();) {
        const std::size_t end = std::min(report.find('\n', at), report.size());
        lines.push_back(report.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 6u) << report;
    // Ten files were listed; four still held content when read, one had become empty.
    EXPECT_EQ(lines[0], " 4(1)/10");
    // The first file: no external answer, so the digest made from its chunks.
    EXPECT_EQ(lines[1].rfind("0-first=", 0), 0u);
    EXPECT_EQ(lines[1].back(), '*');
    // Then, in listing order, each file with the digest of what it held when read.
    Strings expected;
    for (const Case& c : cases)
        if (c.nowHolds)
            expected.push_back(std::string(c.name) + "=" + DigestBytes(c.nowHolds, kMd5));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Strings(lines.begin() + 2, lines.end() - 1), expected);
    EXPECT_EQ(lines.back(), "done");
}

// Subfolders appear, vanish and are swapped for links to folders elsewhere while folders are
// listed and read: the steady files are always listed once, a link put in a folder's place is never
// followed out of the tree, and a job over it all ends.
TEST(ListingFaults, FoldersVanishingOrSwappedWhileListed) {
    TempTree tree;
    tree.Make({{"a.txt", "a"}, {"m/b.txt", "b"}, {"m/swap/inside", "i"}, {"z/deep/c.txt", "c"}});
    TempTree elsewhere;
    elsewhere.Make({{"outside-1", "o"}, {"outside-2", "o"}});
    const std::string root = tree.Root();
    const Strings steady = {root + "/a.txt", root + "/m/b.txt", root + "/z/deep/c.txt"};
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        const std::string swap = root + "/m/swap", aside = root + "/aside";
        for (int i = 0; !stop; ++i) {
            const std::string base = root + "/m/churn" + std::to_string(i % 3);
            ::mkdir(base.c_str(), 0755);
            ::mkdir((base + "/inner").c_str(), 0755);
            Write(base + "/inner/f", "f");
            ::rename(swap.c_str(), aside.c_str());
            ::symlink(elsewhere.Root().c_str(), swap.c_str());
            ::unlink((base + "/inner/f").c_str());
            ::rmdir((base + "/inner").c_str());
            ::rmdir(base.c_str());
            ::unlink(swap.c_str());
            ::rename(aside.c_str(), swap.c_str());
        }
    });
    // Stops the thread however the test ends (a failed assertion returns at once).
    struct Joined {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joined() {
            stop = true;
            thread.join();
        }
    } joined{stop, churn};
    int churnSeen = 0;
    for (int round = 0; round < 400; ++round) {
        Strings files;
        ListFolderFiles(root, files, 1);
        std::set<std::string> unique(files.begin(), files.end());
        ASSERT_EQ(unique.size(), files.size());
        for (const std::string& path : steady) ASSERT_EQ(unique.count(path), 1u) << path;
        for (const std::string& path : files) {
            if (std::find(steady.begin(), steady.end(), path) != steady.end()) continue;
            ASSERT_EQ(path.find("outside"), std::string::npos) << "followed a link: " << path;
            if (path != root + "/m/swap/inside" && path != root + "/aside/inside") {
                ASSERT_EQ(path.rfind(root + "/m/churn", 0), 0u) << path;
                ++churnSeen;
            }
        }
    }
    ScanState state;
    FakeControls controls;
    OriginalJob(state, controls, Settings(root));
    EXPECT_TRUE(state.IsJobDone());
    const std::vector<std::string> listed = state.OriginalPaths.Strings();
    for (const std::string& path : steady)
        EXPECT_NE(std::find(listed.begin(), listed.end(), path), listed.end());
    RecordProperty("files_of_vanishing_folders_listed", churnSeen);
}

// Entries that are not regular files, reached directly or through links, are never listed, and
// links that loop end the listing of nothing.
TEST(ListingFaults, SocketsDevicesAndLoopingLinksAreLeftOut) {
    TempTree tree;
    tree.Make({{"file", "x"}, {"Sub/inner", "y"}});
    const std::string root = tree.Root();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = tree.Path("socket");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::mkfifo(tree.Path("fifo").c_str(), 0644), 0);
    const std::pair<const char*, const char*> links[] = {
        {"loop-a", "loop-b"},    {"loop-b", "loop-a"}, {"me", "me"},
        {"to-socket", "socket"}, {"to-fifo", "fifo"},  {"to-device", "/dev/null"},
        {"to-folder", "Sub"},    {"Sub/up", ".."},     {"to-link-to-file", "to-file"},
        {"to-file", "file"},     {"dangling", "gone"},
    };
    for (auto [name, target] : links) ASSERT_EQ(::symlink(target, tree.Path(name).c_str()), 0);

    Strings files;
    EXPECT_EQ(ListFolderFiles(root, files, 1), 4);
    EXPECT_EQ(files, (Strings{root + "/file", root + "/to-file", root + "/to-link-to-file",
                              root + "/Sub/inner"}));
    ScanState state;
    FakeControls controls;
    OriginalJob(state, controls, Settings(root));
    EXPECT_EQ(controls.RowCount(), 4);
    EXPECT_EQ(controls.Text(control::kOriginalProgress), " 4/4");
    ::close(listener);
}

// Makes `name` inside the folder open as `dirFd` and returns it opened; -1 on failure.
int MakeFolderAt(int dirFd, const std::string& name) {
    if (::mkdirat(dirFd, name.c_str(), 0755) != 0) return -1;
    return ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Removes everything inside the folder open as `dirFd`, however deep (paths beyond PATH_MAX
// included).
void EmptyFolderAt(int dirFd) {
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (!dir) return;
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") entries.emplace_back(name, entry->d_type == DT_DIR);
    }
    ::closedir(dir);
    for (const auto& [name, folder] : entries) {
        if (folder) {
            const int inner = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (inner >= 0) {
                EmptyFolderAt(inner);
                ::close(inner);
            }
        }
        ::unlinkat(dirFd, name.c_str(), folder ? AT_REMOVEDIR : 0);
    }
}

// 200 levels of folders with names of 255 bytes (ASCII and three-byte UTF-8), a file of a 255-byte
// name on each level: paths grow to some 51,000 bytes, far past PATH_MAX, and every file is listed
// in order and digested.
TEST(ListingFaults, TwoHundredLevelsOfLongestNames) {
    TempTree tree;
    const std::string root = tree.Dir("deep");
    constexpr int kLevels = 200;
    std::string utf8;
    for (int i = 0; i < 85; ++i) utf8 += "\xE4\xB8\xAD";  // 中, 255 bytes
    ASSERT_EQ(utf8.size(), 255u);
    auto folderName = [&](int level) {
        if (level % 2) return utf8;
        std::string name(255, 'D');
        name.replace(0, 3, std::to_string(100 + level));
        return name;
    };
    auto fileName = [](int level) {
        std::string name(255, 'f');
        name.replace(0, 3, std::to_string(100 + level));
        return name;
    };
    Strings expectedPaths;
    std::vector<std::string> contents;
    std::string path = root;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The tree's paths are too long for the fixture's own removal.
    struct Emptied {
        int fd;
        ~Emptied() {
            EmptyFolderAt(fd);
            ::close(fd);
        }
    } emptied{::dup(fd)};
    for (int level = 0; level < kLevels; ++level) {
        const std::string content = "level " + std::to_string(level);
        const int file =
            ::openat(fd, fileName(level).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0) << level;
        ASSERT_EQ(::write(file, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        ::close(file);
        expectedPaths.push_back(path + "/" + fileName(level));
        contents.push_back(content);
        const int next = MakeFolderAt(fd, folderName(level));
        ASSERT_GE(next, 0) << level;
        ::close(fd);
        fd = next;
        path += "/" + folderName(level);
    }
    ::close(fd);
    ASSERT_GT(path.size(), 50000u);

    Strings files;
    EXPECT_EQ(ListFolderFiles(root, files, 1), kLevels);
    EXPECT_TRUE(files == expectedPaths) << files.size() << " files listed";  // too long to print
    ScanState state;
    FakeControls controls;
    OriginalJob(state, controls, Settings(root));
    ASSERT_EQ(controls.RowCount(), kLevels);
    for (int level = 0; level < kLevels; level += 37) {
        SCOPED_TRACE(level);
        EXPECT_EQ(controls.Cell(level, kDigestColumn), DigestBytes(contents[level], kMd5));
        EXPECT_EQ(controls.Cell(level, kNameColumn),
                  DisplayName(expectedPaths[level], PrefixLength(root)));
    }
    EXPECT_EQ(controls.Cell(kLevels - 1, kDigestColumn), DigestBytes(contents.back(), kMd5));
}

}  // namespace
}  // namespace morvell
