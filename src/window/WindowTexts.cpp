// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/WindowTexts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "digest/AsciiText.h"
#include "digest/FileDigest.h"
#include "scan/ScanState.h"
#include "window/Language.h"

namespace morvell {

std::string DisplayName(std::string_view path, std::int32_t prefixLength) {
    // A negative prefix counts as 0, and a path no longer than the prefix gives the empty name:
    // path "/a/b" with prefix 4 gives "".
    if (prefixLength < 0) prefixLength = 0;
    auto prefix = static_cast<std::size_t>(prefixLength);
    if (path.size() <= prefix) return {};
    std::string name;
    AppendDisplayName(name, path.substr(prefix));
    return name;
}

void AppendDisplayName(std::string& out, std::string_view name) {
    const std::size_t slash = name.rfind('/');
    // The offset counts from out's old size, so earlier text in out keeps its case and only bytes
    // after the last slash are lowered: out "x" plus "Dir/File" gives start 5 and "xDir/file".
    const std::size_t start = out.size() + (slash == std::string_view::npos ? 0 : slash + 1);
    out += name;
    std::transform(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                   out.begin() + static_cast<std::ptrdiff_t>(start), AsciiLower);
}

std::string SlowFileStatusText(std::uint64_t size, std::uint64_t tierLimit) {
    // A zero limit falls back to kTierLimit, so the division below never divides by zero.
    if (tierLimit == 0) tierLimit = kTierLimit;
    // Two decimals, halves up; the small addend keeps 1.125 from landing just below the half.
    const double scaled =
        static_cast<double>(size) / static_cast<double>(tierLimit) * 100.0 + 1e-12;
    double whole = 0;
    // Rounding by hand, halves up: size 1125 with limit 1000 gives scaled 112.5, fraction 0.5,
    // whole 113, shown as "1.13".
    const double fraction = std::modf(scaled, &whole);
    if (fraction >= 0.5) whole += 1;
    char number[64];
    // "%.13g" drops trailing zeros, so 200 hundredths print as "2" and 150 as "1.5".
    std::snprintf(number, sizeof number, "%.13g", whole / 100.0);
    return FillText(Tr("WindowTexts", " 当前文件计算缓慢 (体积：%1GB)"), {number});
}

namespace {

std::string BusyText(JobPhase phase) {
    return phase == JobPhase::kOriginalFolder ? Tr("WindowTexts", " 正在生成原始文件夹文件比对值")
                                              : Tr("WindowTexts", " 正在生成比对文件夹文件比对值");
}

std::string_view ProgressBox(JobPhase phase) {
    return phase == JobPhase::kOriginalFolder ? control::kOriginalProgress
                                              : control::kComparisonProgress;
}

std::string EndText(JobPhase phase, std::int64_t elapsedSeconds) {
    // Any phase other than the two folder phases takes the matching's end text.
    const std::string text =
        phase == JobPhase::kOriginalFolder ? Tr("WindowTexts", " 原始比对值生成完毕(%1s)")
        : phase == JobPhase::kComparisonFolder ? Tr("WindowTexts", " 比对值生成完毕(%1s)")
                                               : Tr("WindowTexts", " 比对操作执行完毕(%1s)");
    return FillText(text, {std::to_string(elapsedSeconds)});
}

std::string MatchingProgressText(int row, int listed) {
    return FillText(Tr("WindowTexts", " 正在比对文件，比对进度%1/%2"),
                    {std::to_string(row), std::to_string(listed)});
}

// Names are joined by '|' with no trailing separator; each is passed through DisplayName with
// prefix 0, which lowers its part after the last slash.
std::string JoinedNames(const RowMatches& matches) {
    std::string names;
    for (std::size_t i = 0; i < matches.names.size(); ++i) {
        if (i > 0) names += '|';
        names += DisplayName(matches.names[i], 0);
    }
    return names;
}

}  // namespace

// A non-positive interval is always due; otherwise the first call after Restart is due, then one
// at least intervalMs after the last due call: with 50, calls at 0, 30 and 60 ms give due, not
// due, due.
bool Pacer::Due() {
    if (intervalMs_ <= 0) return true;
    const std::int64_t now = ClockMs();
    if (!started_ || now - lastMs_ >= intervalMs_) {
        started_ = true;
        lastMs_ = now;
        return true;
    }
    return false;
}

std::string FolderProgressText(const FolderCounts& counts) {
    std::string text = " " + std::to_string(counts.kept);
    if (counts.empty > 0) text += "(" + std::to_string(counts.empty) + ")";
    return text + "/" + std::to_string(counts.listed);
}

WindowTexts::WindowTexts(Controls& controls, int progressIntervalMs)
    : controls_(controls), pacer_(progressIntervalMs) {}

void WindowTexts::PhaseStarted(JobPhase phase) {
    pacer_.Restart();
    progressPending_ = false;
    scrollRow_ = -1;
    if (phase == JobPhase::kMatching) {
        progressShown_ = lastRow_ = listed_ = matched_ = 0;
        countPending_ = false;
        controls_.SetText(control::kMatchedCount, " 0");
    } else {
        controls_.SetText(control::kStatusLine, BusyText(phase));
    }
}

void WindowTexts::SlowFile(JobPhase, std::uint64_t size, std::uint64_t tierLimit) {
    controls_.SetText(control::kStatusLine, SlowFileStatusText(size, tierLimit));
}

void WindowTexts::SlowFileDone(JobPhase phase) {
    // The slow-file note stands for one file; the busy text comes back after it.
    controls_.SetText(control::kStatusLine, BusyText(phase));
}

void WindowTexts::FolderProgress(JobPhase phase, const FolderCounts& counts) {
    // due_ is kept because the RowAdded that may follow for the same file scrolls only when its
    // progress was shown.
    due_ = pacer_.Due();
    progressPending_ = !due_;
    if (due_)
        controls_.SetText(ProgressBox(phase), FolderProgressText(counts));
    else
        pending_ = counts;  // zero-byte files after the last kept one do not show in it
}

// The row and its cells are always written; only the scroll waits, for a later due row or for
// PhaseEnded.
void WindowTexts::RowAdded(const RowRecord& row) {
    const int index = controls_.AppendRow(std::to_string(row.number));
    controls_.SetCell(index, kNameColumn, DisplayName(row.name, 0));
    controls_.SetCell(index, kDigestColumn, row.digest.Text());
    if (due_) {
        controls_.ScrollToRow(index);
        scrollRow_ = -1;
    } else {
        scrollRow_ = index;
    }
}

void WindowTexts::MatchingProgress(int row, int, int listed) {
    // Row and listed are kept even when not due, so PhaseEnded can still show the last progress
    // text.
    lastRow_ = row;
    listed_ = listed;
    due_ = pacer_.Due();
    if (!due_) return;
    controls_.SetText(control::kStatusLine, MatchingProgressText(row, listed));
    progressShown_ = row;
    if (countPending_) ShowMatchedCount(matched_);
    FlushScroll();
}

// This relies on due_ from the MatchingProgress just before it; when that was not due, the count
// and scroll are left for the next due progress or for PhaseEnded.
void WindowTexts::RowMatched(const RowMatches& matches) {
    controls_.SetCell(matches.position, kMatchCountColumn, std::to_string(matches.names.size()));
    controls_.SetCell(matches.position, kMatchNamesColumn, JoinedNames(matches));
    matched_ = matches.matchedRows;
    if (due_) {
        ShowMatchedCount(matched_);
        controls_.ScrollToRow(matches.position);
    } else {
        countPending_ = true;
        scrollRow_ = matches.position;
    }
}

void WindowTexts::PhaseEnded(JobPhase phase, std::int64_t elapsedSeconds) {
    if (phase == JobPhase::kMatching) {
        // The last matching text is written only if rows were reported and it differs from the one
        // already shown.
        if (lastRow_ > 0 && progressShown_ != lastRow_)
            controls_.SetText(control::kStatusLine, MatchingProgressText(lastRow_, listed_));
        if (countPending_) ShowMatchedCount(matched_);
    } else if (progressPending_) {
        controls_.SetText(ProgressBox(phase), FolderProgressText(pending_));
        progressPending_ = false;
    }
    // The pending scroll and progress come first, so the end text is the last thing written to the
    // status line.
    FlushScroll();
    controls_.SetText(control::kStatusLine, EndText(phase, elapsedSeconds));
}

void WindowTexts::ShowMatchedCount(int matched) {
    controls_.SetText(control::kMatchedCount, " " + std::to_string(matched));
    countPending_ = false;
}

void WindowTexts::FlushScroll() {
    // -1 means no scroll is waiting.
    if (scrollRow_ < 0) return;
    controls_.ScrollToRow(scrollRow_);
    scrollRow_ = -1;
}

}  // namespace morvell
