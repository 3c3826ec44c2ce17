// SPDX-License-Identifier: GPL-3.0-or-later
// Times MatchingJob on 1,000,000 original x 1,000,000 comparison digests, with a realistic share of
// matches and duplicates, against a do-nothing Controls and against a RowStore-backed one (what
// the window keeps its rows in). Prints the median of a few runs and the peak RSS.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "window/Controls.h"
#include "window/RowStore.h"
#include "window/WindowJobs.h"

namespace {

using namespace morvell;

// Controls that keeps nothing: every read returns empty or zero, AppendRow always answers row 0,
// and only SetText and SetCell do any work, counting calls, so a run against it times the matching
// alone.
class NullControls : public Controls {
  public:
    void SetText(std::string_view, std::string) override { ++writes; }
    std::string Text(std::string_view) const override { return {}; }
    void ClearTable() override {}
    int AppendRow(std::string) override { return 0; }
    void SetCell(int, int, std::string) override { ++writes; }
    std::string Cell(int, int) const override { return {}; }
    int RowCount() const override { return 0; }
    void ResetMatchColumns() override {}
    void ScrollToRow(int) override {}
    void SetInputsEnabled(bool) override {}
    // Number of SetText and SetCell calls made on this object.
    long writes = 0;
};

// Rows and cells go into a RowStore: AppendRow returns the index Append gives, and SetCell stores
// the text without counting it; every other call keeps NullControls' behaviour.
class StoreControls : public NullControls {
  public:
    int AppendRow(std::string caption) override { return rows.Append(std::move(caption)); }
    void SetCell(int row, int column, std::string text) override {
        rows.Set(row, column, std::move(text));
    }
    RowStore rows;
};

// 32 uppercase hex characters from two 64-bit draws, lowest nibble first: if a ends in 0x1F,
// text[0] is 'F' and text[1] is '1'.
std::string RandomDigest(std::mt19937_64& rng) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text(32, '0');
    std::uint64_t a = rng(), b = rng();
    for (int i = 0; i < 16; ++i) {
        text[i] = kHex[(a >> (4 * i)) & 15];
        text[16 + i] = kHex[(b >> (4 * i)) & 15];
    }
    return text;
}

// The process's highest resident size so far, which on Linux getrusage gives in kilobytes; it
// never goes down.
long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// After Generate each of the four lists holds n entries; a path and a digest share an index but
// not a file.
struct Data {
    std::vector<std::string> originalDigests, originalPaths, comparisonDigests, comparisonPaths;
};

// Half of the original files have a copy in the comparison folder; 5% of those have a second
// copy; 2% of the original files repeat an earlier original's content; the rest of the comparison
// folder is unrelated. Both lists are shuffled so that matches land anywhere.
Data Generate(int n) {
    // A fixed seed, so every run and every call of Generate sees the same input.
    std::mt19937_64 rng(12345);
    Data d;
    d.originalDigests.reserve(n);
    for (int i = 0; i < n; ++i) {
        // The i > 0 test keeps the modulo off an empty list; about 2 in 100 later digests repeat
        // an earlier one.
        if (i > 0 && rng() % 100 < 2)
            d.originalDigests.push_back(d.originalDigests[rng() % d.originalDigests.size()]);
        else
            d.originalDigests.push_back(RandomDigest(rng));
    }
    // Stops once the comparison list reaches n entries, so the extra copies below can never push
    // it past n.
    for (int i = 0; i < n && static_cast<int>(d.comparisonDigests.size()) < n; ++i) {
        if (rng() % 2 == 0) continue;
        d.comparisonDigests.push_back(d.originalDigests[i]);
        // The size is checked again because the copy just added may have filled the list.
        if (rng() % 100 < 5 && static_cast<int>(d.comparisonDigests.size()) < n)
            d.comparisonDigests.push_back(d.originalDigests[i]);
    }
    // The rest is random: for n = 1,000,000 about 500,000 copies and 25,000 second copies leave
    // about 475,000 to fill.
    while (static_cast<int>(d.comparisonDigests.size()) < n)
        d.comparisonDigests.push_back(RandomDigest(rng));
    std::shuffle(d.comparisonDigests.begin(), d.comparisonDigests.end(), rng);
    // The folder number cycles through the index, e.g. i = 1000 gives Folder3/file1000.dat and
    // Backup9/File1000.DAT.
    for (int i = 0; i < n; ++i) {
        d.originalPaths.push_back("/data/original/Folder" + std::to_string(i % 997) + "/file" +
                                  std::to_string(i) + ".dat");
        d.comparisonPaths.push_back("/data/comparison/Backup" + std::to_string(i % 991) + "/File" +
                                    std::to_string(i) + ".DAT");
    }
    return d;
}

// Each run starts from a fresh ScanState copied from the data, because MatchingJob changes the
// state it is given. Only the MatchingJob call is timed. matched and remaining keep the last run's
// values.
template <class MakeControls>
double MedianSeconds(const Data& data, int n, int runs, MakeControls make, int* matched,
                     std::size_t* remaining) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        ScanState state;
        state.OriginalDigests = data.originalDigests;
        state.OriginalPaths = data.originalPaths;
        state.OriginalFileCount = n;
        state.ComparisonDigests = data.comparisonDigests;
        state.ComparisonPaths = data.comparisonPaths;
        state.ComparisonStamps.assign(data.comparisonPaths.size(), FileStamp{1, 1});
        // 17 is the length of the prefix that Generate puts before every comparison path.
        state.ComparisonPrefixLength = 17;  // "/data/comparison/"
        state.JobStartMs = ClockMs();
        // The controls are made before the clock starts, so building a StoreControls' rows is
        // never timed.
        auto controls = make();
        auto start = std::chrono::steady_clock::now();
        MatchingJob(state, *controls);
        auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double>(end - start).count());
        *matched = state.MatchedCount;
        *remaining = state.ComparisonDigests.size();
    }
    // Sorting and taking the middle gives times[2] for 5 runs; with an even count it takes the
    // upper of the two middle values.
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which makes every list empty.
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int runs = 5;
    Data data = Generate(n);
    // Read before any run, so the final report can set the cost of the input apart from the jobs'
    // peak.
    const long dataRssKb = PeakRssKb();
    std::printf("matching %d original x %zu comparison digests, median of %d runs\n", n,
                data.comparisonDigests.size(), runs);

    int matched = 0;
    std::size_t remaining = 0;
    // The matched and remaining values come from the last trivial run and are printed before the
    // second call overwrites them.
    double nullTime = MedianSeconds(
        data, n, runs, [] { return std::make_unique<NullControls>(); }, &matched, &remaining);
    std::printf("  trivial controls:   %.3f s  (matched rows %d, comparison entries left %zu)\n",
                nullTime, matched, remaining);

    double storeTime = MedianSeconds(
        data, n, runs,
        [n] {
            // Each run's store already holds n rows captioned "1" to "n", the way the window's
            // table would.
            auto controls = std::make_unique<StoreControls>();
            for (int i = 0; i < n; ++i) controls->AppendRow(std::to_string(i + 1));
            return controls;
        },
        &matched, &remaining);
    std::printf("  row-store controls: %.3f s\n", storeTime);
    // The trivial time as a share of 2 seconds, e.g. 1.2 s prints 0.60x.
    std::printf("  goal 2 s: trivial %.2fx of the goal\n", nullTime / 2.0);
    std::printf("peak RSS: %.1f MiB (%.1f MiB of it reached while generating the input)\n",
                static_cast<double>(PeakRssKb()) / 1024.0, static_cast<double>(dataRssKb) / 1024.0);
    return 0;
}
