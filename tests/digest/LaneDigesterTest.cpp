// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DigestTestHelpers.h"
#include "TempTree.h"
#include "digest/Digest.h"
#include "digest/DirectReader.h"
#include "digest/FileDigest.h"
#include "digest/FileLanes.h"
#include "digest/LaneDigester.h"
#include "digest/LaneKernels.h"

namespace morvell {
namespace {

using test::PatternBytes;
using test::ReferenceDigest;
using State = LaneDigester::LaneState;

// The instruction sets this CPU has, best first.
std::vector<LaneInstructions> CpuSets() {
    std::vector<LaneInstructions> sets;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw"))
        sets.push_back(LaneInstructions::kAvx512);
    if (__builtin_cpu_supports("avx2")) sets.push_back(LaneInstructions::kAvx2);
    // Not a vector's lanes, and never what the detection gives: last.
    if (HasLanes(kSha256, LaneInstructions::kShaNi)) sets.push_back(LaneInstructions::kShaNi);
    return sets;
}

std::string SetName(LaneInstructions set) {
    return set == LaneInstructions::kAvx512  ? "AVX-512"
           : set == LaneInstructions::kAvx2  ? "AVX2"
           : set == LaneInstructions::kShaNi ? "SHA extensions"
                                             : "none";
}

// Every algorithm with lanes on every set this CPU has.
struct Setup {
    DigestAlgorithm algorithm;
    LaneInstructions set;
};

void PrintTo(const Setup& setup, std::ostream* out) {
    *out << AlgorithmItemText(setup.algorithm) << " on " << SetName(setup.set);
}

std::vector<Setup> LaneSetups() {
    std::vector<Setup> setups;
    for (LaneInstructions set : CpuSets())
        for (DigestAlgorithm algorithm : kAllAlgorithms)
            if (HasLanes(algorithm, set)) setups.push_back({algorithm, set});
    return setups;
}

// Hashes `messages` through the lanes, each fed in pieces of `piece` bytes (0: whole), taking the
// next message into whichever lane is free, as a caller with more files than lanes does; the
// digests in the messages' order.
std::vector<std::string> HashThroughLanes(LaneDigester& digester,
                                          const std::vector<std::string>& messages,
                                          std::size_t piece) {
    std::vector<std::string> texts(messages.size());
    struct Busy {
        std::size_t message;
        std::size_t fed = 0;
    };
    std::vector<std::optional<Busy>> lanes(static_cast<std::size_t>(digester.Lanes()));
    std::size_t next = 0, done = 0;
    while (done < messages.size()) {
        for (int l = 0; l < digester.Lanes(); ++l) {
            std::optional<Busy>& busy = lanes[static_cast<std::size_t>(l)];
            if (digester.State(l) == State::kFinished) {
                texts[busy->message] = digester.TakeText(l);
                busy.reset();
                ++done;
            }
            if (!busy && next < messages.size()) {
                busy = Busy{next++};
                digester.Start(l);
            }
            if (busy && digester.State(l) == State::kWantsInput) {
                const std::string& message = messages[busy->message];
                const std::size_t left = message.size() - busy->fed;
                const std::size_t size = piece == 0 ? left : std::min(piece, left);
                digester.Feed(l, reinterpret_cast<const unsigned char*>(message.data()) + busy->fed,
                              size, busy->fed + size == message.size());
                busy->fed += size;
            }
        }
        digester.Run();
    }
    return texts;
}

class LaneDigesterTest : public testing::TestWithParam<Setup> {};

TEST_P(LaneDigesterTest, PublishedVectors) {
    const auto [algorithm, set] = GetParam();
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    const std::string alphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZ" + letters + "0123456789";
    const std::string digits =
        "1234567890123456789012345678901234567890"
        "1234567890123456789012345678901234567890";
    const std::vector<std::string> rfcInputs = {"",      "a",          "abc", "message digest",
                                                letters, alphanumeric, digits};
    const std::vector<std::string> fipsInputs = {
        "abc", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
        "lmnopqrsmnopqrstnopqrstu",
        std::string(1000000, 'a')};
    // RFC 1321, RFC 1320 and FIPS 180, in the inputs' order.
    const std::map<DigestAlgorithm, std::vector<std::string>> expected = {
        {kMd5,
         {"D41D8CD98F00B204E9800998ECF8427E", "0CC175B9C0F1B6A831C399E269772661",
          "900150983CD24FB0D6963F7D28E17F72", "F96B697D7CB7938D525A2F31AAF161D0",
          "C3FCD3D76192E4007DFB496CCA67E13B", "D174AB98D277D9F5A5611C2C9F419D9F",
          "57EDF4A22BE3C955AC49DA2E2107B67A"}},
        {kMd4,
         {"31D6CFE0D16AE931B73C59D7E0C089C0", "BDE52CB31DE33E46245E05FBDBD6FB24",
          "A448017AAF21D8525FC10AE87AA6729D", "D9130A8164549FE818874806E1C7014B",
          "D79E1C308AA5BBCDEEA8ED63DF412DA9", "043F8582F241DB351CE627E153E7F0E4",
          "E33B4DDC9C38F2199C3E7B164FCC0536"}},
        {kSha1,
         {"A9993E364706816ABA3E25717850C26C9CD0D89D", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1",
          "A49B2446A02C645BF419F995B67091253A04A259", "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"}},
        {kSha256,
         {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
          "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1",
          "CF5B16A778AF8380036CE59E7B0492370B249B11E8F07A51AFAC45037AFEE9D1",
          "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"}},
    };
    const auto vectors = expected.find(algorithm);
    ASSERT_NE(vectors, expected.end()) << "no published vectors for an algorithm with lanes";
    const bool md = algorithm == kMd5 || algorithm == kMd4;
    LaneDigester digester(algorithm, set);
    EXPECT_EQ(HashThroughLanes(digester, md ? rfcInputs : fipsInputs, 0), vectors->second);
}

// Lengths around every padding edge, more messages than lanes, fed whole and in odd pieces; each
// against the library's digester and, as a second opinion, its one-shot call.
TEST_P(LaneDigesterTest, EveryLengthUpToFourBlocksAgreesWithTheLibrary) {
    const auto [algorithm, set] = GetParam();
    std::vector<std::string> messages;
    for (std::size_t size = 0; size <= 260; ++size)
        messages.push_back(PatternBytes(size, static_cast<std::uint32_t>(size + 1)));
    for (std::size_t piece : {0, 1, 7, 63, 64, 65, 100}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        LaneDigester digester(algorithm, set);
        const std::vector<std::string> texts = HashThroughLanes(digester, messages, piece);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            SCOPED_TRACE("length " + std::to_string(messages[i].size()));
            EXPECT_EQ(texts[i], DigestBytes(messages[i], algorithm));
            EXPECT_EQ(texts[i], ReferenceDigest(messages[i], algorithm));
        }
    }
}

// Lanes of unequal length, the lengths turned by one lane per round so that every lane ends
// first, last and at every place between, with the others still running around it.
TEST_P(LaneDigesterTest, LanesEndInEveryOrder) {
    const auto [algorithm, set] = GetParam();
    LaneDigester digester(algorithm, set);
    const int lanes = digester.Lanes();
    for (int turn = 0; turn < lanes; ++turn) {
        SCOPED_TRACE("turn " + std::to_string(turn));
        std::vector<std::string> messages;
        for (int l = 0; l < lanes; ++l)
            messages.push_back(PatternBytes(static_cast<std::size_t>((l + turn) % lanes) * 150 + 3,
                                            static_cast<std::uint32_t>(l * 31 + turn)));
        const std::vector<std::string> texts = HashThroughLanes(digester, messages, 41);
        for (int l = 0; l < lanes; ++l)
            EXPECT_EQ(texts[static_cast<std::size_t>(l)],
                      ReferenceDigest(messages[static_cast<std::size_t>(l)], algorithm))
                << "lane " << l;
    }
}

// One long message runs through while the other lanes finish and take new ones many times over,
// and one lane drops its message half way for another.
TEST_P(LaneDigesterTest, LanesRefilledWhileOthersGoOn) {
    const auto [algorithm, set] = GetParam();
    LaneDigester digester(algorithm, set);
    const std::string longOne = PatternBytes(64 * 300 + 17, 99);
    const std::string dropped = PatternBytes(5000, 7);
    const std::string instead = PatternBytes(333, 8);
    std::size_t fed = 0;
    digester.Start(0);
    digester.Start(1);
    digester.Feed(1, reinterpret_cast<const unsigned char*>(dropped.data()), 2000, false);
    std::vector<std::string> shortOnes;
    for (int l = 0; l < digester.Lanes(); ++l)
        shortOnes.push_back(PatternBytes(static_cast<std::size_t>(l * 20), l));
    int finished = 0;
    bool replaced = false;
    while (digester.State(0) != State::kFinished) {
        if (digester.State(0) == State::kWantsInput) {
            const std::size_t size = std::min<std::size_t>(1000, longOne.size() - fed);
            digester.Feed(0, reinterpret_cast<const unsigned char*>(longOne.data()) + fed, size,
                          fed + size == longOne.size());
            fed += size;
        }
        if (!replaced && fed > longOne.size() / 2) {
            digester.Start(1);
            digester.Feed(1, reinterpret_cast<const unsigned char*>(instead.data()), instead.size(),
                          true);
            replaced = true;
        }
        for (int l = 2; l < digester.Lanes(); ++l) {
            const std::string& message = shortOnes[static_cast<std::size_t>(l)];
            if (digester.State(l) == State::kFinished) {
                ASSERT_EQ(digester.TakeText(l), ReferenceDigest(message, algorithm))
                    << "lane " << l;
                ++finished;
            }
            if (digester.State(l) == State::kIdle) {
                digester.Start(l);
                // A piece shorter than a block is copied: this one is gone after the call.
                const std::string head = message.substr(0, 63);
                digester.Feed(l, reinterpret_cast<const unsigned char*>(head.data()), head.size(),
                              message.size() <= 63);
            } else if (digester.State(l) == State::kWantsInput) {
                digester.Feed(l, reinterpret_cast<const unsigned char*>(message.data()) + 63,
                              message.size() - 63, true);
            }
        }
        digester.Run();
    }
    EXPECT_EQ(digester.TakeText(0), ReferenceDigest(longOne, algorithm));
    ASSERT_TRUE(replaced);
    while (digester.State(1) == State::kHasInput) digester.Run();
    EXPECT_EQ(digester.TakeText(1), ReferenceDigest(instead, algorithm));
    EXPECT_GT(finished, 3 * (digester.Lanes() - 2));
}

std::string ParamName(const testing::TestParamInfo<Setup>& info) {
    std::string name =
        std::string(AlgorithmItemText(info.param.algorithm)) + "_" + SetName(info.param.set);
    std::erase(name, '-');
    std::erase(name, ' ');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Lanes, LaneDigesterTest, testing::ValuesIn(LaneSetups()), ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LaneDigesterTest);

// FileLanes over real files against the library's one stream over the same bytes: files of every
// length around the blocks and the lanes' pieces, large files among small ones, files that change
// while their lanes read them.
class FileLanesTest : public testing::TestWithParam<Setup> {};

// The ways a lane reads: through the page cache only (files this small never go past it by
// default), past it from the first byte, and past it after pieces read through it, in pieces of
// the smallest alignment or two of them; files in memory go past it too, so that every edge is.
struct ReadWay {
    const char* name;
    DirectReads direct;
};
const ReadWay kReadWays[] = {
    {"through the cache", DirectReads{}},
    {"past it from the start", DirectReads{1, 0, 4096, true}},
    {"past it after 8 KiB", DirectReads{1, 8192, 8192, true}},
};

// Digests the files through FileLanes in pieces of `piece` bytes, giving a file to whichever lane
// is free, in the files' order, one round of reads at a time; `between` runs after each round.
// The results in the files' order.
std::vector<FileDigestResult> DigestInLanes(const Setup& setup,
                                            const std::vector<std::string>& paths,
                                            std::size_t piece,
                                            const std::function<void(int round)>& between = {},
                                            const DirectReads& direct = {}) {
    FileLanes lanes(setup.algorithm, setup.set, 0, piece, direct);
    std::vector<FileDigestResult> results(paths.size());
    std::size_t next = 0, done = 0;
    for (int round = 0; done < paths.size(); ++round) {
        while (next < paths.size() && lanes.HasFreeLane()) {
            OpenedFile file = OpenForDigest(paths[next]);
            EXPECT_TRUE(file.file.Valid()) << paths[next] << ": " << file.problem;
            lanes.Start(std::move(file), static_cast<int>(next), nullptr);
            ++next;
        }
        lanes.Step(
            [&](int tag, FileDigestResult result) {
                results[static_cast<std::size_t>(tag)] = std::move(result);
                ++done;
            },
            true);
        if (between) between(round);
    }
    return results;
}

// Files of the given sizes, each its own bytes, in the order given.
struct SizedFiles {
    test::TempTree tree;
    std::vector<std::string> paths;
    std::vector<std::string> bytes;

    explicit SizedFiles(const std::vector<std::size_t>& sizes) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            bytes.push_back(PatternBytes(sizes[i], static_cast<std::uint32_t>(i + 1)));
            paths.push_back(tree.File("f" + std::to_string(i), bytes.back()));
        }
    }
};

TEST_P(FileLanesTest, EveryBlockAndPieceEdgeAgreesWithTheLibrary) {
    struct Case {
        std::size_t piece;
        std::vector<std::size_t> sizes;
    };
    std::vector<Case> cases;
    // Small pieces: every length up to three pieces and two blocks, so that a file ends at every
    // place within a block and a piece, and lanes end in every order.
    Case every{256, {}};
    for (std::size_t size = 1; size <= 3 * 256 + 128; ++size) every.sizes.push_back(size);
    cases.push_back(every);
    // The lanes' own piece: a byte and a block either side of one and two pieces.
    Case real{kLaneReadBytes, {}};
    for (std::size_t pieces : {1, 2})
        for (long delta : {-65L, -64L, -63L, -1L, 0L, 1L, 63L, 64L, 65L})
            real.sizes.push_back(pieces * kLaneReadBytes + static_cast<std::size_t>(delta));
    cases.push_back(real);
    for (const auto& [way, direct] : kReadWays)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way) + ", piece " + std::to_string(c.piece));
            const SizedFiles files(c.sizes);
            const std::vector<FileDigestResult> results =
                DigestInLanes(GetParam(), files.paths, c.piece, {}, direct);
            for (std::size_t i = 0; i < c.sizes.size(); ++i) {
                SCOPED_TRACE("size " + std::to_string(c.sizes[i]));
                EXPECT_EQ(results[i].text, ReferenceDigest(files.bytes[i], GetParam().algorithm));
                EXPECT_EQ(results[i].problem, "");
                EXPECT_EQ(results[i].stamp.size, static_cast<std::int64_t>(c.sizes[i]));
            }
        }
}

// Large files (past the step in which lanes ask the device ahead, and not whole steps) share the
// lanes with small files that come and go around them: each gets the library's digest and
// FileDigest's (the way a file takes when digested alone).
TEST_P(FileLanesTest, LargeFilesInterleavedWithSmallOnes) {
    std::vector<std::size_t> sizes;
    const std::size_t large[] = {2 * kLaneAdviseBytes + 1, 3 * kLaneAdviseBytes - 63,
                                 5 * kLaneAdviseBytes + kLaneReadBytes + 7};
    for (std::size_t i = 0; i < 40; ++i) {
        if (i % 13 == 1) sizes.push_back(large[i / 13]);
        sizes.push_back(1 + (i * 7919) % (3 * kLaneReadBytes));
    }
    const SizedFiles files(sizes);
    const std::vector<FileDigestResult> results =
        DigestInLanes(GetParam(), files.paths, kLaneReadBytes);
    FileDigestSettings settings;
    settings.algorithm = GetParam().algorithm;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE("file " + std::to_string(i) + ", size " + std::to_string(sizes[i]));
        EXPECT_EQ(results[i].text, ReferenceDigest(files.bytes[i], GetParam().algorithm));
        EXPECT_EQ(results[i].text, FileDigest(files.paths[i], settings).text);
    }
}

// A file's digest is of the bytes it had when opened, as FileDigest's: one that grows while read
// gives the digest of its first bytes, one that shrinks (behind the lane's reads, ahead of them,
// or to the end of a piece) gives none, and the files in the other lanes are untouched by either.
TEST_P(FileLanesTest, FilesGrowingAndShrinkingWhileRead) {
    constexpr std::size_t kPiece = 4096;
    constexpr std::size_t kSize = 16 * kPiece;  // longer than the rounds before the change
    enum class Change { kNone, kGrow, kShrinkBehind, kShrinkAhead, kShrinkToPieceEdge, kEmpty };
    struct Case {
        Change change;
        bool digested;
    };
    const Case cases[] = {
        {Change::kNone, true},         {Change::kGrow, true}, {Change::kShrinkBehind, false},
        {Change::kShrinkAhead, false}, {Change::kNone, true}, {Change::kShrinkToPieceEdge, false},
        {Change::kEmpty, false},       {Change::kGrow, true},
    };
    // As many files at a time as there are lanes, so that every file is open before the change.
    // A reader past the page cache runs a few pieces ahead of its lane: still far from the end
    // when the files change.
    const auto lanes = static_cast<std::size_t>(LaneCount(GetParam().set));
    for (const auto& [way, direct] : kReadWays)
        for (std::size_t first = 0; first < std::size(cases); first += lanes) {
            SCOPED_TRACE(way);
            const std::size_t count = std::min(lanes, std::size(cases) - first);
            std::vector<std::size_t> sizes(count, kSize);
            const SizedFiles files(sizes);
            const auto change = [&](int round) {
                if (round != 2) return;  // a few pieces read, most not
                for (std::size_t i = 0; i < count; ++i) {
                    const char* path = files.paths[i].c_str();
                    switch (cases[first + i].change) {
                        case Change::kGrow: {
                            std::ofstream out(files.paths[i], std::ios::binary | std::ios::app);
                            out << PatternBytes(1000, 99);
                            ASSERT_TRUE(out.flush());
                            break;
                        }
                        case Change::kShrinkBehind:
                            ASSERT_EQ(::truncate(path, 1), 0);
                            break;
                        case Change::kShrinkAhead:
                            ASSERT_EQ(::truncate(path, kSize - 1), 0);
                            break;
                        case Change::kShrinkToPieceEdge:
                            ASSERT_EQ(::truncate(path, 8 * kPiece), 0);
                            break;
                        case Change::kEmpty:
                            ASSERT_EQ(::truncate(path, 0), 0);
                            break;
                        case Change::kNone:
                            break;
                    }
                }
            };
            const std::vector<FileDigestResult> results =
                DigestInLanes(GetParam(), files.paths, kPiece, change, direct);
            for (std::size_t i = 0; i < count; ++i) {
                SCOPED_TRACE("file " + std::to_string(first + i));
                if (cases[first + i].digested) {
                    EXPECT_EQ(results[i].text,
                              ReferenceDigest(files.bytes[i], GetParam().algorithm));
                    EXPECT_EQ(results[i].problem, "");
                } else {
                    EXPECT_EQ(results[i].text, "");
                    EXPECT_EQ(results[i].problem, kFellShort);
                }
                EXPECT_EQ(results[i].stamp.size, static_cast<std::int64_t>(kSize));  // as opened
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Lanes, FileLanesTest, testing::ValuesIn(LaneSetups()), ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FileLanesTest);

// The kernels alone, given whole messages padded here to the same number of blocks per lane, in
// one call, with some lanes idle: the busy lanes give the library's digests, the idle ones keep
// their words untouched and have no data to read (a null pointer).
TEST(LaneKernels, WholeMessagesInOneCallIdleLanesUntouched) {
    struct Kernel {
        const char* name;
        DigestAlgorithm algorithm;
        LaneInstructions set;
        lanes::LaneKernel kernel;
    };
    const Kernel kernels[] = {
        {"Md5Avx512", kMd5, LaneInstructions::kAvx512, lanes::Md5Avx512},
        {"Md5Avx2", kMd5, LaneInstructions::kAvx2, lanes::Md5Avx2},
        {"Md4Avx512", kMd4, LaneInstructions::kAvx512, lanes::Md4Avx512},
        {"Md4Avx2", kMd4, LaneInstructions::kAvx2, lanes::Md4Avx2},
    };
    const std::vector<LaneInstructions> sets = CpuSets();
    int ran = 0;
    for (const Kernel& k : kernels) {
        if (std::find(sets.begin(), sets.end(), k.set) == sets.end()) continue;
        ++ran;
        for (std::size_t blocks : {1, 2, 7}) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(blocks) + " blocks");
            const int lanes = LaneCount(k.set);
            const std::uint32_t active = 0b1010'0110'1100'1011u & ((1u << lanes) - 1);
            constexpr std::uint32_t kIdleWord = 0xDEADBEEF;
            alignas(64) std::uint32_t state[4 * 16];
            std::vector<std::string> messages(static_cast<std::size_t>(lanes));
            std::vector<std::string> padded(static_cast<std::size_t>(lanes));
            const unsigned char* data[16] = {};
            const std::uint32_t initial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
            for (int l = 0; l < lanes; ++l) {
                const bool on = (active >> l) & 1;
                for (int w = 0; w < 4; ++w) state[w * lanes + l] = on ? initial[w] : kIdleWord + w;
                if (!on) continue;
                std::string& message = messages[static_cast<std::size_t>(l)];
                message = PatternBytes((blocks - 1) * 64 + static_cast<std::size_t>(l * 3),
                                       static_cast<std::uint32_t>(l + 100 * blocks));
                std::string& bytes = padded[static_cast<std::size_t>(l)];
                bytes = message + '\x80';
                bytes.resize(blocks * 64 - 8, '\0');
                for (int i = 0; i < 8; ++i)
                    bytes += static_cast<char>((message.size() * 8) >> (8 * i));
                data[l] = reinterpret_cast<const unsigned char*>(bytes.data());
            }
            k.kernel(state, data, blocks, active);
            for (int l = 0; l < lanes; ++l) {
                SCOPED_TRACE("lane " + std::to_string(l));
                if (!((active >> l) & 1)) {
                    for (int w = 0; w < 4; ++w) EXPECT_EQ(state[w * lanes + l], kIdleWord + w);
                    continue;
                }
                unsigned char digest[16];
                for (int w = 0; w < 4; ++w)
                    for (int i = 0; i < 4; ++i)
                        digest[4 * w + i] =
                            static_cast<unsigned char>(state[w * lanes + l] >> (8 * i));
                EXPECT_EQ(HexDigestText(digest),
                          ReferenceDigest(messages[static_cast<std::size_t>(l)], k.algorithm));
            }
        }
    }
    if (ran == 0) GTEST_SKIP() << "this CPU has neither AVX2 nor AVX-512";
}

// MORVELL_LANES lowers what the CPU offers, never raises it.
class LaneDispatch : public testing::Test {
  protected:
    void SetUp() override {
        if (const char* value = std::getenv("MORVELL_LANES")) saved_ = value;
        unsetenv("MORVELL_LANES");
    }
    void TearDown() override {
        if (saved_)
            setenv("MORVELL_LANES", saved_->c_str(), 1);
        else
            unsetenv("MORVELL_LANES");
    }

  private:
    std::optional<std::string> saved_;
};

TEST_F(LaneDispatch, EnvironmentLowersTheCpusSetNeverRaisesIt) {
    const std::vector<LaneInstructions> sets = CpuSets();
    const LaneInstructions best = sets.empty() ? LaneInstructions::kNone : sets.front();
    EXPECT_EQ(DetectedLaneInstructions(), best);
    const struct {
        const char* asked;
        LaneInstructions expected;
    } cases[] = {
        {"avx512", best},
        {"avx2", std::min(best, LaneInstructions::kAvx2)},
        {"none", LaneInstructions::kNone},
        {"", best},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("MORVELL_LANES=") + c.asked);
        setenv("MORVELL_LANES", c.asked, 1);
        EXPECT_EQ(DetectedLaneInstructions(), c.expected);
    }
}

TEST_F(LaneDispatch, AvxTwoForcedOnAnAvx512CpuHashesInEightLanes) {
    if (CpuSets().empty() || CpuSets().front() != LaneInstructions::kAvx512)
        GTEST_SKIP() << "this CPU has no AVX-512 to step down from";
    setenv("MORVELL_LANES", "avx2", 1);
    ASSERT_EQ(DetectedLaneInstructions(), LaneInstructions::kAvx2);
    LaneDigester digester(kMd5, DetectedLaneInstructions());
    EXPECT_EQ(digester.Lanes(), 8);
    const std::vector<std::string> messages = {"abc", PatternBytes(1000, 3)};
    EXPECT_EQ(
        HashThroughLanes(digester, messages, 0),
        (std::vector<std::string>{DigestBytes(messages[0], kMd5), DigestBytes(messages[1], kMd5)}));
    setenv("MORVELL_LANES", "none", 1);
    EXPECT_FALSE(HasLanes(kMd5, DetectedLaneInstructions()));
}

TEST(LaneChoice, NoLanesWithoutInstructionsNorForTheWideAlgorithms) {
    for (DigestAlgorithm algorithm : kAllAlgorithms) {
        SCOPED_TRACE(std::string(AlgorithmItemText(algorithm)));
        EXPECT_FALSE(HasLanes(algorithm, LaneInstructions::kNone));
        if (algorithm == kMd2 || algorithm == kSha384 || algorithm == kSha512) {
            EXPECT_FALSE(HasLanes(algorithm, LaneInstructions::kAvx2));
            EXPECT_FALSE(HasLanes(algorithm, LaneInstructions::kAvx512));
        }
    }
    EXPECT_TRUE(HasLanes(kMd5, LaneInstructions::kAvx512));
    EXPECT_EQ(LaneCount(LaneInstructions::kAvx512), 16);
    EXPECT_EQ(LaneCount(LaneInstructions::kAvx2), 8);
    EXPECT_EQ(LaneCount(LaneInstructions::kNone), 0);
    EXPECT_THROW(LaneDigester(kMd2, LaneInstructions::kAvx512), std::invalid_argument);
}

}  // namespace
}  // namespace morvell
