// SPDX-License-Identifier: GPL-3.0-or-later
// bench_lanes [--mib N] [--reps N] [--piece KiB] [--gap B]
// bench_lanes --speed ALG
//
// 1. For each algorithm with lanes and each instruction set this CPU has: the throughput on one
//    core of 16 (AVX-512) or 8 (AVX2) messages sharing N MiB (default 64) through the lanes, fed in
//    pieces of the given size (default: each message whole), next to the library's one stream over
//    the same bytes: medians of several runs, and the median of their side-by-side ratios. The
//    messages lie back to back, so all start at the same offset within a page, as buffers of one
//    size do; --gap B puts B more bytes between them.
// 2. --speed ALG prints one number: bytes a second on one core of the fastest way Morvell digests
//    ALG here (the lanes where HasLanes holds, else the library), the best of the runs.
// 3. --choice ALG prints what a digest thread measures when it meets its first large file
//    (MeasuredHashSpeeds: the library's one stream, the lanes all busy, one lane) and, for k large
//    files in one thread's lanes, whether they beat one stream there; and the lanes for large
//    files beside them where the CPU has them (LargeFileLanes).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "digest/Digest.h"
#include "digest/LaneDigester.h"

namespace {

using namespace morvell;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1 << 20;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::unique_ptr<unsigned char[]> VariedBytes(std::size_t size) {
    auto data = std::make_unique_for_overwrite<unsigned char[]>(size);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(data.get() + i, &state, 8);
    }
    return data;
}

// `size` bytes cut into one message per lane, `gap` bytes apart.
struct Messages {
    const unsigned char* data;
    std::size_t each;
    std::size_t gap;

    Messages(const unsigned char* bytes, std::size_t size, int lanes, std::size_t between)
        : data(bytes),
          each((size - static_cast<std::size_t>(lanes - 1) * between) /
               static_cast<std::size_t>(lanes)),
          gap(between) {}
    const unsigned char* Of(int lane) const {
        return data + static_cast<std::size_t>(lane) * (each + gap);
    }
};

// The lanes' digests of the messages, each fed in pieces of `piece` bytes (0: whole).
std::vector<std::string> LaneDigests(DigestAlgorithm algorithm, LaneInstructions set,
                                     const Messages& messages, std::size_t piece) {
    LaneDigester digester(algorithm, set);
    const int lanes = digester.Lanes();
    std::vector<std::size_t> fed(static_cast<std::size_t>(lanes), 0);
    std::vector<std::string> texts(static_cast<std::size_t>(lanes));
    for (int l = 0; l < lanes; ++l) digester.Start(l);
    int finished = 0;
    while (finished < lanes) {
        for (int l = 0; l < lanes; ++l) {
            std::size_t& done = fed[static_cast<std::size_t>(l)];
            if (digester.State(l) == LaneDigester::LaneState::kWantsInput) {
                const std::size_t n =
                    piece == 0 ? messages.each : std::min(piece, messages.each - done);
                digester.Feed(l, messages.Of(l) + done, n, done + n == messages.each);
                done += n;
            } else if (digester.State(l) == LaneDigester::LaneState::kFinished) {
                texts[static_cast<std::size_t>(l)] = digester.TakeText(l);
                ++finished;
            }
        }
        digester.Run();
    }
    return texts;
}

struct Timing {
    std::vector<double> lanes, library, ratios;
    bool agrees = true;
};

// Runs of the lanes and of the library over the same bytes, side by side.
Timing Measure(DigestAlgorithm algorithm, LaneInstructions set, const unsigned char* data,
               std::size_t size, std::size_t piece, std::size_t gap, int reps, bool withLibrary) {
    const Messages messages(data, size, LaneCount(set), gap);
    const double bytes = static_cast<double>(messages.each) * LaneCount(set);
    Timing timing;
    for (int run = 0; run < reps; ++run) {
        auto start = Clock::now();
        const std::vector<std::string> texts = LaneDigests(algorithm, set, messages, piece);
        timing.lanes.push_back(bytes / Seconds(start));
        if (run == 0)
            for (int l = 0; l < LaneCount(set); ++l)
                timing.agrees =
                    timing.agrees &&
                    texts[static_cast<std::size_t>(l)] ==
                        DigestBytes(std::span(messages.Of(l), messages.each), algorithm);
        if (!withLibrary) continue;
        start = Clock::now();
        DigestBytes(std::span(data, size), algorithm);
        timing.library.push_back(static_cast<double>(size) / Seconds(start));
        timing.ratios.push_back(timing.lanes.back() / timing.library.back());
    }
    return timing;
}

double LibrarySpeed(DigestAlgorithm algorithm, const unsigned char* data, std::size_t size,
                    int reps) {
    double best = 0;
    for (int run = 0; run < reps; ++run) {
        const auto start = Clock::now();
        DigestBytes(std::span(data, size), algorithm);
        best = std::max(best, static_cast<double>(size) / Seconds(start));
    }
    return best;
}

const char* SetName(LaneInstructions set) {
    return set == LaneInstructions::kAvx512  ? "AVX-512"
           : set == LaneInstructions::kShaNi ? "the SHA extensions"
                                             : "AVX2";
}

int Usage() {
    std::fprintf(stderr,
                 "usage: bench_lanes [--mib N] [--reps N] [--piece KiB] [--gap B]\n"
                 "       bench_lanes --speed MD5|MD2|MD4|SHA1|SHA256|SHA384|SHA512\n"
                 "       bench_lanes --choice MD5|MD4|SHA1|SHA256\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = 64;
    int reps = 9;
    std::size_t piece = 0;
    std::size_t gap = 0;
    const char* speedOf = nullptr;
    const char* choiceOf = nullptr;
    if (argc % 2 == 0) return Usage();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--reps") == 0)
            reps = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--piece") == 0)
            piece = std::strtoull(argv[i + 1], nullptr, 10) * 1024;
        else if (std::strcmp(argv[i], "--gap") == 0)
            gap = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--speed") == 0)
            speedOf = argv[i + 1];
        else if (std::strcmp(argv[i], "--choice") == 0)
            choiceOf = argv[i + 1];
        else
            return Usage();
    }
    if (mib == 0 || reps < 1 || gap * 16 > mib * kMiB / 2) return Usage();
    if (choiceOf) {
        const auto algorithm = AlgorithmFromItemText(choiceOf);
        const LaneInstructions set = DetectedLaneInstructions();
        if (!algorithm || !HasLanes(*algorithm, set)) return Usage();
        const HashSpeeds speeds = MeasuredHashSpeeds(*algorithm, set);
        std::printf("%s on %s: one stream %.0f MB/s, %d lanes %.0f MB/s, one lane %.0f MB/s\n",
                    choiceOf, SetName(set), speeds.oneStream / 1e6, speeds.laneCount,
                    speeds.lanes / 1e6, speeds.PerLane() / 1e6);
        int fewest = 0;
        for (int k = 1; k <= speeds.laneCount && fewest == 0; ++k)
            if (k * speeds.PerLane() > speeds.oneStream) fewest = k;
        std::printf("large files in one thread's lanes beat one stream from %d files on\n", fewest);
        const LaneInstructions large = LargeFileLanes(*algorithm, set);
        if (large != LaneInstructions::kNone) {
            const HashSpeeds beside = MeasuredHashSpeeds(*algorithm, large);
            std::printf(
                "large files beside them: %d lanes of %s, %.0f MB/s all busy (%.2f x one "
                "stream)\n",
                beside.laneCount, SetName(large), beside.lanes / 1e6,
                beside.lanes / beside.oneStream);
        }
        return 0;
    }
    const std::size_t size = mib * kMiB;
    const auto data = VariedBytes(size);
    const LaneInstructions detected = DetectedLaneInstructions();

    if (speedOf) {
        const auto algorithm = AlgorithmFromItemText(speedOf);
        if (!algorithm) return Usage();
        double speed = 0;
        if (HasLanes(*algorithm, detected)) {
            const Timing timing =
                Measure(*algorithm, detected, data.get(), size, 0, 0, reps, false);
            speed = *std::max_element(timing.lanes.begin(), timing.lanes.end());
        } else {
            speed = LibrarySpeed(*algorithm, data.get(), size, reps);
        }
        std::printf("%.0f\n", speed);
        return 0;
    }

    std::ifstream load("/proc/loadavg");
    std::string loadAverage;
    std::getline(load, loadAverage);
    std::printf("load average at start: %s (2 cores here; figures are noisy above ~1)\n",
                loadAverage.c_str());
    const std::string fed = piece == 0 ? "whole" : std::to_string(piece / 1024) + " KiB at a time";
    std::printf(
        "One core: %zu MiB as one message per lane (fed %s, %zu bytes between messages) vs the\n"
        "library's one stream over the same bytes; MB/s, medians of %d side-by-side runs\n",
        mib, fed.c_str(), gap, reps);
    std::printf("%-8s %-8s %6s %12s %12s %8s\n", "", "set", "lanes", "lanes MB/s", "library",
                "ratio");
    for (DigestAlgorithm algorithm : kAllAlgorithms) {
        for (LaneInstructions set : {LaneInstructions::kAvx512, LaneInstructions::kAvx2}) {
            if (set > detected || !HasLanes(algorithm, set)) continue;
            const Timing timing = Measure(algorithm, set, data.get(), size, piece, gap, reps, true);
            std::printf("%-8s %-8s %6d %12.0f %12.0f %8.2f%s\n",
                        std::string(AlgorithmItemText(algorithm)).c_str(), SetName(set),
                        LaneCount(set), Median(timing.lanes) / 1e6, Median(timing.library) / 1e6,
                        Median(timing.ratios), timing.agrees ? "" : "  (DIGESTS DIFFER)");
            std::fflush(stdout);
        }
    }
    return 0;
}
