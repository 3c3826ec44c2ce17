// SPDX-License-Identifier: GPL-3.0-or-later
// Real files at and above the 1 GiB tier limit, made sparse so that they cost no disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "DigestTestHelpers.h"
#include "TempTree.h"
#include "digest/FileDigest.h"

namespace morvell {
namespace {

// A file of `zeros` zero bytes (a hole) followed by `tail`.
std::string SparseFile(test::TempTree& tree, const std::string& name, std::uint64_t zeros,
                       const std::string& tail) {
    // The hole comes from ftruncate, which extends the file without writing anything, so a file
    // just past the tier limit costs only its tail on disk; the file is `zeros + tail.size()`
    // bytes long.
    const std::string path = tree.Path(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(zeros)), 0);
    // Writing at offset `zeros` puts the tail right after the hole.
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(zeros)),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
    return path;
}

// MD5 of `zeros` zero bytes and then `tail`, fed from memory straight into the library.
std::string Md5OfZerosThen(std::uint64_t zeros, const std::string& tail) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
    // The zeros are fed in 16 MiB pieces with a short last one, so 20 MiB would go in as 16 MiB
    // and then 4 MiB.
    const std::vector<unsigned char> block(1 << 24, 0);
    for (std::uint64_t left = zeros; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        EVP_DigestUpdate(ctx.get(), block.data(), n);
        left -= n;
    }
    // With an empty tail this adds nothing, so the result is the digest of the zeros alone, which
    // the composite check needs.
    EVP_DigestUpdate(ctx.get(), tail.data(), tail.size());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), out, &length);
    return HexDigestText(std::span(out, length));
}

class LargeFile : public ::testing::Test {
  protected:
    void SetUp() override { test::UseBuiltHelpers(); }

    FileDigestSettings Md5Settings() {
        FileDigestSettings settings;
        settings.algorithm = kMd5;
        settings.algorithmName = "MD5";
        // Each call records the size it was told, so a test can check both how many slow-file
        // notices came and what size each gave.
        settings.onSlowFile = [this](std::uint64_t size) { slowSizes.push_back(size); };
        return settings;
    }

    test::TempTree tree;
    std::vector<std::uint64_t> slowSizes;  // told by each slow-file notice
};

TEST_F(LargeFile, OneByteAboveTheLimitGetsTheToolsDigestOrTheComposite) {
    const std::string path = SparseFile(tree, "over", kTierLimit, "x");

    const FileDigestResult real = FileDigest(path, Md5Settings());
    EXPECT_EQ(real.text, Md5OfZerosThen(kTierLimit, "x"));
    EXPECT_EQ(real.stamp.size, static_cast<std::int64_t>(kTierLimit + 1));
    // A file of `kTierLimit + 1` bytes must bring exactly one notice, naming its full size.
    EXPECT_EQ(slowSizes, std::vector<std::uint64_t>{kTierLimit + 1});

    FileDigestSettings noTool = Md5Settings();
    // An empty answer from the external tool makes FileDigest fall back to the composite.
    noTool.externalDigest = [](const std::string&, const std::string&) { return std::string(); };
    const FileDigestResult composite = FileDigest(path, noTool);
    // The composite is the MD5 of two hex digests joined: one for the `kTierLimit` zero bytes and
    // one for the one-byte tail.
    const std::string joined = Md5OfZerosThen(kTierLimit, "") + test::ReferenceDigest("x", kMd5);
    EXPECT_EQ(composite.text, test::ReferenceDigest(joined, kMd5) + "*");
    // 32 hex characters for MD5 plus the trailing `*`.
    EXPECT_EQ(composite.text.size(), 33u);
    EXPECT_NE(composite.text.substr(0, 32), real.text);
}

TEST_F(LargeFile, ExactlyTheLimitIsStreamedInOnePiece) {
    const std::string path = SparseFile(tree, "limit", kTierLimit - 1, "y");
    FileDigestSettings settings = Md5Settings();
    bool asked = false;
    // A file of exactly `kTierLimit` bytes must not reach the external tool at all.
    settings.externalDigest = [&](const std::string&, const std::string&) {
        asked = true;
        return std::string();
    };
    EXPECT_EQ(FileDigest(path, settings).text, Md5OfZerosThen(kTierLimit - 1, "y"));
    EXPECT_TRUE(slowSizes.empty());
    EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace morvell
