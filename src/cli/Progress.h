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
// the folder at hand (or of both, while both sides' jobs run) done of their total, the rate and
// the time left; the row being matched. Redrawn at most four times a second, cut to the
// terminal's width as it is at each redraw. Its events come one at a time.
class ProgressMeter : public JobObserver {
  public:
    explicit ProgressMeter(std::FILE* out);

    void PhaseStarted(JobPhase phase) override;
    void Listed(JobPhase phase, int files, std::span<const std::string> paths) override;
    void FolderProgress(JobPhase phase, const FolderCounts& counts) override;
    void MatchingProgress(int row, int rows, int listed) override;
    void PhaseEnded(JobPhase phase, std::int64_t elapsedSeconds) override;

    // Erases the line.
    void Finish();

  private:
    // One folder's job.
    struct Side {
        bool running = false;
        std::int64_t startMs = 0;
        int filesDone = 0;
        int files = 0;
        std::uint64_t bytesDone = 0;
        std::uint64_t bytes = 0;
    };
    Side& SideOf(JobPhase phase) { return sides_[phase == JobPhase::kOriginalFolder ? 0 : 1]; }
    std::string FoldersLine(std::int64_t now) const;
    void Draw();

    std::FILE* out_;
    bool matching_ = false;
    Side sides_[2];  // the original folder's job, the comparison folder's
    int row_ = 0;
    int rows_ = 0;
    std::int64_t lastDrawMs_ = 0;
    bool firstDraw_ = true;
    bool drawn_ = false;
};

// The line cut to `columns` terminal columns (it holds ASCII only); whole when `columns` is 0.
std::string FitToWidth(std::string line, int columns);

}  // namespace morvell::cli
