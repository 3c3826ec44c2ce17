// SPDX-License-Identifier: GPL-3.0-or-later
// Reads every file named on standard input (NUL-separated) once, through one reused buffer per
// thread, on one thread per core: the least a digester must spend to get the bytes, the same
// open, fstat, read and close that a file's digest costs, without the digest.
//
//   find DIR -type f -print0 | bench_read [threads]

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBufferBytes = std::size_t{2} << 20;

std::vector<std::string> PathsFromInput() {
    std::vector<std::string> paths;
    std::string path;
    while (std::getline(std::cin, path, '\0'))
        if (!path.empty()) paths.push_back(path);
    return paths;
}

// Reads every `step`-th path from `first`; false if one could not be read.
bool ReadEvery(const std::vector<std::string>& paths, std::size_t first, std::size_t step) {
    auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    bool allRead = true;
    for (std::size_t i = first; i < paths.size(); i += step) {
        const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            allRead = false;
            continue;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0) allRead = false;
        for (;;) {
            const ssize_t got = ::read(fd, buffer.get(), kBufferBytes);
            if (got > 0) continue;
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) allRead = false;
            break;
        }
        ::close(fd);
    }
    return allRead;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : cores;
    const std::vector<std::string> paths = PathsFromInput();

    std::vector<char> ok(std::max<std::size_t>(threads, 1), 1);
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < ok.size(); ++t)
        workers.emplace_back([&, t] { ok[t] = ReadEvery(paths, t, ok.size()); });
    ok[0] = ReadEvery(paths, 0, ok.size());
    for (std::thread& worker : workers) worker.join();
    for (char each : ok)
        if (!each) {
            std::fputs("bench_read: some files could not be read\n", stderr);
            return 1;
        }
    return 0;
}
