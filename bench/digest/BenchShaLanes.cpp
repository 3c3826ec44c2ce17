// SPDX-License-Identifier: GPL-3.0-or-later
// bench_sha_lanes [--mib N] [--reps N] [--chunk-kib N]
//
// On one core: the MB/s of each SHA1 and SHA256 lane kernel hashing N MiB (default 64) split into
// one stretch per lane, against the library's single stream (EVP) over the same bytes, and their
// ratio (thread CPU time). The kernel is called per chunk of each lane's stretch (default 64 KiB,
// as a driver feeding it file buffers would), so the figure includes the call's own set-up. Medians
// of the runs.

#include <openssl/evp.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "digest/LaneKernels.h"

namespace {

using namespace morvell;

// CPU time of this thread: other work on the shared cores does not count against either side.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

constexpr std::size_t kMiB = 1 << 20;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Kernel {
    const char* name;
    lanes::LaneKernel run;
    int lanes;
    bool avx512;
    const EVP_MD* (*md)();
};

bool Supported(const Kernel& kernel) {
    if (!kernel.avx512) return __builtin_cpu_supports("avx2");
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512bw");
}

// Seconds for the kernel over `size` bytes, one contiguous stretch per lane, `chunk` bytes of each
// lane per call.
double KernelSeconds(const Kernel& kernel, const unsigned char* bytes, std::size_t size,
                     std::size_t chunk) {
    const std::size_t stretch = size / static_cast<std::size_t>(kernel.lanes) / 64 * 64;
    auto* state = static_cast<std::uint32_t*>(std::aligned_alloc(64, 64 * 8));
    std::memset(state, 0, 64 * 8);
    const unsigned char* data[lanes::kAvx512Lanes] = {};
    const std::uint32_t all = (1u << kernel.lanes) - 1;
    const double start = ThreadSeconds();
    for (std::size_t done = 0; done < stretch; done += chunk) {
        const std::size_t now = std::min(chunk, stretch - done);
        for (int l = 0; l < kernel.lanes; ++l)
            data[l] = bytes + static_cast<std::size_t>(l) * stretch + done;
        kernel.run(state, data, now / 64, all);
    }
    const double seconds = ThreadSeconds() - start;
    // Keep the result observable so the work cannot be dropped.
    if (state[0] == 0x12345678u) std::printf(" ");
    std::free(state);
    return seconds;
}

double LibrarySeconds(const EVP_MD* md, const unsigned char* bytes, std::size_t size) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const double start = ThreadSeconds();
    EVP_Digest(bytes, size, out, &length, md, nullptr);
    const double seconds = ThreadSeconds() - start;
    if (out[0] == 0x42 && out[1] == 0x42) std::printf(" ");
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = 64;
    int reps = 7;
    std::size_t chunkKib = 64;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
        if (flag == "--mib")
            mib = value;
        else if (flag == "--reps")
            reps = static_cast<int>(value);
        else if (flag == "--chunk-kib")
            chunkKib = value;
    }
    if (mib == 0 || reps <= 0 || chunkKib == 0) {
        std::fprintf(stderr, "usage: bench_sha_lanes [--mib N] [--reps N] [--chunk-kib N]\n");
        return 2;
    }
    // One core: both sides run on the CPU this starts on.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);

    // Whole blocks for every lane of either width.
    const std::size_t size = mib * kMiB;
    auto* bytes = static_cast<unsigned char*>(std::aligned_alloc(64, size));
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(bytes + i, &x, 8);
    }

    const Kernel kernels[] = {
        {"SHA1 AVX-512", lanes::Sha1Avx512, lanes::kAvx512Lanes, true, EVP_sha1},
        {"SHA1 AVX2", lanes::Sha1Avx2, lanes::kAvx2Lanes, false, EVP_sha1},
        {"SHA256 AVX-512", lanes::Sha256Avx512, lanes::kAvx512Lanes, true, EVP_sha256},
        {"SHA256 AVX2", lanes::Sha256Avx2, lanes::kAvx2Lanes, false, EVP_sha256},
    };
    std::printf("%zu MiB, %zu KiB per lane per call, median of %d runs, one core\n", mib, chunkKib,
                reps);
    std::printf("%-16s %12s %12s %8s\n", "", "lanes MB/s", "library MB/s", "ratio");
    for (const Kernel& kernel : kernels) {
        if (!Supported(kernel)) {
            std::printf("%-16s not supported by this CPU\n", kernel.name);
            continue;
        }
        std::vector<double> lane;
        std::vector<double> library;
        std::vector<double> ratio;
        for (int r = 0; r < reps; ++r) {
            const double a = KernelSeconds(kernel, bytes, size, chunkKib * 1024);
            const double b = LibrarySeconds(kernel.md(), bytes, size);
            lane.push_back(static_cast<double>(size) / 1e6 / a);
            library.push_back(static_cast<double>(size) / 1e6 / b);
            ratio.push_back(b / a);
        }
        std::printf("%-16s %12.0f %12.0f %8.2f\n", kernel.name, Median(lane), Median(library),
                    Median(ratio));
    }
    std::free(bytes);
    return 0;
}
