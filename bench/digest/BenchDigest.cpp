// SPDX-License-Identifier: GPL-3.0-or-later
// bench_digest [--mib N] [--reps N] [--only MD5,SHA1,...]
//
// 1. For each algorithm, the MB/s of FileDigest on a warm file of N MiB (default 1024), next to a
//    bare loop of the digest library over the same bytes in memory, and their ratio (goal >= 0.9).
//    Then two files at once on two threads against one alone (goal: speed-up >= 1.7).
// 2. The peak resident memory of digesting a 2 GiB sparse file through each size tier, each tier
//    in a fresh process of its own (goal < 64 MiB), and that of the external tool it starts.
//
// Files go to a fresh folder under /tmp and are removed at the end.

#include <fcntl.h>
#include <nettle/md2.h>
#include <nettle/md4.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "digest/ConsoleRunner.h"
#include "digest/FileDigest.h"

namespace {

using namespace morvell;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1 << 20;
// Two GiB, 2147483648 bytes: the size of the sparse file, and half the tier limit the streamed
// child sets.
constexpr std::uint64_t kRssFileSize = 2ull << 30;
// Compared against peak resident sizes after converting the KiB figures from getrusage to MiB.
constexpr double kRssGoalMiB = 64;
// The ratio is bare-loop time over FileDigest time, so 0.9 means FileDigest runs at 90% of the
// library's speed or better.
constexpr double kRatioGoal = 0.9;
// Speed-up is 2 × time alone / time for both; 1.7 means two files finish within about 1.18 times
// the time of one.
constexpr double kPairGoal = 1.7;

// Wall-clock seconds on the steady clock since `since`.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Takes its copy by value so sorting leaves the caller's vector alone; needs at least one value,
// and for an even count picks the upper middle (four values give the third smallest).
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The bare library loop: one digest over the whole buffer, no file, no engine.
std::string BareDigest(const unsigned char* data, std::size_t size, DigestAlgorithm algorithm) {
    // Sized for the largest OpenSSL digest, which also holds the 16-byte MD2 and MD4 results.
    unsigned char out[EVP_MAX_MD_SIZE];
    // MD2 and MD4 are hashed with nettle; every other algorithm is fetched from OpenSSL by its
    // item text.
    if (algorithm == kMd2) {
        md2_ctx ctx;
        md2_init(&ctx);
        md2_update(&ctx, size, data);
        md2_digest(&ctx, MD2_DIGEST_SIZE, out);
        return HexDigestText(std::span(out, MD2_DIGEST_SIZE));
    }
    if (algorithm == kMd4) {
        md4_ctx ctx;
        md4_init(&ctx);
        md4_update(&ctx, size, data);
        md4_digest(&ctx, MD4_DIGEST_SIZE, out);
        return HexDigestText(std::span(out, MD4_DIGEST_SIZE));
    }
    // Fetched with the default library context; the fetched object is released with EVP_MD_free
    // once the digest is done.
    EVP_MD* md = EVP_MD_fetch(nullptr, std::string(AlgorithmItemText(algorithm)).c_str(), nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int length = 0;
    EVP_DigestInit_ex2(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data, size);
    // Sets `length` to the digest size, so the hex text covers exactly the digest bytes.
    EVP_DigestFinal_ex(ctx, out, &length);
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    return HexDigestText(std::span(out, length));
}

// Writes `size` bytes of varied content and returns them in memory as well.
std::unique_ptr<unsigned char[]> WriteDataFile(const std::string& path, std::uint64_t size) {
    // The buffer starts uninitialised; a xorshift step fills it one 8-byte word at a time, and a
    // trailing partial word would stay unfilled (sizes here are whole MiB).
    auto data = std::make_unique_for_overwrite<unsigned char[]>(size);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t i = 0; i + 8 <= size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(data.get() + i, &state, 8);
    }
    // O_TRUNC makes a rerun overwrite any earlier file of the same name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    // Writes at most 64 MiB per call and loops on short writes; a return of zero counts as
    // failure, so the loop cannot spin forever.
    for (std::uint64_t done = 0; done < size;) {
        const ssize_t n =
            ::write(fd, data.get() + done, std::min<std::uint64_t>(size - done, 64 * kMiB));
        if (n <= 0) throw std::runtime_error("cannot write " + path);
        done += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    // The caller keeps these bytes so the bare loop hashes exactly what went to disk.
    return data;
}

// Reading the whole file into a discarded 8 MiB block pulls it into the page cache, so the timed
// runs read a warm file.
void WarmUp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> block(8 * kMiB);
    while (::read(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

// True when `only` (",MD5,SHA1," or empty for all) names the algorithm.
bool Wanted(const std::string& only, DigestAlgorithm algorithm) {
    // The commas on both sides stop partial matches: ",MD5," is found in ",MD5,SHA1,", but a
    // listed name that merely contains MD5 would not match it.
    return only.empty() ||
           only.find("," + std::string(AlgorithmItemText(algorithm)) + ",") != std::string::npos;
}

// Settings that stream a file of `size` bytes through the library, however large.
FileDigestSettings StreamedSettings(DigestAlgorithm algorithm, std::uint64_t size) {
    FileDigestSettings settings;
    settings.algorithm = algorithm;
    settings.algorithmName = std::string(AlgorithmItemText(algorithm));
    // The max keeps the default limit when `size` is below it and raises it to `size` otherwise.
    settings.tierLimit = std::max(size, kTierLimit);
    return settings;
}

void Throughput(const std::string& folder, std::uint64_t size, int reps, const std::string& only) {
    const std::string path = folder + "/data.bin";
    std::printf("Writing %llu MiB to %s ...\n", static_cast<unsigned long long>(size / kMiB),
                path.c_str());
    auto memory = WriteDataFile(path, size);
    WarmUp(path);
    std::printf(
        "\nFileDigest on a warm %llu MiB file vs. the bare library over memory\n(MB/s: median of "
        "%d runs, MD2 once; ratio: median of side-by-side runs)\n",
        static_cast<unsigned long long>(size / kMiB), reps);
    std::printf("%-8s %14s %14s %8s  %s\n", "", "FileDigest", "memory", "ratio", "goal >= 0.90");
    for (DigestAlgorithm algorithm : kAllAlgorithms) {
        if (!Wanted(only, algorithm)) continue;
        const FileDigestSettings settings = StreamedSettings(algorithm, size);
        // With one run, each median is just that run's figure.
        const int runs = algorithm == kMd2 ? 1 : reps;
        std::vector<double> fileTimes, memoryTimes, ratios;
        std::string fileText, memoryText;
        for (int run = 0; run < runs; ++run) {
            auto start = Clock::now();
            fileText = FileDigest(path, settings).text;
            fileTimes.push_back(Seconds(start));
            start = Clock::now();
            // Timed right after the file run of the same pass, over the same bytes already in
            // memory.
            memoryText = BareDigest(memory.get(), size, algorithm);
            memoryTimes.push_back(Seconds(start));
            // Side by side runs see the same load from the rest of the machine.
            ratios.push_back(memoryTimes.back() / fileTimes.back());
        }
        // Rates use decimal MB: 1024 MiB is 1073.7 MB, so a 2 s median gives about 537 MB/s.
        const double fileRate = static_cast<double>(size) / 1e6 / Median(fileTimes);
        const double memoryRate = static_cast<double>(size) / 1e6 / Median(memoryTimes);
        // The median of per-run ratios, not the ratio of the two medians, so each ratio pairs runs
        // taken under the same load.
        const double ratio = Median(ratios);
        std::printf("%-8s %9.0f MB/s %9.0f MB/s %8.3f  %s%s\n", settings.algorithmName.c_str(),
                    fileRate, memoryRate, ratio, ratio >= kRatioGoal ? "met" : "MISSED",
                    fileText == memoryText ? "" : "  (DIGESTS DIFFER)");
        std::fflush(stdout);
    }
    // Frees the in-memory copy (1 GiB by default) before the pair test, which reads only files.
    memory.reset();

    // Two files at once, one thread each, against one file alone: what a second core adds.
    const std::string second = folder + "/data2.bin";
    // A second file with the same bytes, so both threads should produce the same digest.
    std::filesystem::copy_file(path, second);
    WarmUp(second);
    std::printf(
        "\nTwo files at once on two threads vs one file alone (FileDigest, warm %llu MiB files;\n"
        "speed-up = 2 x time alone / time for both, median of %d side-by-side pairs)\n",
        static_cast<unsigned long long>(size / kMiB), reps);
    std::printf("%-8s %12s %12s %9s  %s\n", "", "alone", "both", "speed-up", "goal >= 1.70");
    for (DigestAlgorithm algorithm : kAllAlgorithms) {
        if (algorithm == kMd2) continue;  // too slow to time twice over
        if (!Wanted(only, algorithm)) continue;
        const FileDigestSettings settings = StreamedSettings(algorithm, size);
        std::vector<double> alone, both, speedups;
        bool same = true;
        for (int run = 0; run < reps; ++run) {
            auto start = Clock::now();
            const std::string first = FileDigest(path, settings).text;
            alone.push_back(Seconds(start));
            start = Clock::now();
            std::string other;
            // The lambda captures by reference; `other` is written only by the helper and read
            // only after join.
            std::thread helper([&] { other = FileDigest(second, settings).text; });
            // The main thread digests the first file again while the helper works on the copy.
            const std::string again = FileDigest(path, settings).text;
            helper.join();
            both.push_back(Seconds(start));
            // All three texts must match and be non-empty; an empty text counts as a disagreement.
            same = same && first == again && other == again && !first.empty();
            // For example, 1.00 s alone and 1.15 s for both gives 2 × 1.00 / 1.15 = 1.74, which
            // meets the goal.
            speedups.push_back(2 * alone.back() / both.back());
        }
        const double speedup = Median(speedups);
        std::printf("%-8s %10.3f s %10.3f s %9.2f  %s%s\n", settings.algorithmName.c_str(),
                    Median(alone), Median(both), speedup, speedup >= kPairGoal ? "met" : "MISSED",
                    same ? "" : "  (DIGESTS DIFFER)");
        std::fflush(stdout);
    }
    // Both files go before PeakMemory creates its own file in the same folder.
    std::filesystem::remove(second);
    std::filesystem::remove(path);
}

// Child mode: digest `path` through one tier, print "<own peak KiB> <children's peak KiB> <text>".
int RssChild(const std::string& tier, const std::string& path, const std::string& self) {
    // The child returns from main before the parent sets the helper directory, so it has to set it
    // here itself.
    SetHelperDirectory(FindHelperDirectory(self));
    FileDigestSettings settings;
    settings.algorithm = kMd5;
    settings.algorithmName = "MD5";
    // The streamed tier sets a 4 GiB limit, above the 2 GiB file; the external tier keeps the
    // default settings; the composite tier swaps in an external digest that returns empty text.
    if (tier == "streamed") settings.tierLimit = 2 * kRssFileSize;
    if (tier == "composite")
        settings.externalDigest = [](const std::string&, const std::string&) {
            return std::string();
        };
    const std::string text = FileDigest(path, settings).text;
    // On Linux ru_maxrss is in KiB; RUSAGE_CHILDREN reports the largest peak among the waited-for
    // children, such as the external tool.
    rusage own{}, children{};
    ::getrusage(RUSAGE_SELF, &own);
    ::getrusage(RUSAGE_CHILDREN, &children);
    // This is the line PeakMemory parses with sscanf.
    std::printf("%ld %ld %s\n", own.ru_maxrss, children.ru_maxrss, text.c_str());
    return 0;
}

void PeakMemory(const std::string& folder, const std::string& self) {
    const std::string path = folder + "/sparse-2GiB.bin";
    // ftruncate extends the empty file to 2 GiB without writing any data, so it reads back as
    // zeros and takes almost no disk space.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kRssFileSize)) != 0)
        throw std::runtime_error("cannot make " + path);
    ::close(fd);
    std::printf("\nPeak RSS digesting a 2 GiB sparse file (MD5), one fresh process per tier\n");
    std::printf("%-44s %12s %12s  %s\n", "tier", "program", "tool", "goal < 64 MiB");
    const struct {
        const char* tier;
        const char* label;
    } tiers[] = {{"streamed", "streamed (tier limit raised above the size)"},
                 {"external", "above the limit: external tool answers"},
                 {"composite", "above the limit: composite of 1 GiB chunks"}};
    for (const auto& t : tiers) {
        const auto start = Clock::now();
        // Each tier runs in a fresh copy of this program, so its peak is not raised by the
        // throughput buffers of this process.
        const Outcome<std::string> ran =
            RunConsoleCommand(ShellQuote(self) + " --rss-child " + t.tier + " " + ShellQuote(path));
        // A failed command leaves the output empty; the sscanf below then fails and the row
        // reports failure.
        const std::string output = ran ? *ran : std::string();
        const double seconds = Seconds(start);
        long own = 0, children = 0;
        char text[200] = "";
        // Both numbers are required and the digest text is optional, read up to 199 characters
        // into the 200-byte buffer.
        if (std::sscanf(output.c_str(), "%ld %ld %199s", &own, &children, text) < 2) {
            std::printf("%-44s failed: %s\n", t.label, output.c_str());
            continue;
        }
        const double ownMiB = static_cast<double>(own) / 1024;
        const double toolMiB = static_cast<double>(children) / 1024;
        const bool external = std::strcmp(t.tier, "external") == 0;
        // The tool's memory counts toward the goal only for the external tier.
        const bool met = ownMiB < kRssGoalMiB && (!external || toolMiB < kRssGoalMiB);
        std::printf("%-44s %8.1f MiB %8.1f MiB  %s  (%.1f s, %s)\n", t.label, ownMiB,
                    external ? toolMiB : 0.0, met ? "met" : "MISSED", seconds, text);
        std::fflush(stdout);
    }
    std::filesystem::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
    // The program's own path, used both to start child processes and to find the helper directory.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Child mode needs exactly three arguments and is checked before any option parsing.
    if (argc == 4 && std::strcmp(argv[1], "--rss-child") == 0)
        return RssChild(argv[2], argv[3], self);
    std::uint64_t mib = 1024;
    int reps = 3;
    std::string only;  // ",MD5,SHA1," when given
    // Reads flag-value pairs; unknown flags are skipped, and a final flag with no value is
    // ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        // A value that is not a number parses as 0 and falls through to the usage message.
        if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoull(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--reps") == 0) reps = std::atoi(argv[i + 1]);
        // Wrapped in commas to match the form Wanted searches for.
        if (std::strcmp(argv[i], "--only") == 0) only = std::string(",") + argv[i + 1] + ",";
    }
    if (mib == 0 || reps < 1) {
        std::fprintf(stderr, "usage: bench_digest [--mib N] [--reps N] [--only MD5,SHA1,...]\n");
        return 2;
    }
    SetHelperDirectory(FindHelperDirectory(self));
    // mkdtemp replaces the XXXXXX in place, writing through the string's own buffer.
    std::string folder = (std::filesystem::temp_directory_path() / "morvell-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    int status = 0;
    try {
        std::ifstream load("/proc/loadavg");
        std::string loadAverage;
        std::getline(load, loadAverage);
        std::printf("load average at start: %s (2 cores here; figures are noisy above ~1)\n",
                    loadAverage.c_str());
        Throughput(folder, mib * kMiB, reps, only);
        PeakMemory(folder, self);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_digest: %s\n", error.what());
        status = 1;
    }
    // The error_code overload keeps a failed cleanup from throwing, so the status set above is
    // what gets returned.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
