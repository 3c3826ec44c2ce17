// SPDX-License-Identifier: GPL-3.0-or-later
#include "digest/LaneDigester.h"

#include <cpuid.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "digest/LaneKernels.h"

namespace morvell {

namespace {

constexpr std::size_t kBlock = 64;

// What the driver needs to know of an algorithm whose compression runs in lanes.
struct LaneAlgorithm {
    DigestAlgorithm algorithm;
    int words;  // chaining words, all of which make the digest
    std::array<std::uint32_t, 8> initial;
    bool bigEndian;  // byte order of the bit count closing the padding and of the digest's words
    // Null where there is no kernel or where it was measured to lose to the library's one stream.
    lanes::LaneKernel avx512;
    lanes::LaneKernel avx2;
    lanes::LaneKernel shaNi;
};

constexpr std::array<std::uint32_t, 8> kMdInitial{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

constexpr std::array<std::uint32_t, 8> kSha1Initial{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476,
                                                    0xc3d2e1f0};
constexpr std::array<std::uint32_t, 8> kSha256Initial{
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// One row per algorithm with lanes. SHA256 on AVX2 reached only 0.9 of the library's one stream
// (which uses the SHA instructions where the CPU has them): it has no lanes there.
constexpr LaneAlgorithm kLaneAlgorithms[] = {
    {kMd5, 4, kMdInitial, false, lanes::Md5Avx512, lanes::Md5Avx2, nullptr},
    {kMd4, 4, kMdInitial, false, lanes::Md4Avx512, lanes::Md4Avx2, nullptr},
    {kSha1, 5, kSha1Initial, true, lanes::Sha1Avx512, lanes::Sha1Avx2, nullptr},
    {kSha256, 8, kSha256Initial, true, lanes::Sha256Avx512, nullptr, lanes::Sha256ShaNi},
};

const LaneAlgorithm* FindLaneAlgorithm(DigestAlgorithm algorithm) {
    for (const LaneAlgorithm& row : kLaneAlgorithms)
        if (row.algorithm == algorithm) return &row;
    return nullptr;
}

bool CpuHasShaExtensions() {
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // Leaf 7, sub-leaf 0: EBX bit 29 is SHA; the kernel's shuffles need SSE4.1 as well.
        return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx >> 29 & 1u) != 0 &&
               __builtin_cpu_supports("sse4.1");
    }();
    return has;
}

lanes::LaneKernel KernelFor(DigestAlgorithm algorithm, LaneInstructions set) {
    const LaneAlgorithm* row = FindLaneAlgorithm(algorithm);
    if (!row) return nullptr;
    switch (set) {
        case LaneInstructions::kAvx512:
            return row->avx512;
        case LaneInstructions::kAvx2:
            return row->avx2;
        case LaneInstructions::kShaNi:
            return CpuHasShaExtensions() ? row->shaNi : nullptr;
        case LaneInstructions::kNone:
            break;
    }
    return nullptr;
}

LaneInstructions CpuLaneInstructions() {
    static const LaneInstructions offered = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512bw"))
            return LaneInstructions::kAvx512;
        if (__builtin_cpu_supports("avx2")) return LaneInstructions::kAvx2;
        return LaneInstructions::kNone;
    }();
    return offered;
}

void StoreWord(unsigned char* out, std::uint32_t word, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        out[i] = static_cast<unsigned char>(word >> shift);
    }
}

}  // namespace

LaneInstructions DetectedLaneInstructions() {
    const LaneInstructions offered = CpuLaneInstructions();
    const char* asked = std::getenv("MORVELL_LANES");
    if (!asked) return offered;
    const std::string_view limit = asked;
    if (limit == "none") return LaneInstructions::kNone;
    if (limit == "avx2") return std::min(offered, LaneInstructions::kAvx2);
    return offered;
}

bool HasLanes(DigestAlgorithm algorithm, LaneInstructions set) {
    return KernelFor(algorithm, set) != nullptr;
}

int LaneCount(LaneInstructions set) {
    switch (set) {
        case LaneInstructions::kAvx512:
            return lanes::kAvx512Lanes;
        case LaneInstructions::kAvx2:
            return lanes::kAvx2Lanes;
        case LaneInstructions::kShaNi:
            return lanes::kShaNiLanes;
        case LaneInstructions::kNone:
            break;
    }
    return 0;
}

LaneInstructions LargeFileLanes(DigestAlgorithm algorithm, LaneInstructions set) {
    if (set == LaneInstructions::kNone || !HasLanes(algorithm, LaneInstructions::kShaNi))
        return LaneInstructions::kNone;
    const HashSpeeds speeds = MeasuredHashSpeeds(algorithm, LaneInstructions::kShaNi);
    return speeds.lanes > speeds.oneStream ? LaneInstructions::kShaNi : LaneInstructions::kNone;
}

struct LaneDigester::Impl {
    // Whole blocks to hash in a row, from the caller's bytes or from the lane's own buffers.
    struct Stretch {
        const unsigned char* data = nullptr;
        std::size_t blocks = 0;
    };

    struct Lane {
        LaneState state = LaneState::kIdle;
        // What Feed gave, in order: the carried bytes completed by the new ones (head), the new
        // bytes' whole blocks in place, the last bytes with the padding (tail).
        std::array<Stretch, 3> stretches;
        int next = 0;   // the stretch being hashed
        int count = 0;  // stretches given
        bool last = false;
        std::size_t carried = 0;   // bytes of an unfinished block at the start of tail
        std::uint64_t length = 0;  // bytes of the message so far
        std::string text;          // the digest, once finished
        alignas(64) unsigned char head[kBlock];
        alignas(64) unsigned char tail[2 * kBlock];
    };

    Impl(const LaneAlgorithm& row, lanes::LaneKernel chosen, int count)
        : algorithm(row), kernel(chosen), lanes(count) {}

    const LaneAlgorithm& algorithm;
    lanes::LaneKernel kernel;
    int lanes;
    // Chaining values, word-major as the kernels take them: words[w * lanes + l].
    alignas(64) std::uint32_t words[8 * lanes::kAvx512Lanes] = {};
    std::array<Lane, lanes::kAvx512Lanes> lane;

    Lane& At(int l) {
        if (l < 0 || l >= lanes)
            throw std::out_of_range("LaneDigester: no lane " + std::to_string(l));
        return lane[static_cast<std::size_t>(l)];
    }

    // The lane has hashed all it was given.
    void UsedUp(int l) {
        Lane& used = lane[static_cast<std::size_t>(l)];
        used.count = used.next = 0;
        if (!used.last) {
            used.state = LaneState::kWantsInput;
            return;
        }
        unsigned char digest[4 * 8];
        for (int w = 0; w < algorithm.words; ++w)
            StoreWord(digest + 4 * w, words[w * lanes + l], algorithm.bigEndian);
        used.text = HexDigestText(std::span(digest, 4 * static_cast<std::size_t>(algorithm.words)));
        used.state = LaneState::kFinished;
    }
};

LaneDigester::LaneDigester(DigestAlgorithm algorithm, LaneInstructions set) {
    const lanes::LaneKernel kernel = KernelFor(algorithm, set);
    if (!kernel) throw std::invalid_argument("LaneDigester: no lanes for this algorithm here");
    impl_ = std::make_unique<Impl>(*FindLaneAlgorithm(algorithm), kernel, LaneCount(set));
}

LaneDigester::~LaneDigester() = default;

int LaneDigester::Lanes() const {
    return impl_->lanes;
}

LaneDigester::LaneState LaneDigester::State(int lane) const {
    return impl_->At(lane).state;
}

void LaneDigester::Start(int lane) {
    Impl::Lane& started = impl_->At(lane);
    started.state = LaneState::kWantsInput;
    started.count = started.next = 0;
    started.last = false;
    started.carried = 0;
    started.length = 0;
    started.text.clear();
    for (int w = 0; w < impl_->algorithm.words; ++w)
        impl_->words[w * impl_->lanes + lane] =
            impl_->algorithm.initial[static_cast<std::size_t>(w)];
}

void LaneDigester::Feed(int lane, const unsigned char* data, std::size_t size, bool last) {
    Impl::Lane& fed = impl_->At(lane);
    if (fed.state != LaneState::kWantsInput)
        throw std::logic_error("LaneDigester: Feed on a lane that does not want input");
    fed.length += size;
    fed.count = fed.next = 0;
    std::size_t carried = fed.carried;
    if (carried > 0) {
        const std::size_t take = std::min(kBlock - carried, size);
        if (take > 0) std::memcpy(fed.tail + carried, data, take);
        carried += take;
        data += take;
        size -= take;
        if (carried == kBlock) {
            // The tail takes the bytes after this block while it is still to be hashed.
            std::memcpy(fed.head, fed.tail, kBlock);
            fed.stretches[static_cast<std::size_t>(fed.count++)] = {fed.head, 1};
            carried = 0;
        }
    }
    if (size >= kBlock) {
        fed.stretches[static_cast<std::size_t>(fed.count++)] = {data, size / kBlock};
        data += size / kBlock * kBlock;
        size %= kBlock;
    }
    if (size > 0) {
        std::memcpy(fed.tail + carried, data, size);
        carried += size;
    }
    if (last) {
        // 0x80, zeros, then the message's length in bits in the last 8 bytes of the block.
        const std::size_t blocks = carried + 1 + 8 <= kBlock ? 1 : 2;
        const std::size_t end = blocks * kBlock;
        fed.tail[carried] = 0x80;
        std::memset(fed.tail + carried + 1, 0, end - 8 - carried - 1);
        const std::uint64_t bits = fed.length * 8;
        for (int i = 0; i < 8; ++i) {
            const int shift = impl_->algorithm.bigEndian ? 56 - 8 * i : 8 * i;
            fed.tail[end - 8 + static_cast<std::size_t>(i)] =
                static_cast<unsigned char>(bits >> shift);
        }
        fed.stretches[static_cast<std::size_t>(fed.count++)] = {fed.tail, blocks};
        carried = 0;
    }
    fed.carried = carried;
    fed.last = last;
    fed.state = LaneState::kHasInput;
}

void LaneDigester::Run() {
    Impl& impl = *impl_;
    for (;;) {
        const unsigned char* data[lanes::kAvx512Lanes] = {};
        std::uint32_t active = 0;
        std::size_t blocks = std::numeric_limits<std::size_t>::max();
        bool usedUp = false;
        for (int l = 0; l < impl.lanes; ++l) {
            Impl::Lane& lane = impl.lane[static_cast<std::size_t>(l)];
            if (lane.state != LaneState::kHasInput) continue;
            if (lane.next == lane.count) {  // its bytes only filled up the carried block
                impl.UsedUp(l);
                usedUp = true;
                continue;
            }
            const Impl::Stretch& stretch = lane.stretches[static_cast<std::size_t>(lane.next)];
            data[l] = stretch.data;
            blocks = std::min(blocks, stretch.blocks);
            active |= 1u << l;
        }
        if (usedUp || active == 0) return;
        impl.kernel(impl.words, data, blocks, active);
        for (int l = 0; l < impl.lanes; ++l) {
            if (!((active >> l) & 1)) continue;
            Impl::Lane& lane = impl.lane[static_cast<std::size_t>(l)];
            Impl::Stretch& stretch = lane.stretches[static_cast<std::size_t>(lane.next)];
            stretch.data += blocks * kBlock;
            stretch.blocks -= blocks;
            if (stretch.blocks == 0 && ++lane.next == lane.count) {
                impl.UsedUp(l);
                usedUp = true;
            }
        }
        if (usedUp) return;
    }
}

std::string LaneDigester::TakeText(int lane) {
    Impl::Lane& finished = impl_->At(lane);
    if (finished.state != LaneState::kFinished)
        throw std::logic_error("LaneDigester: TakeText on a lane that has not finished");
    finished.state = LaneState::kIdle;
    return std::move(finished.text);
}

}  // namespace morvell

namespace morvell {

namespace {

// Bytes each measurement hashes, and the runs of each way: enough to see past a timer's tick and
// a run disturbed by another process, little enough to cost a job nothing it would notice.
constexpr std::size_t kSpeedBytes = std::size_t{1} << 20;
constexpr int kSpeedRuns = 5;

double BytesPerSecond(std::size_t bytes, std::chrono::steady_clock::time_point since) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    return seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
}

HashSpeeds Measure(DigestAlgorithm algorithm, LaneInstructions set) {
    std::vector<unsigned char> data(kSpeedBytes);
    std::uint32_t state = 0x9E3779B9u;
    for (unsigned char& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<unsigned char>(state >> 24);
    }
    LaneDigester digester(algorithm, set);
    HashSpeeds speeds;
    speeds.laneCount = digester.Lanes();
    const std::size_t each = kSpeedBytes / static_cast<std::size_t>(speeds.laneCount);
    for (int run = 0; run < kSpeedRuns; ++run) {
        auto started = std::chrono::steady_clock::now();
        Digester one(algorithm);
        one.Update(data.data(), data.size());
        const std::string text = one.FinalText();
        speeds.oneStream = std::max(speeds.oneStream, BytesPerSecond(data.size(), started));
        if (text.empty()) return {};

        started = std::chrono::steady_clock::now();
        for (int l = 0; l < speeds.laneCount; ++l) {
            digester.Start(l);
            digester.Feed(l, data.data() + static_cast<std::size_t>(l) * each, each, true);
        }
        for (int finished = 0; finished < speeds.laneCount;) {
            digester.Run();
            for (int l = 0; l < speeds.laneCount; ++l)
                if (digester.State(l) == LaneDigester::LaneState::kFinished) {
                    digester.TakeText(l);
                    ++finished;
                }
        }
        speeds.lanes =
            std::max(speeds.lanes,
                     BytesPerSecond(each * static_cast<std::size_t>(speeds.laneCount), started));
    }
    return speeds;
}

}  // namespace

HashSpeeds MeasuredHashSpeeds(DigestAlgorithm algorithm, LaneInstructions set) {
    static std::mutex mutex;
    static std::map<std::pair<DigestAlgorithm, LaneInstructions>, HashSpeeds> measured;
    std::lock_guard lock(mutex);
    const auto key = std::make_pair(algorithm, set);
    const auto found = measured.find(key);
    if (found != measured.end()) return found->second;
    return measured[key] = Measure(algorithm, set);
}

}  // namespace morvell
