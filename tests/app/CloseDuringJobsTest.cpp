// Closing the window in each stage of a run ends the process at once with exit code 0, and neither
// that nor killing the process outright leaves a running external tool behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "TempTree.h"

namespace {

using Clock = std::chrono::steady_clock;

// Processes whose command line mentions `text` (the external tool and its shell name the file).
int ProcessesMentioning(const std::string& text) {
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
        if (cmdline.find(text) != std::string::npos) ++found;
    }
    return found;
}

struct Ended {
    std::string said;  // what the window printed before it went
    int status = 0;
    double seconds = 0;  // from its word to its end
};

// Starts the window for `stage`; kills it with SIGKILL once it has spoken when `kill` is set.
Ended RunWindow(const std::string& stage, const std::string& original,
                const std::string& comparison, const std::string& tierLimit, bool kill) {
    Ended ended;
    int out[2];
    if (::pipe(out) != 0) return ended;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::execl(CLOSING_WINDOW_PATH, CLOSING_WINDOW_PATH, stage.c_str(), original.c_str(),
                comparison.c_str(), tierLimit.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    char said[64] = {};
    const ssize_t got = ::read(out[0], said, sizeof said - 1);
    ::close(out[0]);
    ended.said = got > 0 ? std::string(said, static_cast<std::size_t>(got)) : "";
    const auto spoke = Clock::now();
    if (kill) ::kill(pid, SIGKILL);
    pid_t waited = 0;
    while ((waited = ::waitpid(pid, &ended.status, WNOHANG)) == 0 &&
           Clock::now() - spoke < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waited == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &ended.status, 0);
        ended.said += " (hung)";
    }
    ended.seconds = std::chrono::duration<double>(Clock::now() - spoke).count();
    return ended;
}

class CloseDuringJobs : public ::testing::Test {
  protected:
    void SetUp() override {
        // A large file the external tool takes many seconds over (sparse: no disk space), named so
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
    void TearDown() override {
        // The kernel needs a moment to deliver the kills of the children.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(ProcessesMentioning(marker), 0) << "an external tool outlived the window";
    }

    morvell::test::TempTree tree;
    std::string marker;
};

// The window was closed while `job` ran and ended at once with status 0.
void ExpectEndedAtOnce(const Ended& ended, const std::string& job) {
    EXPECT_EQ(ended.said, job + "\n");
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.status;
    EXPECT_LT(ended.seconds, 10);
}

TEST_F(CloseDuringJobs, InTheOriginalFoldersLargeFileDigest) {
    const Ended ended =
        RunWindow("original", tree.Path("with-large"), tree.Path("small"), "1048576", false);
    ExpectEndedAtOnce(ended, "original");
}

TEST_F(CloseDuringJobs, InTheComparisonFoldersLargeFileDigest) {
    const Ended ended =
        RunWindow("comparison", tree.Path("small"), tree.Path("with-large"), "1048576", false);
    ExpectEndedAtOnce(ended, "comparison");
}

TEST_F(CloseDuringJobs, InTheMatching) {
    // Enough rows for the matching to be seen under way.
    for (int i = 0; i < 6000; ++i) {
        tree.File("many/o" + std::to_string(i), std::to_string(i));
        tree.File("copies/c" + std::to_string(i), std::to_string(i));
    }
    // The matching is short; on a busy machine the window's thread may not look in time, and
    // then the run is tried again.
    Ended ended;
    for (int attempt = 0; attempt < 6 && ended.said != "matching\n"; ++attempt)
        ended = RunWindow("matching", tree.Path("many"), tree.Path("copies"), "1073741824", false);
    ExpectEndedAtOnce(ended, "matching");
}

TEST_F(CloseDuringJobs, KilledOutrightDuringALargeFileDigest) {
    const Ended ended =
        RunWindow("never", tree.Path("with-large"), tree.Path("small"), "1048576", true);
    EXPECT_EQ(ended.said, "busy\n");
    EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGKILL) << ended.status;
}

}  // namespace
