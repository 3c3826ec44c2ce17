// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "Unprivileged.h"
#include "digest/ConsoleRunner.h"

namespace morvell::test {

namespace {

// Reads at most 4096 bytes per call, so one poll round takes one chunk from each ready stream. Any
// error other than an interrupted read, like end of file, clears `open`. After EINTR the stream
// stays open and is read again on the next round.
void Drain(int fd, std::string& into, bool& open) {
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
        open = false;  // end of file, or a pseudo-terminal whose other side has closed (EIO)
}

}  // namespace

// Reads stdout and stderr together through poll, so a child that fills one stream while the other
// is idle cannot stall the parent. Both streams are read to their end before the child is reaped.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const ProgramEnv& env) {
    int outPipe[2];
    int errPipe[2];
    int master = -1;
    int slave = -1;
    if (::pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
    // With a pseudo-terminal, the master side takes the place of the pipe's read end and the slave
    // the write end, so the code below treats both cases alike.
    if (env.stderrOnTerminal) {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        errPipe[0] = master;
        errPipe[1] = slave;
    } else if (::pipe(errPipe) != 0) {
        throw std::runtime_error("pipe failed");
    }

    // The char pointers point into argvText's strings. argvText is not changed again, so they stay
    // valid until execv. They are built before fork, so the child only has to call execv.
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // The child's stdin is /dev/null, so a program that reads input sees end of file at once
        // instead of waiting.
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        // Settings apply in order and overwrite, so a later duplicate name wins. Unsets run after
        // all sets, so a name in both lists ends up unset.
        for (const auto& [name, value] : env.set) ::setenv(name.c_str(), value.c_str(), 1);
        for (const std::string& name : env.unset) ::unsetenv(name.c_str());
        // Exit status 126 marks a setup step that failed before exec, and 127 (below) a failed
        // execv. Both come back as ProgramRun::status.
        if (env.withoutRoot && !BecomeNobody()) ::_exit(126);
        // The SIGXFSZ disposition is reset because an ignored one would survive exec. A write past
        // the limit then ends the program by the signal, and the parent reports status -1.
        if (env.fileSizeLimit != 0) {
            ::signal(SIGXFSZ, SIG_DFL);
            // The soft and hard limits are equal, so the program cannot raise its own limit.
            const rlimit limit{env.fileSizeLimit, env.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    ProgramRun run;
    bool outOpen = true;
    bool errOpen = true;
    // The loop runs until both streams have reported end of file or an error.
    while (outOpen || errOpen) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        // A negative fd makes poll skip that entry, so a stream that has closed does not keep
        // waking poll with POLLHUP.
        fds[0].fd = outOpen ? outPipe[0] : -1;
        fds[1].fd = errOpen ? errPipe[0] : -1;
        // Poll waits without a timeout. An interruption retries, and any other poll error stops
        // reading whatever is left.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any revents, including POLLHUP or POLLERR, leads to a read. That read returns 0 or fails
        // (EIO on a pseudo-terminal), which closes the stream.
        if (fds[0].revents) Drain(outPipe[0], run.out, outOpen);
        if (fds[1].revents) Drain(errPipe[0], run.err, errOpen);
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A program killed by a signal, for example SIGXFSZ from fileSizeLimit, gets -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

namespace {

// The built morvell-cli and its helper folder, copied where the unprivileged user can run them:
// the build's own folder may be closed to that user. The copy of the program is returned; its
// helper folder lies where it looks for one beside itself.
std::string CopyCli(ReachableCopies& copies) {
    copies.Add(FindHelperDirectory(MORVELL_CLI_PATH), "libexec/morvell");
    // The path Add returns for the copied program becomes the program RunCli starts.
    return copies.Add(MORVELL_CLI_PATH, "bin/morvell-cli");
}

}  // namespace

ProgramRun RunCli(const std::vector<std::string>& args, const ProgramEnv& env) {
    // The built program runs in place unless both conditions hold: the caller asked to drop root,
    // and the process really is root.
    if (!env.withoutRoot || ::geteuid() != 0) return RunProgram(MORVELL_CLI_PATH, args, env);
    // `copies` stays in scope until RunProgram has returned, so the copies exist for the whole
    // run.
    ReachableCopies copies;
    const std::string cli = CopyCli(copies);
    // The caller's env is copied, so the added helper-folder setting does not leak back to the
    // caller.
    ProgramEnv copied = env;
    // Before the test's own settings, which may choose another helper folder.
    copied.set.insert(copied.set.begin(),
                      {"MORVELL_HELPER_DIR", copies.Root() + "/libexec/morvell"});
    return RunProgram(cli, args, copied);
}

ProgramRun RunRebuildJson(const std::string& original, const std::string& comparison, bool dryRun) {
    // With dryRun true the arguments are "-q --format json --rebuild --dry-run ORIGINAL
    // COMPARISON": options first, then the two folders.
    std::vector<std::string> args = {"-q", "--format", "json", "--rebuild"};
    if (dryRun) args.push_back("--dry-run");
    args.insert(args.end(), {original, comparison});
    return RunCli(args);
}

std::string WhyCliCannotRunWithoutRoot() {
    // Not being root means RunCli never needs the copies, so there is nothing to explain.
    if (::geteuid() != 0) return {};
    ReachableCopies copies;
    return WhyNobodyCannotRun(CopyCli(copies));
}

CompareTree::CompareTree() {
    tree.Make({
        {"orig/a.txt", "x"},
        {"orig/b.txt", ""},
        {"orig/d.txt", "unique"},
        {"orig/文件A.txt", "中文"},
        {"orig/Sub/C.TXT", "zzz"},
        {"comp/copy1", "x"},
        {"comp/Backup.TXT", "zzz"},
        {"comp/z", "nomatch"},
        {"comp/副本.txt", "中文"},
        {"comp/other/x|2", "x"},
    });
    // Both folders lie inside `tree`, so `original` and `comparison` stay valid only as long as
    // the CompareTree object lives.
    original = tree.Path("orig");
    comparison = tree.Path("comp");
}

std::vector<std::pair<std::string, std::string>> Snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> files;
    // std::filesystem throws if `root` cannot be opened. Folders are listed as "<dir>", so an
    // empty folder still shows up.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(entry.path(), root).string();
        files.emplace_back(relative, entry.is_directory() ? "<dir>" : ReadFileBytes(entry.path()));
    }
    // The iteration order is unspecified, so sorting by relative path makes two snapshots
    // comparable with ==.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace morvell::test
