// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "digest/FileDigest.h"
#include "scan/JobEvents.h"
#include "window/Controls.h"

namespace morvell {

// The name shown to the user for a listed path: the bytes after the first `prefixLength`, with the
// file's own name lower-cased (folder names keep their case). Empty when nothing follows the
// prefix.
std::string DisplayName(std::string_view path, std::int32_t prefixLength);
// The shown name of a path already relative to its folder, appended to `out`.
void AppendDisplayName(std::string& out, std::string_view name);

// " 当前文件计算缓慢 (体积：<G>GB)" in the window's language, G = size / tierLimit rounded to two
// decimals, halves up, "%.13g".
std::string SlowFileStatusText(std::uint64_t size, std::uint64_t tierLimit = kTierLimit);

// Decides when a progress text is worth sending: every time with interval 0, else the first time
// and then at most once per interval.
class Pacer {
  public:
    explicit Pacer(int intervalMs) : intervalMs_(intervalMs) {}
    bool Due();
    void Restart() { started_ = false; }

  private:
    int intervalMs_;
    bool started_ = false;
    std::int64_t lastMs_ = 0;
};

// The window's face of the jobs: the status texts, progress texts, table rows and cells the
// window shows for each job event, written into the controls. Every row and cell is written in
// full; intermediate progress texts (and the scrolling that goes with them) at most once per
// interval, and the last progress text of a job always.
class WindowTexts : public JobObserver {
  public:
    WindowTexts(Controls& controls, int progressIntervalMs);

    void PhaseStarted(JobPhase phase) override;
    void SlowFile(JobPhase phase, std::uint64_t size, std::uint64_t tierLimit) override;
    void SlowFileDone(JobPhase phase) override;
    void FolderProgress(JobPhase phase, const FolderCounts& counts) override;
    void RowAdded(const RowRecord& row) override;
    void MatchingProgress(int row, int rows, int listed) override;
    void RowMatched(const RowMatches& matches) override;
    void PhaseEnded(JobPhase phase, std::int64_t elapsedSeconds) override;

  private:
    void ShowMatchedCount(int matched);
    void FlushScroll();

    Controls& controls_;
    Pacer pacer_;
    bool due_ = false;  // whether the file or row at hand shows its progress
    // A folder job's progress text not shown yet: the counts as they stood at its last kept file.
    bool progressPending_ = false;
    FolderCounts pending_;
    int scrollRow_ = -1;  // a row to scroll to, not scrolled to yet
    // The matching.
    int progressShown_ = 0;
    int lastRow_ = 0;
    int listed_ = 0;
    int matched_ = 0;
    bool countPending_ = false;
};

// " <kept>/<listed>", with "(<empty>)" after kept when zero-byte files were found.
std::string FolderProgressText(const FolderCounts& counts);

}  // namespace morvell
