// SPDX-License-Identifier: GPL-3.0-or-later
// Digesting with a disk turn (several threads on one spinning disk): the digests are the same, a
// read that has to wait for the disk waits for the turn, and one served from memory does not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DigestTestHelpers.h"
#include "TempTree.h"
#include "digest/FileDigest.h"

namespace morvell {
namespace {

using namespace std::chrono_literals;

FileDigestSettings WithTurn(std::shared_ptr<std::mutex> turn) {
    FileDigestSettings settings;
    settings.algorithm = kSha256;
    settings.algorithmName = "SHA256";
    settings.diskTurn = std::move(turn);
    return settings;
}

// Drops the file's pages from the page cache; false when they stay (a file system that keeps
// files in memory only).
bool Evict(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    void* map = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    bool evicted = false;
    if (map != MAP_FAILED) {
        std::vector<unsigned char> pages((static_cast<std::size_t>(size) + 4095) / 4096 + 1);
        evicted = ::mincore(map, static_cast<std::size_t>(size), pages.data()) == 0 &&
                  (pages[0] & 1) == 0;
        ::munmap(map, static_cast<std::size_t>(size));
    }
    ::close(fd);
    return evicted;
}

TEST(DiskTurn, SameDigestsInMemoryAndFromDisk) {
    test::TempTree tree;
    auto turn = std::make_shared<std::mutex>();
    for (std::size_t size : {std::size_t{1}, kReadBlockSize + 7, 3 * kReadBlockSize + 1}) {
        SCOPED_TRACE(size);
        const std::string bytes = test::PatternBytes(size, static_cast<std::uint32_t>(size));
        const std::string path = tree.File("f" + std::to_string(size), bytes);
        const std::string expected = test::ReferenceDigest(bytes, kSha256);
        EXPECT_EQ(FileDigest(path, WithTurn(turn)).text, expected);
        Evict(path);
        EXPECT_EQ(FileDigest(path, WithTurn(turn)).text, expected);
    }
}

TEST(DiskTurn, OnlyReadsThatWaitForTheDiskTakeTheTurn) {
    test::TempTree tree;
    const std::string bytes = test::PatternBytes(3 * kReadBlockSize + 1);
    const std::string path = tree.File("data", bytes);
    const std::string expected = test::ReferenceDigest(bytes, kSha256);
    auto turn = std::make_shared<std::mutex>();
    std::unique_lock held(*turn);  // another thread is reading from the disk

    // In memory: no turn needed.
    EXPECT_EQ(FileDigest(path, WithTurn(turn)).text, expected);

    if (!Evict(path)) GTEST_SKIP() << "the file system keeps the file in memory";
    auto digest =
        std::async(std::launch::async, [&] { return FileDigest(path, WithTurn(turn)).text; });
    EXPECT_EQ(digest.wait_for(300ms), std::future_status::timeout) << "read the disk out of turn";
    held.unlock();
    EXPECT_EQ(digest.get(), expected);
}

}  // namespace
}  // namespace morvell
