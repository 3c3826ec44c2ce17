// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DigestTestHelpers.h"
#include "OutcomeText.h"
#include "TempTree.h"
#include "digest/ConsoleRunner.h"
#include "digest/FileDigest.h"

namespace morvell {
namespace {

using test::PatternBytes;
using test::ReferenceDigest;

FileDigestSettings Settings(DigestAlgorithm algorithm, std::uint64_t tierLimit = kTierLimit) {
    FileDigestSettings settings;
    settings.algorithm = algorithm;
    settings.algorithmName = std::string(AlgorithmItemText(algorithm));
    settings.tierLimit = tierLimit;
    return settings;
}

// What a test sees of the slow path: the size each slow-file notice told, and each call of the
// external digest.
struct SlowPathLog {
    std::vector<std::uint64_t> slowSizes;
    std::vector<std::pair<std::string, std::string>> externalCalls;
};

FileDigestSettings Observed(FileDigestSettings settings, SlowPathLog& log,
                            std::string externalAnswer = {}) {
    settings.onSlowFile = [&log](std::uint64_t size) { log.slowSizes.push_back(size); };
    settings.externalDigest = [&log, externalAnswer](const std::string& path,
                                                     const std::string& name) {
        log.externalCalls.emplace_back(path, name);
        return externalAnswer;
    };
    return settings;
}

// The composite digest worked out from the content in memory, chunk by chunk.
std::string ExpectedComposite(const std::string& content, std::size_t chunk,
                              DigestAlgorithm algorithm) {
    std::string joined;
    std::size_t offset = 0;
    for (; content.size() - offset >= chunk; offset += chunk)
        joined += ReferenceDigest(std::string_view(content).substr(offset, chunk), algorithm);
    joined += ReferenceDigest(std::string_view(content).substr(offset), algorithm);
    return ReferenceDigest(joined, algorithm) + "*";
}

TEST(FileDigest, StreamedFilesGiveTheDigestOfTheWholeContent) {
    test::TempTree tree;
    // Around one block, and past two blocks, where reading goes ahead on a second thread and its
    // buffers are reused several times over.
    const std::vector<std::size_t> sizes = {1,
                                            1000,
                                            kReadBlockSize - 1,
                                            kReadBlockSize,
                                            kReadBlockSize + 1,
                                            2 * kReadBlockSize,
                                            2 * kReadBlockSize + 1,
                                            5 * kReadBlockSize + 3};
    for (std::size_t size : sizes) {
        const std::string content = PatternBytes(size, static_cast<std::uint32_t>(size));
        const std::string path = tree.File("f" + std::to_string(size), content);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // One algorithm of each library: the reading does not depend on the algorithm.
        for (DigestAlgorithm algorithm : {kMd5, kMd4, kSha512}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " +
                         std::string(AlgorithmItemText(algorithm)));
            SlowPathLog log;
            const FileDigestResult result = FileDigest(path, Observed(Settings(algorithm), log));
            EXPECT_EQ(result.text, ReferenceDigest(content, algorithm));
            EXPECT_FALSE(result.zeroBytes);
            EXPECT_EQ(result.stamp.size, static_cast<std::int64_t>(size));
            EXPECT_EQ(result.stamp.mtimeNs,
                      info.st_mtim.tv_sec * 1'000'000'000 + info.st_mtim.tv_nsec);
            EXPECT_TRUE(log.slowSizes.empty());
            EXPECT_TRUE(log.externalCalls.empty());
        }
    }
}

TEST(FileDigest, ZeroByteFileIsCountedAndGetsNoDigest) {
    test::TempTree tree;
    const FileDigestResult result = FileDigest(tree.File("empty"), Settings(kMd5, 1));
    EXPECT_TRUE(result.zeroBytes);
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.stamp.size, 0);
}

TEST(FileDigest, LinkToAFileIsReadThroughTheLink) {
    test::TempTree tree;
    const std::string target = tree.File("target", "linked content");
    const std::string link = tree.Path("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const FileDigestResult result = FileDigest(link, Settings(kSha1));
    EXPECT_EQ(result.text, ReferenceDigest("linked content", kSha1));
    EXPECT_EQ(result.stamp.size, 14);
}

TEST(FileDigest, WhatIsNotARegularFileGivesNoDigestAndNeverBlocks) {
    test::TempTree tree;
    const std::string fifo = tree.Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string socketPath = tree.Path("socket");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string dangling = tree.Path("dangling");
    ASSERT_EQ(::symlink(tree.Path("nowhere").c_str(), dangling.c_str()), 0);

    for (const std::string& path : {tree.Path("missing"), tree.Dir("folder"), fifo, socketPath,
                                    dangling, std::string("/dev/null"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        SlowPathLog log;
        const FileDigestResult result = FileDigest(path, Observed(Settings(kMd5, 1), log));
        EXPECT_EQ(result.text, "");
        EXPECT_FALSE(result.zeroBytes);
        EXPECT_EQ(result.stamp.size, -1);
        EXPECT_TRUE(log.slowSizes.empty());
    }
    ::close(listener);
}

TEST(FileDigest, UnreadableFileGivesNoDigest) {
    test::TempTree tree;
    ::chmod(tree.Root().c_str(), 0755);
    const std::string readable = tree.File("readable", "abc");
    const std::string locked = tree.File("locked", "abc");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // Checked in a process without the power to bypass permissions, the readable twin showing
    // that only the file's own mode stands in the way.
    EXPECT_TRUE(test::HoldsWithoutPrivilege([&] {
        const FileDigestResult denied = FileDigest(locked, Settings(kMd5));
        return denied.text.empty() && denied.stamp.size == -1 && !denied.zeroBytes &&
               FileDigest(readable, Settings(kMd5)).text == ReferenceDigest("abc", kMd5);
    }));
}

TEST(FileDigest, FileDeliveringLessThanItsSizeGivesNoDigest) {
    // Kernel attribute files state a size of a page and deliver a few bytes: a read falls short
    // of the size taken at open, as when a file shrinks while read.
    const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_size != 4096 || ::access(path.c_str(), R_OK))
        GTEST_SKIP() << "no short-reading attribute file here";
    const FileDigestResult result = FileDigest(path, Settings(kMd5));
    EXPECT_EQ(result.stamp.size, 4096);
    EXPECT_EQ(result.text, "");
}

TEST(FileDigest, FileShrinkingBeforeTheCompositeGivesNoDigest) {
    // The external tool runs between the open and the chunk reads: the file is cut there, in the
    // first chunk, or in the second, with chunks read in line or ahead on a second thread.
    struct Case {
        std::uint64_t limit;
        std::size_t size;
        off_t cutTo;
    };
    const std::uint64_t big = 3 * kReadBlockSize + 5;
    const std::vector<Case> cases = {{1000, 2500, 500},
                                     {1000, 2500, 1500},
                                     {big, 2 * big + 1, static_cast<off_t>(big / 2)},
                                     {big, 2 * big + 1, static_cast<off_t>(big + big / 2)}};
    test::TempTree tree;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " cut to " + std::to_string(c.cutTo));
        const std::string path = tree.File("shrinks", PatternBytes(c.size));
        FileDigestSettings settings = Settings(kMd5, c.limit);
        settings.externalDigest = [&c](const std::string& file, const std::string&) {
            EXPECT_EQ(::truncate(file.c_str(), c.cutTo), 0);
            return std::string();
        };
        const FileDigestResult result = FileDigest(path, settings);
        EXPECT_EQ(result.text, "");
        EXPECT_EQ(result.problem, kFellShort);
        EXPECT_EQ(result.stamp.size, static_cast<std::int64_t>(c.size));
    }
}

// A read that fails is not a file that ended early: the reason says which, whether the blocks are
// read in line or ahead on a second thread (a folder's descriptor fails every read, EISDIR).
TEST(FileDigest, AReadErrorIsToldApartFromAFileThatShrank) {
    test::TempTree tree;
    const std::string path = tree.File("short", PatternBytes(100));
    for (const std::uint64_t count : {std::uint64_t{1000}, 3 * std::uint64_t{kReadBlockSize}}) {
        SCOPED_TRACE(count);
        const UniqueFd folder(::open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(folder.Valid() && file.Valid());
        Digester digester(kMd5);
        const Done failed = DigestFromDescriptor(folder.Get(), count, digester);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.Why().Error(), EISDIR);
        const Done shrank = DigestFromDescriptor(file.Get(), count, digester);
        ASSERT_FALSE(shrank);
        EXPECT_EQ(shrank.Why().Error(), 0);
        EXPECT_EQ(shrank.Why().Text(), kFellShort);
    }
    std::vector<unsigned char> room(1000);
    const UniqueFd folder(::open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Outcome<std::size_t> read = ReadFully(folder.Get(), room.data(), room.size(), nullptr);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.Why().Error(), EISDIR);
}

TEST(FileDigest, AboveTheLimitShowsTheSizeThenTakesTheCompositeWhenNoExternalAnswer) {
    constexpr std::size_t kLimit = 1000;
    struct Case {
        std::size_t size;
        bool slow;  // false: streamed, no slow path at all
    };
    const std::vector<Case> cases = {
        {kLimit, false}, {kLimit + 1, true}, {kLimit * 3 / 2, true}, {2 * kLimit + 999, true}};
    test::TempTree tree;
    for (const Case& c : cases) {
        const std::string content = PatternBytes(c.size, static_cast<std::uint32_t>(c.size));
        const std::string path = tree.File("c" + std::to_string(c.size), content);
        for (DigestAlgorithm algorithm : {kMd5, kMd2, kSha512}) {
            SCOPED_TRACE(std::to_string(c.size) + " bytes, " +
                         std::string(AlgorithmItemText(algorithm)));
            SlowPathLog log;
            const FileDigestResult result =
                FileDigest(path, Observed(Settings(algorithm, kLimit), log));
            if (!c.slow) {
                EXPECT_EQ(result.text, ReferenceDigest(content, algorithm));
                EXPECT_TRUE(log.slowSizes.empty());
                EXPECT_TRUE(log.externalCalls.empty());
                continue;
            }
            EXPECT_EQ(result.text, ExpectedComposite(content, kLimit, algorithm));
            EXPECT_EQ(result.text.size(), DigestTextLength(algorithm) + 1);
            EXPECT_EQ(log.slowSizes, std::vector<std::uint64_t>{c.size});
            ASSERT_EQ(log.externalCalls.size(), 1u);
            EXPECT_EQ(log.externalCalls[0].first, path);
            EXPECT_EQ(log.externalCalls[0].second, AlgorithmItemText(algorithm));
        }
    }
}

TEST(FileDigest, ChunksLargerThanAReadBlockAreDigestedWhole) {
    const std::size_t limit = kReadBlockSize + 3;
    const std::string content = PatternBytes(2 * limit + 5);
    test::TempTree tree;
    const std::string path = tree.File("big", content);
    SlowPathLog log;
    EXPECT_EQ(FileDigest(path, Observed(Settings(kSha256, limit), log)).text,
              ExpectedComposite(content, limit, kSha256));
}

TEST(FileDigest, ExternalAnswerIsTakenAsItIs) {
    test::TempTree tree;
    const std::string path = tree.File("f", PatternBytes(1500));
    SlowPathLog log;
    const std::string answer = "0123456789ABCDEF0123456789ABCDEF";
    const FileDigestResult result = FileDigest(path, Observed(Settings(kMd5, 1000), log, answer));
    EXPECT_EQ(result.text, answer);
    EXPECT_EQ(log.slowSizes.size(), 1u);
    EXPECT_EQ(result.stamp.size, 1500);
}

TEST(FileDigest, UnknownAlgorithmGivesNoDigestInEitherTier) {
    // A composite of failed chunk digests would be a bare "*", the same for every such file.
    test::TempTree tree;
    const std::string path = tree.File("f", PatternBytes(1500));
    SlowPathLog log;
    const auto unknown = static_cast<DigestAlgorithm>(9);
    EXPECT_EQ(FileDigest(path, Observed(Settings(unknown, 2000), log)).text, "");
    EXPECT_EQ(FileDigest(path, Observed(Settings(unknown, 1000), log)).text, "");
}

TEST(FileDigest, ExternalToolGivesTheRealDigestAboveTheLimit) {
    test::UseBuiltHelpers();
    test::TempTree tree;
    const std::string content = PatternBytes(3000);
    const std::string path = tree.File("f", content);
    for (DigestAlgorithm algorithm : kAllAlgorithms) {
        SCOPED_TRACE(AlgorithmItemText(algorithm));
        std::vector<std::uint64_t> slowSizes;
        FileDigestSettings settings = Settings(algorithm, 1000);
        settings.onSlowFile = [&](std::uint64_t size) { slowSizes.push_back(size); };
        EXPECT_EQ(FileDigest(path, settings).text, ReferenceDigest(content, algorithm));
        EXPECT_EQ(slowSizes, std::vector<std::uint64_t>{3000});
    }
}

// The tool reads the file opened and sized here, though the path names another file by the time it
// runs. A process whose descriptors its children may not open (one that changed its user and
// started no program since) gives the tool the path instead, and still gets the tool's digest.
TEST(FileDigest, ExternalToolReadsTheFileThatWasOpened) {
    test::UseBuiltHelpers();
    test::TempTree tree;
    ASSERT_EQ(::chmod(tree.Root().c_str(), 0755), 0);
    const std::string opened = PatternBytes(3000, 1);
    const std::string replacement = PatternBytes(3000, 2);
    const std::string path = tree.File("f", opened);
    const std::string other = tree.File("other", replacement);
    FileDigestSettings settings = Settings(kMd5, 1000);
    // The slow-file note comes after the open and before the tool starts.
    settings.onSlowFile = [&](std::uint64_t) { ::rename(other.c_str(), path.c_str()); };
    EXPECT_EQ(FileDigest(path, settings).text, ReferenceDigest(opened, kMd5));
    ASSERT_EQ(test::ReadFileBytes(path), replacement);

    if (const std::string why = test::WhyToolCannotRunWithoutPrivilege(); !why.empty())
        GTEST_SKIP() << why;
    EXPECT_TRUE(test::HoldsWithoutPrivilege([&] {
        return FileDigest(path, Settings(kMd5, 1000)).text == ReferenceDigest(replacement, kMd5);
    }));
}

TEST(FileDigest, MissingExternalToolLeadsToTheComposite) {
    test::TempTree tree;
    const std::string empty = tree.Dir("no-tools");
    SetHelperDirectory(empty);
    test::ScopedEnv path("PATH", empty);
    const std::string content = PatternBytes(2100);
    const std::string file = tree.File("f", content);
    EXPECT_EQ(test::TextOr(ExternalFileDigest(file, "MD5")), "");
    EXPECT_EQ(FileDigest(file, Settings(kMd5, 1000)).text, ExpectedComposite(content, 1000, kMd5));
}

}  // namespace
}  // namespace morvell
