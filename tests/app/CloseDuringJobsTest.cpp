// SPDX-License-Identifier: GPL-3.0-or-later
// Closing the window in each stage of a run ends the process at once with exit code 0, and neither
// that nor killing the process outright leaves a running external tool behind. The test reaches
// each stage by what the window and the tool show, and holds it there (the matching held by the
// window, the tool stopped) until it has acted, so a busy machine cannot make it miss the stage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "Processes.h"
#include "TempTree.h"

namespace {

using Clock = std::chrono::steady_clock;

using morvell::test::WaitUntil;

// The external tool's processes (the tool and the shell that starts it) working on the large file
// for the window `window`: they name it by its path or through the window's descriptor.
std::vector<pid_t> ToolProcesses(pid_t window, const std::string& marker, bool toolItself) {
    const std::string heldByWindow = "/proc/" + std::to_string(window) + "/fd/";
    return morvell::test::ProcessesWhere([&](const std::vector<std::string>& words) {
        bool hashfile = false, namesTheFile = false;
        for (const std::string& word : words) {
            hashfile = hashfile || word.find("-hashfile") != std::string::npos;
            namesTheFile = namesTheFile || word.find(marker) != std::string::npos ||
                           word.find(heldByWindow) != std::string::npos;
        }
        const bool isTool = std::filesystem::path(words[0]).filename() == "certutil";
        return hashfile && namesTheFile && (isTool || !toolItself);
    });
}

// Each process as its /proc status shows it (name, state, parent), for a failure's message.
std::string Described(const std::vector<pid_t>& pids) {
    std::string text;
    for (pid_t pid : pids) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        text += "\n" + std::to_string(pid) + ":";
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("Name:") || line.starts_with("State:") ||
                line.starts_with("PPid:"))
                text += " " + line;
    }
    return text;
}

// One line the window printed (without its line feed); empty when none came within `limit`.
std::string ReadLine(int fd, std::chrono::seconds limit) {
    std::string line;
    const auto deadline = Clock::now() + limit;
    char c = 0;
    while (Clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

enum class Reach { kToolRuns, kMatchingHeld };
enum class Act { kClose, kKill };

struct Ended {
    std::string reached;  // what the test saw of the stage
    std::string said;     // the stage the window said it was in as it closed
    int status = 0;
    double seconds = 0;    // from the test's act to the process's end
    std::string toolLeft;  // the tool's processes still there after the end
};

// Starts the window for `stage`, waits for the stage and holds it, acts, and waits for the end.
Ended RunWindow(const std::string& stage, const std::string& original,
                const std::string& comparison, const std::string& tierLimit,
                const std::string& marker, Reach reach, Act act) {
    Ended ended;
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return ended;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execl(CLOSING_WINDOW_PATH, CLOSING_WINDOW_PATH, stage.c_str(), original.c_str(),
                comparison.c_str(), tierLimit.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);

    if (reach == Reach::kMatchingHeld) {
        ended.reached = ReadLine(out[0], std::chrono::seconds(120));
    } else {
        // The tool is stopped as soon as it is seen, so it cannot finish before the test acts.
        std::vector<pid_t> tool;
        const bool seen =
            WaitUntil([&] { return !(tool = ToolProcesses(pid, marker, true)).empty(); },
                      std::chrono::seconds(120));
        if (seen) {
            for (pid_t p : tool) ::kill(-::getpgid(p), SIGSTOP);
            ended.reached = "tool stopped";
        }
    }

    const auto acted = Clock::now();
    if (act == Act::kKill) {
        ::kill(pid, SIGKILL);
    } else {
        const ssize_t written = ::write(in[1], "close\n", 6);
        ended.said = written == 6 ? ReadLine(out[0], std::chrono::seconds(30)) : "";
    }
    ::close(in[1]);
    pid_t waited = 0;
    WaitUntil([&] { return (waited = ::waitpid(pid, &ended.status, WNOHANG)) != 0; },
              std::chrono::seconds(30));
    if (waited == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &ended.status, 0);
        ended.said += " (hung)";
    }
    ended.seconds = std::chrono::duration<double>(Clock::now() - acted).count();
    ::close(out[0]);
    // The kernel takes a moment to deliver the kills of the children.
    if (!WaitUntil([&] { return ToolProcesses(pid, marker, false).empty(); },
                   std::chrono::seconds(20)))
        ended.toolLeft = Described(ToolProcesses(pid, marker, false));
    return ended;
}

class CloseDuringJobs : public ::testing::Test {
  protected:
    void SetUp() override {
        // A large file the external tool takes seconds over (sparse: no disk space), named so
        // that its processes can be found.
        marker = "large-" + std::to_string(::getpid()) + ".bin";
        for (const char* folder : {"with-large", "small"}) {
            tree.File(std::string(folder) + "/a.txt", "alpha");
            tree.File(std::string(folder) + "/b.txt", "beta");
        }
        const int fd = ::open(tree.Path("with-large/" + marker).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
        ::close(fd);
    }

    morvell::test::TempTree tree;
    std::string marker;
};

// The window was closed while `job` ran and ended at once with status 0, its tool with it.
void ExpectEndedAtOnce(const Ended& ended, const std::string& reached, const std::string& job) {
    EXPECT_EQ(ended.reached, reached);
    EXPECT_EQ(ended.said, job);
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.status;
    EXPECT_LT(ended.seconds, 10);
    EXPECT_EQ(ended.toolLeft, "") << "an external tool outlived the window";
}

TEST_F(CloseDuringJobs, InTheOriginalFoldersLargeFileDigest) {
    const Ended ended = RunWindow("original", tree.Path("with-large"), tree.Path("small"),
                                  "1048576", marker, Reach::kToolRuns, Act::kClose);
    ExpectEndedAtOnce(ended, "tool stopped", "original");
}

TEST_F(CloseDuringJobs, InTheComparisonFoldersLargeFileDigest) {
    const Ended ended = RunWindow("comparison", tree.Path("small"), tree.Path("with-large"),
                                  "1048576", marker, Reach::kToolRuns, Act::kClose);
    ExpectEndedAtOnce(ended, "tool stopped", "comparison");
}

TEST_F(CloseDuringJobs, InTheMatching) {
    for (int i = 0; i < 3; ++i) {
        tree.File("many/o" + std::to_string(i), std::to_string(i));
        tree.File("copies/c" + std::to_string(i), std::to_string(i));
    }
    const Ended ended = RunWindow("matching", tree.Path("many"), tree.Path("copies"), "1073741824",
                                  marker, Reach::kMatchingHeld, Act::kClose);
    ExpectEndedAtOnce(ended, "in matching", "matching");
}

TEST_F(CloseDuringJobs, KilledOutrightDuringALargeFileDigest) {
    const Ended ended = RunWindow("never", tree.Path("with-large"), tree.Path("small"), "1048576",
                                  marker, Reach::kToolRuns, Act::kKill);
    EXPECT_EQ(ended.reached, "tool stopped");
    EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGKILL) << ended.status;
    EXPECT_EQ(ended.toolLeft, "") << "an external tool outlived the window";
}

}  // namespace
