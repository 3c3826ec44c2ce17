// SPDX-License-Identifier: GPL-3.0-or-later
// A folder of a million entries (zero-byte files, so that only the listing and the per-file work
// count): the time and the memory of listing it, and of the original-folder job over it.
//
//   bench_listing [entries=1000000] [folder=/tmp/morvell-bench-listing-<entries>]
//
// The folder is made on first use and kept for later runs. Figures: the median of three runs for
// time; resident memory as the kernel counts it before and after (and the peak).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "scan/FolderListing.h"
#include "scan/ScanState.h"
#include "window/Controls.h"
#include "window/WindowJobs.h"

namespace {

using Clock = std::chrono::steady_clock;

// Resident memory now, in MiB.
double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double PeakMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

// Controls that keep the texts and count the rows, as cheaply as can be.
class CountingControls : public morvell::Controls {
  public:
    void SetText(std::string_view control, std::string text) override {
        texts_[std::string(control)] = std::move(text);
    }
    std::string Text(std::string_view control) const override {
        auto it = texts_.find(std::string(control));
        return it == texts_.end() ? std::string() : it->second;
    }
    void ClearTable() override { rows_ = 0; }
    int AppendRow(std::string) override { return rows_++; }
    void SetCell(int, int, std::string) override {}
    std::string Cell(int, int) const override { return {}; }
    int RowCount() const override { return rows_; }
    void ResetMatchColumns() override {}
    void ScrollToRow(int) override {}
    void SetInputsEnabled(bool) override {}

  private:
    std::map<std::string, std::string> texts_;
    int rows_ = 0;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const long entries = argc > 1 ? std::atol(argv[1]) : 1000000;
    const std::string folder =
        argc > 2 ? argv[2] : "/tmp/morvell-bench-listing-" + std::to_string(entries);

    if (::mkdir(folder.c_str(), 0755) == 0) {
        std::printf("making %ld files in %s ...\n", entries, folder.c_str());
        const auto start = Clock::now();
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        char name[64];
        for (long i = 0; i < entries; ++i) {
            std::snprintf(name, sizeof name, "file-%07ld.dat", i);
            const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) {
                std::perror(name);
                return 1;
            }
            ::close(fd);
        }
        ::close(dir);
        std::printf("made in %.1f s\n",
                    std::chrono::duration<double>(Clock::now() - start).count());
    }

    std::printf("folder: %s\n", folder.c_str());
    std::vector<double> listingSeconds;
    std::vector<std::string> files;
    const double before = ResidentMiB();
    double listed = 0;
    for (int run = 0; run < 3; ++run) {
        files.clear();
        files.shrink_to_fit();
        const auto start = Clock::now();
        const int count = morvell::ListFolderFiles(folder, files, 1);
        listingSeconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        listed = count;
    }
    const double afterListing = ResidentMiB();
    std::printf(
        "listing:   %.0f files, median %.2f s (%.0f files/s), resident %.0f -> %.0f MiB "
        "(%.0f bytes per file), peak %.0f MiB\n",
        listed, Median(listingSeconds), listed / Median(listingSeconds), before, afterListing,
        (afterListing - before) * (1 << 20) / std::max(listed, 1.0), PeakMiB());
    files.clear();
    files.shrink_to_fit();

    std::vector<double> jobSeconds;
    std::string progress;
    for (int run = 0; run < 3; ++run) {
        morvell::ScanState state;
        CountingControls controls;
        morvell::WindowFolderJobSettings settings;
        settings.folder = folder;
        state.JobStartMs = morvell::ClockMs();
        const auto start = Clock::now();
        morvell::OriginalJob(state, controls, settings);
        jobSeconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        progress = controls.Text(morvell::control::kStatusLine);
    }
    std::printf("job:       median %.2f s (%.0f files/s), status \"%s\", peak %.0f MiB\n",
                Median(jobSeconds), listed / Median(jobSeconds), progress.c_str(), PeakMiB());
    return 0;
}
