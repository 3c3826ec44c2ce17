// SPDX-License-Identifier: GPL-3.0-or-later
// What writing an output file does to what is already at its name: regular files are replaced
// whole (keeping mode and owner), links are followed and stay, devices, FIFOs and the process's
// own descriptors are written as streams, folders are refused; and the check made before a long
// comparison agrees with it.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "OutcomeText.h"
#include "TempTree.h"
#include "results/AtomicFile.h"

namespace morvell {
namespace {

using test::FilesIn;
using test::ReadFileBytes;
using test::TempTree;

constexpr uid_t kNobody = 65534;

struct stat Lstat(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

std::string LinkText(const std::string& path) {
    char text[4096];
    const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    return n < 0 ? "(not a link)" : std::string(text, static_cast<std::size_t>(n));
}

// Bytes that tell a shifted or cut copy from the original.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

// Everything that can be read from `fd` (non-blocking) now.
std::string Drain(int fd) {
    std::string bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

// Runs `body` as the unprivileged user 65534 when the test runs as root (in a child process that
// hands back its answer through a pipe); otherwise the test already is unprivileged.
std::string AsUnprivileged(const std::function<std::string()>& body) {
    if (::geteuid() != 0) return body();
    int channel[2];
    if (::pipe(channel) != 0) return "pipe: " + ErrorText(errno);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        std::string answer;
        // Kept able to look at its own /proc entries after giving up the superuser's ids.
        ::prctl(PR_SET_DUMPABLE, 1);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            answer = "cannot become user 65534: " + ErrorText(errno);
        else
            answer = body();
        (void)WriteAll(channel[1], answer);
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        answer += "(the unprivileged process ended with status " + std::to_string(status) + ")";
    return answer;
}

// A temporary tree the unprivileged user may walk, with a folder it may write in.
struct SharedTree {
    TempTree tree;
    std::string writable = tree.Dir("rw");
    SharedTree() {
        ::chmod(tree.Root().c_str(), 0755);
        ::chmod(writable.c_str(), 0777);
    }
};

// A FIFO gets the bytes as a reader sees them, and stays a FIFO; no file appears beside it.
TEST(OutputFile, AFifoIsWrittenAsAStreamAndStays) {
    TempTree tree;
    const std::string fifo = tree.Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::atomic<bool> done{false};
    std::string received;
    std::thread drain([&] {
        for (;;) {
            received += Drain(reader);
            if (done) break;
            pollfd ready{reader, POLLIN, 0};
            ::poll(&ready, 1, 10);
        }
        received += Drain(reader);
    });
    const std::string bytes = Pattern(300000);  // more than the FIFO holds: the writer must wait
    const std::string error = test::ReasonOf(WriteFileAtomically(fifo, bytes));
    done = true;
    drain.join();
    ::close(reader);

    EXPECT_EQ(error, "");
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes);
    EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
    EXPECT_EQ(FilesIn(tree.Root()), std::vector<std::string>{"fifo"});
}

// Device nodes made here (never the system's own): written to, not replaced, and a device's
// refusal is the error.
TEST(OutputFile, ADeviceIsWrittenAsAStreamAndStays) {
    struct Case {
        const char* name;
        unsigned minor;  // of the memory devices: 3 takes everything, 7 is always full
        std::string error;
    };
    const std::vector<Case> cases = {{"null", 3, ""}, {"full", 7, ErrorText(ENOSPC)}};
    TempTree tree;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string node = tree.Path(c.name);
        if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, c.minor)) != 0)
            GTEST_SKIP() << "device nodes cannot be made here: " << ErrorText(errno);
        const int probe = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here: " << ErrorText(errno);
        ::close(probe);

        EXPECT_EQ(test::ReasonOf(WriteFileAtomically(node, Pattern(100000))), c.error);
        const struct stat st = Lstat(node);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, makedev(1, c.minor));
    }
    EXPECT_EQ(FilesIn(tree.Root()), (std::vector<std::string>{"full", "null"}));
}

// A link stays as it was; the file it names (however the link spells it) gets the bytes, or is
// made when it is missing.
TEST(OutputFile, ALinkStaysAndTheFileItNamesIsWritten) {
    TempTree tree;
    tree.File("data/file.csv", "old");
    tree.File("data/absolute.csv", "old");
    tree.File("data/relative.csv", "old");
    tree.Dir("sub");
    struct Case {
        std::string link, text, named;
    };
    const std::vector<Case> cases = {
        {"to-file", "data/file.csv", "data/file.csv"},
        {"to-link", "to-file", "data/file.csv"},
        {"absolute", tree.Path("data/absolute.csv"), "data/absolute.csv"},
        {"sub/up", "../data/relative.csv", "data/relative.csv"},  // from the link's own folder
        {"dangling", "data/new.csv", "data/new.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        ASSERT_EQ(::symlink(c.text.c_str(), tree.Path(c.link).c_str()), 0);
        const std::string bytes = "written through " + c.link;
        EXPECT_EQ(test::ReasonOf(WriteFileAtomically(tree.Path(c.link), bytes)), "");
        EXPECT_TRUE(S_ISLNK(Lstat(tree.Path(c.link)).st_mode));
        EXPECT_EQ(LinkText(tree.Path(c.link)), c.text);
        EXPECT_TRUE(S_ISREG(Lstat(tree.Path(c.named)).st_mode));
        EXPECT_EQ(ReadFileBytes(tree.Path(c.named)), bytes);
    }
    EXPECT_EQ(FilesIn(tree.Root()), (std::vector<std::string>{"absolute", "dangling", "data", "sub",
                                                              "to-file", "to-link"}));
    EXPECT_EQ(FilesIn(tree.Path("data")),
              (std::vector<std::string>{"absolute.csv", "file.csv", "new.csv", "relative.csv"}));
    EXPECT_EQ(FilesIn(tree.Path("sub")), std::vector<std::string>{"up"});
}

// /dev/stdout, /dev/fd/N, /proc/self/fd/N and links to them: the bytes go through the process's
// own descriptor, as a pipe shows them, and nothing is replaced.
TEST(OutputFile, TheProcesssOwnDescriptorsAreWrittenThrough) {
    TempTree tree;
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC), 0);
    const std::string n = std::to_string(pipeEnds[1]);
    std::vector<std::string> spellings = {"/proc/self/fd/" + n, "link-proc"};
    ASSERT_EQ(::symlink(("/proc/self/fd/" + n).c_str(), tree.Path("link-proc").c_str()), 0);
    ASSERT_EQ(::symlink(("/dev/fd/" + n).c_str(), tree.Path("link-dev-fd").c_str()), 0);
    if (S_ISLNK(Lstat("/dev/fd").st_mode)) {
        spellings.push_back("/dev/fd/" + n);
        spellings.push_back("link-dev-fd");
    }
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        const std::string path = spelling.starts_with('/') ? spelling : tree.Path(spelling);
        const std::string bytes = "through " + spelling;
        EXPECT_EQ(test::ReasonOf(CheckOutputFile(path)), "");
        EXPECT_EQ(test::ReasonOf(WriteFileAtomically(path, bytes)), "");
        EXPECT_EQ(Drain(pipeEnds[0]), bytes);
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    EXPECT_EQ(FilesIn(tree.Root()), (std::vector<std::string>{"link-dev-fd", "link-proc"}));
    EXPECT_TRUE(S_ISLNK(Lstat(tree.Path("link-proc")).st_mode));
}

// A file opened for appending (as `>> file` gives it) is appended to, never replaced.
TEST(OutputFile, ADescriptorOpenForAppendingIsAppendedTo) {
    TempTree tree;
    const std::string log = tree.File("log.txt", "before\n");
    const ino_t inode = Lstat(log).st_ino;
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(
        ::symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), tree.Path("appended").c_str()),
        0);
    EXPECT_EQ(test::ReasonOf(WriteFileAtomically(tree.Path("appended"), "first\n")), "");
    EXPECT_EQ(test::ReasonOf(WriteFileAtomically(tree.Path("appended"), "second\n")), "");
    ::close(fd);
    EXPECT_EQ(ReadFileBytes(log), "before\nfirst\nsecond\n");
    EXPECT_EQ(Lstat(log).st_ino, inode);
    EXPECT_TRUE(S_ISLNK(Lstat(tree.Path("appended")).st_mode));
}

// Through the system's /dev/stdout (only a link to it is made here): standard output gets the
// bytes after what the program had already put into its buffer.
TEST(OutputFile, DevStdoutIsStandardOutputAfterWhatIsBuffered) {
    if (!S_ISLNK(Lstat("/dev/stdout").st_mode)) GTEST_SKIP() << "/dev/stdout is no link here";
    TempTree tree;
    ASSERT_EQ(::symlink("/dev/stdout", tree.Path("out").c_str()), 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC), 0);
    std::fflush(stdout);
    const int savedStdout = ::dup(STDOUT_FILENO);
    ASSERT_GE(savedStdout, 0);
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    // No assertion while standard output is the pipe: its failure text would go there.
    std::fputs("buffered,", stdout);
    const std::string problem = test::ReasonOf(CheckOutputFile(tree.Path("out")));
    const std::string error = test::ReasonOf(WriteFileAtomically(tree.Path("out"), "written"));
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);

    EXPECT_EQ(problem, "");
    EXPECT_EQ(error, "");
    EXPECT_EQ(Drain(pipeEnds[0]), "buffered,written");
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    EXPECT_EQ(LinkText(tree.Path("out")), "/dev/stdout");
}

// What cannot take the bytes is an error, from the check before the comparison and from the
// write alike, and nothing is changed.
TEST(OutputFile, WhatCannotBeWrittenIsAnErrorAndStaysAsItWas) {
    TempTree tree;
    const std::string folder = tree.Dir("folder");
    const std::string file = tree.File("file", "kept");
    ASSERT_EQ(::symlink("folder", tree.Path("to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("loop-b", tree.Path("loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", tree.Path("loop-b").c_str()), 0);
    const std::string socketPath = tree.Path("socket");
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    const int closed = ::dup(pipeEnds[0]);
    ::close(closed);

    struct Case {
        std::string path;
        int error;
    };
    const std::vector<Case> cases = {
        {folder, EISDIR},
        {tree.Path("to-folder"), EISDIR},
        {folder + "/", EISDIR},
        {tree.Path("new/"), EISDIR},
        {file + "/out.csv", ENOTDIR},
        {tree.Path("missing/out.csv"), ENOENT},
        {tree.Path("loop-a"), ELOOP},
        {socketPath, ENXIO},
        {"/proc/self/fd/" + std::to_string(pipeEnds[0]), EBADF},  // open for reading only
        {"/proc/self/fd/" + std::to_string(closed), EBADF},       // not open
        {"", ENOENT},
    };
    const std::vector<std::string> before = FilesIn(tree.Root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(test::ReasonOf(CheckOutputFile(c.path)), ErrorText(c.error));
        EXPECT_EQ(test::ReasonOf(WriteFileAtomically(c.path, "bytes")), ErrorText(c.error));
    }
    ::close(listening);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    EXPECT_EQ(FilesIn(tree.Root()), before);
    EXPECT_TRUE(FilesIn(folder).empty());
    EXPECT_EQ(ReadFileBytes(file), "kept");
    EXPECT_EQ(LinkText(tree.Path("to-folder")), "folder");
    EXPECT_TRUE(S_ISSOCK(Lstat(socketPath).st_mode));
}

// The replacement has the mode of the file it replaces, whatever the umask would give a new one.
TEST(OutputFile, AReplacedFileKeepsItsMode) {
    TempTree tree;
    for (mode_t mode : {0600, 0640, 0755, 0444, 0664}) {
        SCOPED_TRACE(mode);
        const std::string path = tree.File("out-" + std::to_string(mode), "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(test::ReasonOf(WriteFileAtomically(path, "new")), "");
        EXPECT_EQ(Lstat(path).st_mode & 07777, mode);
        EXPECT_EQ(ReadFileBytes(path), "new");
    }
}

// Written by the superuser, another user's file stays that user's, with its mode.
TEST(OutputFile, AReplacedFileOfAnotherUserKeepsOwnerAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
    TempTree tree;
    for (mode_t mode : {0600, 04750, 02755}) {
        SCOPED_TRACE(mode);
        const std::string path = tree.File("out-" + std::to_string(mode), "private");
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(test::ReasonOf(WriteFileAtomically(path, "new")), "");
        const struct stat st = Lstat(path);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, kNobody);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(ReadFileBytes(path), "new");
    }
}

// Only a file the user could write is replaced, although the folder lets anyone put a new file
// in its place: another user's file that the user may not write stays as it is, and so does one
// in a sticky folder (as /tmp), which only its owner may replace. A file of another user that the
// user may write is replaced: it becomes the user's, keeps its mode, and loses a set-user-id bit
// that would now stand for that user. The check before the comparison answers the same.
TEST(OutputFile, OnlyAFileTheUserMayWriteIsReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs files of another user in a folder we may write";
    SharedTree shared;
    const std::string sticky = shared.tree.Dir("sticky");
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    struct Case {
        std::string path;
        mode_t before;
        int error;  // 0: replaced
        mode_t after;
    };
    std::vector<Case> cases = {
        {"rw/root-only", 0644, EACCES, 0644},
        {"rw/set-user-id", 04777, 0, 0777},
        {"sticky/root-only", 0644, EACCES, 0644},
        {"sticky/writable-by-all", 0666, EPERM, 0666},
    };
    for (Case& c : cases) {
        c.path = shared.tree.File(c.path, "root's");
        ASSERT_EQ(::chmod(c.path.c_str(), c.before), 0);
    }
    const std::string ownFile = sticky + "/nobody's";
    const std::string mismatches = AsUnprivileged([&] {
        std::string found;
        for (const Case& c : cases) {
            const std::string expected = c.error ? ErrorText(c.error) : "";
            const std::string checked = test::ReasonOf(CheckOutputFile(c.path));
            const std::string written = test::ReasonOf(WriteFileAtomically(c.path, "new"));
            if (checked != expected || written != expected)
                found += c.path + ": '" + checked + "', '" + written + "', expected '" + expected +
                         "'\n";
        }
        // The user's own file in the sticky folder is the user's to replace.
        found += test::ReasonOf(WriteFileAtomically(ownFile, "first"));
        found += test::ReasonOf(WriteFileAtomically(ownFile, "second"));
        return found;
    });
    EXPECT_EQ(mismatches, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const struct stat st = Lstat(c.path);
        EXPECT_EQ(st.st_uid, c.error ? 0u : kNobody);
        EXPECT_EQ(st.st_mode & 07777, c.after);
        EXPECT_EQ(ReadFileBytes(c.path), c.error ? "root's" : "new");
    }
    EXPECT_EQ(ReadFileBytes(ownFile), "second");
    // No temporary file is left beside them.
    EXPECT_EQ(FilesIn(shared.writable), (std::vector<std::string>{"root-only", "set-user-id"}));
    EXPECT_EQ(FilesIn(sticky),
              (std::vector<std::string>{"nobody's", "root-only", "writable-by-all"}));
}

// Replacing gives the name a new file: another hard link of the old one is a name of the old file
// and keeps the old content.
TEST(OutputFile, AnotherHardLinkOfAReplacedFileKeepsTheOldContent) {
    TempTree tree;
    const std::string path = tree.File("out.csv", "old");
    const std::string other = tree.Path("other-name.csv");
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    EXPECT_EQ(test::ReasonOf(WriteFileAtomically(path, "new")), "");
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_EQ(ReadFileBytes(other), "old");
    EXPECT_NE(Lstat(path).st_ino, Lstat(other).st_ino);
    EXPECT_EQ(Lstat(other).st_nlink, 1u);
}

// The check before the comparison, as a user without privileges makes it: a FIFO or device is
// fine wherever it stands (no write access to its folder needed), as long as it may be written.
TEST(OutputFileProblem, AsksOnlyWhatTheWriteNeeds) {
    SharedTree shared;
    const std::string locked = shared.tree.Dir("locked");
    const std::string fifo = locked + "/fifo";
    const std::string readOnlyFifo = locked + "/read-only-fifo";
    const std::string device = locked + "/null";
    const std::string file = shared.tree.File("locked/file", "old");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(readOnlyFifo.c_str(), 0444), 0);
    const bool haveDevice = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    // As /dev/null is: anyone may write (the modes above went through the umask).
    ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
    if (haveDevice) {
        ASSERT_EQ(::chmod(device.c_str(), 0666), 0);
    }
    ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.tree.Root().c_str(), 0755), 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    ASSERT_EQ(::symlink(("/proc/self/fd/" + std::to_string(pipeEnds[1])).c_str(),
                        (shared.writable + "/to-pipe").c_str()),
              0);
    ASSERT_EQ(::symlink("../locked/fifo", (shared.writable + "/to-fifo").c_str()), 0);
    ASSERT_EQ(::symlink("gone.csv", (shared.writable + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("../locked/new.csv", (shared.writable + "/dangling-locked").c_str()), 0);

    struct Case {
        std::string path;
        int error;  // 0: nothing stands in the way
    };
    std::vector<Case> cases = {
        {fifo, 0},  // not opened: a reader would see the writer come and go
        {shared.writable + "/to-fifo", 0},
        {shared.writable + "/to-pipe", 0},
        {shared.writable + "/new.csv", 0},
        {shared.writable + "/dangling", 0},
        {readOnlyFifo, EACCES},
        {"/proc/self/fd/" + std::to_string(pipeEnds[0]), EBADF},
    };
    if (::geteuid() == 0) {  // the folder is another user's only when the test runs as root
        cases.push_back({file, EACCES});
        cases.push_back({locked + "/new.csv", EACCES});
        cases.push_back({shared.writable + "/dangling-locked", EACCES});
    }
    if (haveDevice) cases.push_back({device, 0});
    const std::string mismatches = AsUnprivileged([&] {
        std::string found;
        for (const Case& c : cases) {
            const std::string expected = c.error ? ErrorText(c.error) : "";
            const std::string problem = test::ReasonOf(CheckOutputFile(c.path));
            if (problem != expected)
                found += c.path + ": '" + problem + "', expected '" + expected + "'\n";
        }
        return found;
    });
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    EXPECT_EQ(mismatches, "");
    if (!haveDevice) std::printf("(no device node could be made: that case was left out)\n");
}

}  // namespace
}  // namespace morvell
