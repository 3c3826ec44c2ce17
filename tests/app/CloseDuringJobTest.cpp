// SPDX-License-Identifier: GPL-3.0-or-later
// Closing the window during a job ends the process at once with exit code 0 and leaves no child.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "Processes.h"
#include "TempTree.h"

namespace {

using morvell::test::WaitUntil;

// Whether the job's sleeping child, named by its argument, is there.
bool ProcessWithArgumentRuns(const std::string& argument) {
    return !morvell::test::ProcessesWhere([&](const std::vector<std::string>& words) {
                return words[0] == "sleep" && words.size() > 1 && words[1] == argument;
            }).empty();
}

TEST(CloseDuringJob, ExitsZeroAtOnceAndLeavesNoChild) {
    morvell::test::TempTree tree;
    tree.File("big.bin", "more than one byte");
    const std::string marker = std::to_string(3000 + getpid() % 1000) + ".25";
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execl(BUSY_WINDOW_PATH, BUSY_WINDOW_PATH, tree.Root().c_str(), marker.c_str(), nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // The window is closed only once the job waits for its sleeping child, however long the
    // machine takes to get there; the child sleeps for most of an hour.
    const bool childRuns =
        WaitUntil([&] { return ProcessWithArgumentRuns(marker); }, std::chrono::seconds(120));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(write(in[1], "close\n", 6), 6);
    close(in[1]);
    int status = 0;
    pid_t waited = 0;
    WaitUntil([&] { return (waited = waitpid(pid, &status, WNOHANG)) != 0; },
              std::chrono::seconds(30));
    if (waited == 0) kill(pid, SIGKILL);
    ASSERT_TRUE(childRuns) << "the job never started its external tool";
    ASSERT_EQ(waited, pid) << "the window did not end its process";
    char said[16] = {};
    ASSERT_GT(read(out[0], said, sizeof said - 1), 0);
    close(out[0]);
    EXPECT_STREQ(said, "busy\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // The external tool the job was waiting for is gone too, once the kernel has delivered the
    // kill.
    EXPECT_TRUE(
        WaitUntil([&] { return !ProcessWithArgumentRuns(marker); }, std::chrono::seconds(20)));
}

}  // namespace
