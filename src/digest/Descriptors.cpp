// SPDX-License-Identifier: GPL-3.0-or-later
#include "digest/Descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>

namespace morvell {

namespace {

// Beyond this many, free descriptors are no reason to hold back.
constexpr int kPlenty = 1 << 20;
// The longest single back-off: a release nobody announced is noticed within it.
constexpr std::chrono::milliseconds kLongestBackOff{64};
constexpr std::uint64_t kNotStarved = std::numeric_limits<std::uint64_t>::max();

struct Releases {
    std::mutex mutex;
    std::condition_variable released;
    std::atomic<std::uint64_t> count{0};              // releases announced so far
    std::atomic<int> waiting{0};                      // opens waiting for one
    std::atomic<std::uint64_t> starved{kNotStarved};  // `count` when an open last gave up
};

Releases& Shared() {
    // Never destroyed: a thread may still wait on it while the process ends.
    static Releases& releases = *new Releases;
    return releases;
}

// Descriptors the process holds now (the one that reads the list of them not counted).
int OpenDescriptors(int limit) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir) {
        int count = 0;
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
        return std::max(count - 1, 0);
    }
    // No /proc: each possible number asked in turn, up to where that stays cheap.
    int count = 0;
    for (int fd = 0; fd < std::min(limit, 1 << 16); ++fd)
        if (::fcntl(fd, F_GETFD) != -1) ++count;
    return count;
}

}  // namespace

bool OutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

int FreeDescriptors() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY ||
        files.rlim_cur >= static_cast<rlim_t>(kPlenty))
        return kPlenty;
    const int limit = static_cast<int>(files.rlim_cur);
    return std::max(limit - OpenDescriptors(limit), 0);
}

void DescriptorsReleased() {
    Releases& shared = Shared();
    shared.count.fetch_add(1);
    if (shared.waiting.load() == 0) return;
    // Taken and let go so that a waiter between its look at `count` and its sleep is not missed.
    { std::lock_guard lock(shared.mutex); }
    shared.released.notify_all();
}

DescriptorWait::DescriptorWait()
    : seen_(Shared().count.load()), started_(Clock::now()), lastRelease_(started_) {}

bool DescriptorWait::Again() {
    Releases& shared = Shared();
    if (shared.starved.load() == shared.count.load()) return false;
    const Clock::time_point now = Clock::now();
    if (now - lastRelease_ >= kDescriptorQuietWait || now - started_ >= kDescriptorMostWait) {
        shared.starved.store(shared.count.load());
        return false;
    }
    {
        std::unique_lock lock(shared.mutex);
        shared.waiting.fetch_add(1);
        shared.released.wait_for(lock, backOff_, [&] { return shared.count.load() != seen_; });
        shared.waiting.fetch_sub(1);
    }
    const std::uint64_t count = shared.count.load();
    if (count != seen_) {
        seen_ = count;
        lastRelease_ = Clock::now();
        backOff_ = std::chrono::milliseconds{1};
    } else {
        backOff_ = std::min(backOff_ * 2, kLongestBackOff);
    }
    return true;
}

}  // namespace morvell
