// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DigestTestHelpers.h"
#include "TempTree.h"
#include "digest/Digest.h"
#include "digest/DirectReader.h"
#include "digest/FileDigest.h"
#include "digest/UniqueFd.h"

namespace morvell {
namespace {

using test::PatternBytes;
using test::ReferenceDigest;

// Whether the temporary folder's file system takes reads past the page cache at all.
bool TakesDirectReads(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC)).Valid();
}

// The reader's pieces, joined, up to the first failure (whose text goes to `failure`).
std::string ReadAll(DirectReader& reader, std::uint64_t count, std::string& failure) {
    std::string joined;
    while (joined.size() < count) {
        const Outcome<DirectReader::Piece> piece = reader.Next();
        if (!piece) {
            failure = piece.Why().Text();
            break;
        }
        joined.append(reinterpret_cast<const char*>(piece->data), piece->size);
    }
    return joined;
}

// Every stretch of files ending within, on and past the alignment, read from the start and from a
// block on, in pieces of one block and two: the pieces join to the file's bytes, read past the
// page cache where the file system takes that; a stretch longer than the file falls short after
// the whole pieces there are.
TEST(DirectReader, PiecesJoinToTheStretchOrFallShort) {
    test::TempTree tree;
    struct Case {
        std::size_t size;
        std::uint64_t from;
        std::size_t piece;
        std::size_t askedBeyond = 0;  // bytes asked past the file's end
    };
    std::vector<Case> cases;
    for (const std::size_t size : {1, 4095, 4096, 4097, 3 * 4096 + 1, 5 * 4096})
        for (const std::uint64_t from : {0, 4096})
            for (const std::size_t piece : {4096, 8192})
                if (from < size) cases.push_back({size, from, piece});
    cases.push_back({4097, 0, 4096, 1});
    cases.push_back({3 * 4096, 4096, 8192, 4096});
    const std::string probe = tree.File("probe", "x");
    if (!TakesDirectReads(probe))
        GTEST_SKIP() << "the temporary folder's file system takes no reads past the page cache";
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", from " + std::to_string(c.from) +
                     ", piece " + std::to_string(c.piece) + ", beyond " +
                     std::to_string(c.askedBeyond));
        const std::string bytes = PatternBytes(c.size, static_cast<std::uint32_t>(c.size));
        const std::string path = tree.File("f" + std::to_string(c.size), bytes);
        const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file.Valid());
        const std::uint64_t to = c.size + c.askedBeyond;
        std::unique_ptr<DirectReader> reader = DirectReader::Start(file.Get(), c.from, to, c.piece);
        ASSERT_TRUE(reader);
        std::string failure;
        const std::string joined = ReadAll(*reader, to - c.from, failure);
        // Compared whole, not printed: the bytes are many.
        const std::string stretch = bytes.substr(c.from);
        if (c.askedBeyond == 0) {
            EXPECT_TRUE(joined == stretch) << joined.size() << " bytes of " << stretch.size();
            EXPECT_EQ(failure, "");
        } else {
            // The pieces before the one that fell short.
            EXPECT_TRUE(stretch.starts_with(joined) && joined.size() % c.piece == 0);
            EXPECT_EQ(failure, kFellShort);
        }
        // A last block only partly the file's is read past the cache too.
        EXPECT_FALSE(reader->ThroughCache());
    }
}

// A large file the page cache does not hold is digested past it, as a whole and as the next bytes
// from a position: the digest is the library's over the same bytes, and the file's position ends
// after them. Where the cache cannot be emptied of the file, it is digested through the cache.
TEST(DirectReader, ColdLargeFileDigestIsTheLibrarys) {
    test::TempTree tree;
    const std::string bytes = PatternBytes((std::size_t{40} << 20) + 12345, 7);
    const std::string path = tree.File("large", bytes);
    {
        const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file.Valid());
        ASSERT_EQ(::fdatasync(file.Get()), 0);
        ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_DONTNEED);
    }
    FileDigestSettings settings;
    settings.algorithm = kSha256;
    EXPECT_EQ(FileDigest(path, settings).text, ReferenceDigest(bytes, kSha256));

    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.Valid());
    ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_DONTNEED);
    constexpr std::uint64_t kSkip = 4096;
    ASSERT_EQ(::lseek(file.Get(), kSkip, SEEK_SET), static_cast<off_t>(kSkip));
    Digester digester(kMd5);
    const std::uint64_t count = bytes.size() - kSkip - 100;
    ASSERT_TRUE(DigestFromDescriptor(file.Get(), count, digester));
    EXPECT_EQ(digester.FinalText(), ReferenceDigest(bytes.substr(kSkip, count), kMd5));
    EXPECT_EQ(::lseek(file.Get(), 0, SEEK_CUR), static_cast<off_t>(kSkip + count));
}

// Opened again past the cache: the same regular file, never anything else, and never a wait on a
// FIFO's open.
TEST(DirectReader, ReopensOnlyTheSameRegularFile) {
    test::TempTree tree;
    const std::string path = tree.File("plain", "bytes");
    if (!TakesDirectReads(path))
        GTEST_SKIP() << "the temporary folder's file system takes no reads past the page cache";
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd again = ReopenPastCache(file.Get());
    ASSERT_TRUE(again.Valid());
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(::fstat(file.Get(), &a), 0);
    ASSERT_EQ(::fstat(again.Get(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_dev, b.st_dev);

    const std::string fifo = tree.Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const UniqueFd pipe(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(pipe.Valid());
    EXPECT_FALSE(ReopenPastCache(pipe.Get()).Valid());
}

}  // namespace
}  // namespace morvell
