// SPDX-License-Identifier: GPL-3.0-or-later
// What the window tests look at from outside the window's process: other processes' command lines
// and waiting, without a fixed sleep, for something to come true.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace morvell::test {

// The argument words of process `pid`; none once it has ended (also while it is being read).
inline std::vector<std::string> CommandLine(const std::string& pid) {
    std::vector<std::string> words;
    const int fd = ::open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return words;
    std::string bytes;
    char block[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, block, sizeof block)) > 0)
        bytes.append(block, static_cast<std::size_t>(got));
    ::close(fd);
    if (got < 0) return words;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find('\0', start);
        words.push_back(bytes.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return words;
}

// The ids of the processes whose argument words satisfy `wanted`.
inline std::vector<pid_t> ProcessesWhere(
    const std::function<bool(const std::vector<std::string>& words)>& wanted) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::vector<std::string> words = CommandLine(name);
        if (!words.empty() && wanted(words)) found.push_back(std::stoi(name));
    }
    return found;
}

// Waits until `done` holds, looking every few milliseconds; whether it did within `limit`. Only a
// failing test waits that long: the limit keeps a fault from hanging the suite.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace morvell::test
