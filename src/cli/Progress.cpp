// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "digest/LongPath.h"
#include "scan/ScanState.h"

namespace morvell::cli {

namespace {

constexpr std::int64_t kRedrawMs = 250;

std::string DurationText(double seconds) {
    auto total = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

// The terminal's width in columns, asked at every redraw so that a resize is followed; 0 when
// the output is no terminal.
int TerminalColumns(std::FILE* out) {
    winsize size{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace

std::string ByteText(std::uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string FitToWidth(std::string line, int columns) {
    // The last column stays free: a line that fills it wraps on some terminals.
    if (columns > 0 && line.size() >= static_cast<std::size_t>(columns))
        line.resize(static_cast<std::size_t>(columns - 1));
    return line;
}

ProgressMeter::ProgressMeter(std::FILE* out) : out_(out), phaseStartMs_(ClockMs()) {}

void ProgressMeter::PhaseStarted(JobPhase phase) {
    phase_ = phase;
    phaseStartMs_ = ClockMs();
    filesDone_ = files_ = row_ = rows_ = 0;
    bytesDone_ = bytes_ = 0;
    firstDraw_ = true;  // the first line of each job is drawn at once
}

void ProgressMeter::Listed(JobPhase, int files, std::span<const std::string> paths) {
    files_ = files;
    for (const std::string& path : paths) {
        // Listed files may lie deeper than one call can name.
        if (const Outcome<struct stat> info = StatPath(path))
            bytes_ += static_cast<std::uint64_t>(info->st_size);
    }
    Draw();
}

void ProgressMeter::FolderProgress(JobPhase, const FolderCounts& counts) {
    filesDone_ = counts.kept + counts.empty;
    bytesDone_ = counts.bytes;
    Draw();
}

void ProgressMeter::MatchingProgress(int row, int rows, int) {
    row_ = row;
    rows_ = rows;
    Draw();
}

void ProgressMeter::Draw() {
    const std::int64_t now = ClockMs();
    if (!firstDraw_ && now - lastDrawMs_ < kRedrawMs) return;
    firstDraw_ = false;
    lastDrawMs_ = now;

    std::string line;
    if (phase_ == JobPhase::kMatching) {
        line = "matching: row " + std::to_string(row_) + "/" + std::to_string(rows_);
    } else {
        const double seconds = static_cast<double>(now - phaseStartMs_) / 1000.0;
        const double rate = seconds > 0 ? static_cast<double>(bytesDone_) / seconds : 0;
        const std::uint64_t left = bytes_ > bytesDone_ ? bytes_ - bytesDone_ : 0;
        line = phase_ == JobPhase::kOriginalFolder ? "original folder: " : "comparison folder: ";
        line += std::to_string(filesDone_) + "/" + std::to_string(files_) + " files, " +
                ByteText(bytesDone_) + " of " + ByteText(bytes_) + ", " +
                ByteText(static_cast<std::uint64_t>(rate)) + "/s, ";
        line += rate > 0 && bytesDone_ > 0
                    ? DurationText(static_cast<double>(left) / rate) + " left"
                    : std::string("--:-- left");
    }
    std::fprintf(out_, "\r\033[K%s", FitToWidth(std::move(line), TerminalColumns(out_)).c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ProgressMeter::Finish() {
    if (!drawn_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    drawn_ = false;
}

}  // namespace morvell::cli
