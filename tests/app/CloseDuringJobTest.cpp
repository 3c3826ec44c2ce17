// Closing the window during a job ends the process at once with exit code 0 and leaves no child.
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

bool ProcessWithArgumentRuns(const std::string& argument) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), {});
        if (cmdline.find(argument) != std::string::npos && cmdline.rfind("sleep", 0) == 0) return true;
    }
    return false;
}

TEST(CloseDuringJob, ExitsZeroAtOnceAndLeavesNoChild) {
    morvell::test::TempTree tree;
    tree.File("big.bin", "more than one byte");
    const std::string marker = std::to_string(3000 + getpid() % 1000) + ".25";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        execl(BUSY_WINDOW_PATH, BUSY_WINDOW_PATH, tree.Root().c_str(), marker.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waited == 0) kill(pid, SIGKILL);
    ASSERT_EQ(waited, pid) << "the window did not end its process";
    char said[16] = {};
    ASSERT_GT(read(out[0], said, sizeof said - 1), 0);
    close(out[0]);
    EXPECT_STREQ(said, "busy\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // The external tool the job was waiting for is gone too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(ProcessWithArgumentRuns(marker));
}

}  // namespace
