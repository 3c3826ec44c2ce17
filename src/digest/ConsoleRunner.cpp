// SPDX-License-Identifier: GPL-3.0-or-later
#include "digest/ConsoleRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "digest/AsciiText.h"
#include "digest/Descriptors.h"
#include "digest/Digest.h"
#include "digest/UniqueFd.h"

extern char** environ;

namespace morvell {

namespace {

// Kept alive to the very end of the process (never destroyed), so that a job thread still inside
// the runner while the process exits finds them intact.
std::string& HelperDirectoryStorage() {
    static auto* directory = new std::string;
    return *directory;
}

// Children started and not yet reaped, by pid; each leads its own process group.
struct ChildRegistry {
    std::mutex mutex;
    std::set<pid_t> pids;
};

ChildRegistry& Registry() {
    static auto* registry = new ChildRegistry;
    return *registry;
}

// The child's side of the fork: only async-signal-safe calls from here to exec.
[[noreturn]] void StartChild(pid_t parent, int input, int output, char* const argv[],
                             char* const envp[]) {
    ::setpgid(0, 0);
    // The runner waits for its child, so the child must not outlive it: killed when the thread
    // that started it (and so the process) goes away, even by SIGKILL.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
    // Ignored signals and the signal mask survive exec; the shell must start from the defaults.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(output, STDERR_FILENO) < 0)
        ::_exit(127);
    ::execve("/bin/sh", argv, envp);
    ::_exit(127);
}

// Reads the pipe until every writer has closed it; each read counts up to its first zero byte.
std::string DrainPipe(int fd) {
    std::string output;
    std::vector<char> block(64 * 1024);
    pollfd waiting{fd, POLLIN, 0};
    for (;;) {
        if (::poll(&waiting, 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        output.append(block.data(), ::strnlen(block.data(), static_cast<std::size_t>(got)));
    }
    return output;
}

void Reap(pid_t pid) {
    // Wait without reaping first: until the pid has left the registry it stays ours (a zombie), so
    // KillRunningChildren can never signal a pid that the system has handed to someone else.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    {
        std::lock_guard lock(Registry().mutex);
        Registry().pids.erase(pid);
    }
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool IsPlainWord(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

// The helper's folder in the build tree: the last resort when nothing is beside the program.
constexpr char kBuildHelperDir[] = MORVELL_BUILD_HELPER_DIR;

}  // namespace

void SetHelperDirectory(std::string directory) {
    HelperDirectoryStorage() = std::move(directory);
}

const std::string& HelperDirectory() {
    return HelperDirectoryStorage();
}

std::string FindHelperDirectory(const std::string& executablePath) {
    if (const char* fromEnvironment = std::getenv("MORVELL_HELPER_DIR");
        fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    namespace fs = std::filesystem;
    fs::path folder = fs::path(executablePath).parent_path();
    if (folder.empty()) folder = ".";
    const fs::path beside = folder / ".." / "libexec" / "morvell";
    std::error_code error;
    if (fs::is_directory(beside, error)) {
        fs::path resolved = fs::canonical(beside, error);
        return error ? beside.string() : resolved.string();
    }
    // Read through a pointer the compiler cannot see into: the folder's text then stays one whole
    // string in the program, instead of pieces that overlap and no longer read as this folder.
    const char* const volatile fallback = kBuildHelperDir;
    return fallback;
}

std::string ShellQuote(const std::string& text) {
    // Inside single quotes the shell interprets nothing; a quote itself is closed, escaped and
    // reopened.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

Outcome<std::string> RunConsoleCommand(const std::string& commandText) {
    // Out of descriptors for a moment (the digest threads hold many) is no reason to fail.
    int ends[2];
    if (const int error =
            WithDescriptorWaits([&] { return ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno; }))
        return Failure(error, "cannot make a pipe");
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    UniqueFd nothing;
    if (const int error = WithDescriptorWaits([&] {
            nothing.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            return nothing.Valid() ? 0 : errno;
        }))
        return Failure(error, "cannot open /dev/null");

    // Everything the child needs is made before the fork: between fork and exec a threaded
    // process may not allocate.
    std::string path = "PATH=" + HelperDirectory();
    const char* inherited = std::getenv("PATH");
    if (!HelperDirectory().empty()) path += ':';
    path += inherited ? inherited : "/usr/local/bin:/usr/bin:/bin";
    std::vector<char*> envp;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, "PATH=", 5) != 0) envp.push_back(*entry);
    envp.push_back(path.data());
    envp.push_back(nullptr);
    std::string shell = "/bin/sh", option = "-c", command = commandText;
    char* argv[] = {shell.data(), option.data(), command.data(), nullptr};

    const pid_t parent = ::getpid();
    pid_t pid = -1;
    {
        // Held over the fork, so that KillRunningChildren cannot miss a child just started.
        std::lock_guard lock(Registry().mutex);
        sigset_t all, previous;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        pid = ::fork();
        if (pid == 0) StartChild(parent, nothing.Get(), writeEnd.Get(), argv, envp.data());
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (pid > 0) {
            ::setpgid(pid, pid);  // also here: a kill of the group may come before the child's own
            Registry().pids.insert(pid);
        }
    }
    // Only the child may hold the write end now, or the pipe would never report its end.
    writeEnd.Reset();
    nothing.Reset();
    if (pid < 0) return Failure(errno, "cannot start /bin/sh");

    std::string output = DrainPipe(readEnd.Get());
    readEnd.Reset();
    DescriptorsReleased();
    Reap(pid);
    return output;
}

std::string LineOfText(const std::string& text, int n) {
    if (n < 1) return {};
    std::size_t start = 0;
    for (int line = 1; start < text.size(); ++line) {
        const std::size_t end = text.find("\r\n", start);
        if (line == n) return text.substr(start, end == std::string::npos ? end : end - start);
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return {};
}

std::string ExternalCommandText(const std::string& path, const std::string& algorithmName) {
    // Only a relative path can begin with "-"; "./" keeps any tool from taking it as an option.
    const std::string named = !path.empty() && path[0] == '-' ? "./" + path : path;
    std::string text = "certutil -hashfile " + ShellQuote(named) + " ";
    // The seven algorithm words go in as they are; anything else is quoted like the path.
    text += IsPlainWord(algorithmName) ? algorithmName : ShellQuote(algorithmName);
    return text;
}

std::string AcceptExternalAnswer(const std::string& output, const std::string& algorithmName) {
    const std::string line = UpperAscii(LineOfText(output, 2));
    // Any other length, or any other byte, is not this algorithm's digest: an error message or a
    // digest of another algorithm must never stand in the table as the file's digest.
    const std::optional<DigestAlgorithm> algorithm = AlgorithmFromItemText(algorithmName);
    const bool hex =
        std::all_of(line.begin(), line.end(), [](char c) { return HexDigitValue(c) >= 0; });
    if (!algorithm || line.size() != DigestTextLength(*algorithm) || !hex) return {};
    return line;
}

Outcome<std::string> ExternalFileDigest(const std::string& path, const std::string& algorithmName) {
    // The shell becomes the tool (`exec`): a tool started as the shell's own child would outlive
    // a program killed outright, since only the shell dies with it.
    const Outcome<std::string> output =
        RunConsoleCommand("exec " + ExternalCommandText(path, algorithmName));
    if (!output) return output.Why();
    std::string digest = AcceptExternalAnswer(*output, algorithmName);
    if (digest.empty()) return Failure(0, "the tool gave no digest of this algorithm");
    return digest;
}

std::string FileNameForChild(int fd, const std::string& path) {
    // A child may read our /proc entries only while this process is dumpable and the child's user
    // and group ids (all of them the same after its exec) match ours.
    uid_t uid = 0, euid = 0, suid = 0;
    gid_t gid = 0, egid = 0, sgid = 0;
    if (::prctl(PR_GET_DUMPABLE) != 1 || ::getresuid(&uid, &euid, &suid) != 0 ||
        ::getresgid(&gid, &egid, &sgid) != 0 || uid != euid || euid != suid || gid != egid ||
        egid != sgid)
        return path;
    std::string name = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    // A /proc that is missing, or that shows another process under our pid, names something else.
    struct stat named {};
    struct stat held {};
    if (::stat(name.c_str(), &named) != 0 || ::fstat(fd, &held) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return path;
    return name;
}

void KillRunningChildren() {
    std::lock_guard lock(Registry().mutex);
    for (pid_t pid : Registry().pids) {
        ::kill(-pid, SIGKILL);  // the shell and whatever it started
        ::kill(pid, SIGKILL);
    }
}

}  // namespace morvell
