// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scan/JobEvents.h"

namespace morvell::cli {

// "12.3 MiB"
std::string ByteText(std::uint64_t bytes);

// A one-line progress display for a terminal, made from the jobs' counters: files and bytes of
// the folder at hand done of its total, the rate and the time left; the row being matched.
// Redrawn at most four times a second, cut to the terminal's width as it is at each redraw.
class ProgressMeter : public JobObserver {
  public:
    explicit ProgressMeter(std::FILE* out);

    void PhaseStarted(JobPhase phase) override;
    void Listed(JobPhase phase, int files, std::span<const std::string> paths) override;
    void FolderProgress(JobPhase phase, const FolderCounts& counts) override;
    void MatchingProgress(int row, int rows, int listed) override;

    // Erases the line.
    void Finish();

  private:
    void Draw();

    std::FILE* out_;
    JobPhase phase_ = JobPhase::kOriginalFolder;
    std::int64_t phaseStartMs_;
    int filesDone_ = 0;
    int files_ = 0;
    std::uint64_t bytesDone_ = 0;
    std::uint64_t bytes_ = 0;
    int row_ = 0;
    int rows_ = 0;
    std::int64_t lastDrawMs_ = 0;
    bool firstDraw_ = true;
    bool drawn_ = false;
};

// The line cut to `columns` terminal columns (it holds ASCII only); whole when `columns` is 0.
std::string FitToWidth(std::string line, int columns);

}  // namespace morvell::cli
