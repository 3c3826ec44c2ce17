// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "DigestTestHelpers.h"
#include "digest/LaneDigester.h"
#include "digest/LaneKernels.h"

namespace morvell {
namespace {

struct Kernel {
    const char* name;
    lanes::LaneKernel run;
    int lanes;
    bool sha256;  // else SHA1
    LaneInstructions set;
};

std::string PrintKernel(const testing::TestParamInfo<Kernel>& info) {
    return info.param.name;
}
void PrintTo(const Kernel& kernel, std::ostream* out) {
    *out << kernel.name;
}

const std::uint32_t kSha1Start[] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
const std::uint32_t kSha256Start[] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The message with its padding: 0x80, zeros up to 8 bytes short of a block, the bit length as a
// 64-bit big-endian number.
std::string Padded(const std::string& message) {
    std::string padded = message + '\x80';
    while (padded.size() % 64 != 56) padded += '\0';
    const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
    for (int shift = 56; shift >= 0; shift -= 8) padded += static_cast<char>(bits >> shift & 0xFF);
    return padded;
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string LibraryDigest(const std::string& message, bool sha256) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), out, &size,
                         sha256 ? EVP_sha256() : EVP_sha1(), nullptr),
              1);
    return Hex(out, size);
}

// Hashes one message per lane (at most `kernel.lanes`) the way a driver would: each call covers as
// many blocks as the shortest unfinished message still has (split in two when it is more than one,
// so that calls of one block and of several alternate), lanes leave `active` as their message ends
// and their data pointer becomes null, so a kernel that reads or writes a lane it was told to skip
// crashes or spoils that lane's digest.
std::vector<std::string> LaneDigests(const Kernel& kernel,
                                     const std::vector<std::string>& messages) {
    const int words = kernel.sha256 ? 8 : 5;
    const std::uint32_t* start = kernel.sha256 ? kSha256Start : kSha1Start;
    const int width = kernel.lanes;
    alignas(64) std::uint32_t state[8 * lanes::kAvx512Lanes];
    std::vector<std::string> padded(static_cast<std::size_t>(width));
    std::vector<std::size_t> done(static_cast<std::size_t>(width), 0);
    for (int l = 0; l < width; ++l) {
        // Lanes without a message keep a marker that no call may change.
        for (int w = 0; w < words; ++w)
            state[w * width + l] =
                static_cast<std::uint32_t>(0xA5A50000u + static_cast<unsigned>(l));
        if (static_cast<std::size_t>(l) >= messages.size()) continue;
        padded[l] = Padded(messages[l]);
        for (int w = 0; w < words; ++w) state[w * width + l] = start[w];
    }
    for (bool split = false;; split = !split) {
        std::uint32_t active = 0;
        std::size_t blocks = SIZE_MAX;
        const unsigned char* data[lanes::kAvx512Lanes] = {};
        for (int l = 0; l < width; ++l) {
            const std::size_t left = (padded[l].size() - done[l]) / 64;
            if (left == 0) continue;
            active |= 1u << l;
            blocks = std::min(blocks, left);
            data[l] = reinterpret_cast<const unsigned char*>(padded[l].data()) + done[l];
        }
        if (active == 0) break;
        if (split && blocks > 1) blocks /= 2;
        kernel.run(state, data, blocks, active);
        for (int l = 0; l < width; ++l)
            if (active >> l & 1u) done[l] += blocks * 64;
    }
    std::vector<std::string> digests;
    for (int l = 0; l < width; ++l) {
        if (static_cast<std::size_t>(l) >= messages.size()) {
            for (int w = 0; w < words; ++w)
                EXPECT_EQ(state[w * width + l], 0xA5A50000u + static_cast<unsigned>(l))
                    << "unused lane " << l << " changed";
            continue;
        }
        unsigned char bytes[32];
        for (int w = 0; w < words; ++w)
            for (int i = 0; i < 4; ++i)
                bytes[4 * w + i] = static_cast<unsigned char>(state[w * width + l] >> (24 - 8 * i));
        digests.push_back(Hex(bytes, static_cast<std::size_t>(4 * words)));
    }
    return digests;
}

class ShaLanes : public testing::TestWithParam<Kernel> {
  protected:
    void SetUp() override {
        const LaneInstructions set = GetParam().set;
        const bool supported = set == LaneInstructions::kAvx512
                                   ? __builtin_cpu_supports("avx512f") &&
                                         __builtin_cpu_supports("avx512vl") &&
                                         __builtin_cpu_supports("avx512bw")
                               : set == LaneInstructions::kAvx2 ? __builtin_cpu_supports("avx2")
                                                                : HasLanes(kSha256, set);
        if (!supported) GTEST_SKIP() << "this CPU lacks the instructions of " << GetParam().name;
    }
};

// Every length from 0 to 300 bytes (all the padding cases: 55 and 56, 63 and 64, 119 and 120 among
// them), batched so that lanes finish in rising, falling and mixed order, some batches leaving
// lanes unused.
TEST_P(ShaLanes, MatchesTheLibraryForEveryLengthUpTo300) {
    const Kernel& kernel = GetParam();
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    std::vector<std::size_t> falling(lengths.rbegin(), lengths.rend());
    std::vector<std::size_t> mixed;
    for (std::size_t i = 0; i < lengths.size(); ++i) mixed.push_back(lengths[i * 97 % 301]);
    std::uint32_t seed = 1;
    for (const auto& order : {lengths, falling, mixed}) {
        for (std::size_t first = 0; first < order.size(); first += kernel.lanes) {
            std::vector<std::string> messages;
            for (std::size_t i = first; i < std::min(order.size(), first + kernel.lanes); ++i)
                messages.push_back(test::PatternBytes(order[i], seed++));
            const std::vector<std::string> digests = LaneDigests(kernel, messages);
            ASSERT_EQ(digests.size(), messages.size());
            for (std::size_t i = 0; i < messages.size(); ++i)
                ASSERT_EQ(digests[i], LibraryDigest(messages[i], kernel.sha256))
                    << messages[i].size() << " bytes in lane " << i;
        }
    }
}

// The published vectors side by side, the million 'a' outlasting the others by far.
TEST_P(ShaLanes, PublishedVectors) {
    const Kernel& kernel = GetParam();
    const std::vector<std::string> messages = {
        "abc", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
        "nopqrsmnopqrstnopqrstu",
        std::string(1000000, 'a'), ""};
    const std::vector<std::string> sha1 = {
        "a9993e364706816aba3e25717850c26c9cd0d89d", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
        "a49b2446a02c645bf419f995b67091253a04a259", "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
        "da39a3ee5e6b4b0d3255bfef95601890afd80709"};
    const std::vector<std::string> sha256 = {
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
        "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
        "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"};
    // In batches of the kernel's lanes, the million 'a' among the first.
    std::vector<std::string> digests;
    for (std::size_t first = 0; first < messages.size(); first += kernel.lanes) {
        const auto end = messages.begin() + static_cast<std::ptrdiff_t>(
                                                std::min(messages.size(), first + kernel.lanes));
        for (const std::string& digest :
             LaneDigests(kernel, std::vector<std::string>(
                                     messages.begin() + static_cast<std::ptrdiff_t>(first), end)))
            digests.push_back(digest);
    }
    EXPECT_EQ(digests, kernel.sha256 ? sha256 : sha1);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, ShaLanes,
    testing::Values(
        Kernel{"Sha1Avx512", lanes::Sha1Avx512, lanes::kAvx512Lanes, false,
               LaneInstructions::kAvx512},
        Kernel{"Sha1Avx2", lanes::Sha1Avx2, lanes::kAvx2Lanes, false, LaneInstructions::kAvx2},
        Kernel{"Sha256Avx512", lanes::Sha256Avx512, lanes::kAvx512Lanes, true,
               LaneInstructions::kAvx512},
        Kernel{"Sha256Avx2", lanes::Sha256Avx2, lanes::kAvx2Lanes, true, LaneInstructions::kAvx2},
        Kernel{"Sha256ShaNi", lanes::Sha256ShaNi, lanes::kShaNiLanes, true,
               LaneInstructions::kShaNi}),
    PrintKernel);

}  // namespace
}  // namespace morvell
