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

// Least time between two redraws, in milliseconds. It caps the line at four redraws a second,
// except for the first draw of each job.
constexpr std::int64_t kRedrawMs = 250;

// Rounds to whole seconds, then writes "m:ss" below an hour and "h:mm:ss" from an hour on. For
// example, 59.6 rounds to 60 and gives "1:00", and 3725.4 gives "1:02:05".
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
    // Zeroed so that a failed ioctl leaves nothing half-read. A stream that is no terminal makes
    // the ioctl fail, and the 0 it then returns keeps FitToWidth from cutting.
    winsize size{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace

// Divides by 1024 until the value is under 1024, stopping at PiB. Counts under 1 KiB are printed
// exactly, so 1000 gives "1000 B" and 1536 gives "1.5 KiB".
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

ProgressMeter::ProgressMeter(std::FILE* out) : out_(out) {}

// A folder phase replaces its side whole, which clears the counts of any earlier run and stamps
// the start that the rate is measured from.
void ProgressMeter::PhaseStarted(JobPhase phase) {
    matching_ = phase == JobPhase::kMatching;
    if (matching_) {
        row_ = rows_ = 0;
    } else {
        SideOf(phase) = Side{.running = true, .startMs = ClockMs()};
    }
    firstDraw_ = true;  // the first line of each job is drawn at once
}

void ProgressMeter::PhaseEnded(JobPhase phase, std::int64_t) {
    if (phase != JobPhase::kMatching) SideOf(phase).running = false;
}

// Bytes add onto the total that PhaseStarted cleared. A path whose stat fails adds nothing, so the
// total can fall short.
void ProgressMeter::Listed(JobPhase phase, int files, std::span<const std::string> paths) {
    Side& side = SideOf(phase);
    side.files = files;
    for (const std::string& path : paths) {
        // Listed files may lie deeper than one call can name.
        if (const Outcome<struct stat> info = StatPath(path))
            side.bytes += static_cast<std::uint64_t>(info->st_size);
    }
    Draw();
}

void ProgressMeter::FolderProgress(JobPhase phase, const FolderCounts& counts) {
    Side& side = SideOf(phase);
    // Empty files count as done along with kept ones.
    side.filesDone = counts.kept + counts.empty;
    side.bytesDone = counts.bytes;
    Draw();
}

void ProgressMeter::MatchingProgress(int row, int rows, int) {
    row_ = row;
    rows_ = rows;
    Draw();
}

// With both jobs running: "original 10/20 and comparison 5/30 files, …". With one job: "original
// folder: 10/20 files, …". The time left is the remaining bytes divided by the rate since the
// earlier start.
std::string ProgressMeter::FoldersLine(std::int64_t now) const {
    // The running jobs' files each, their bytes together, the rate since the first began.
    std::string files;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytes = 0;
    std::int64_t startMs = now;
    const bool both = sides_[0].running && sides_[1].running;
    for (int i = 0; i < 2; ++i) {
        const Side& side = sides_[i];
        if (!side.running) continue;
        if (!files.empty()) files += " and ";
        files += std::string(i == 0 ? "original" : "comparison") + (both ? " " : " folder: ") +
                 std::to_string(side.filesDone) + "/" + std::to_string(side.files);
        bytesDone += side.bytesDone;
        bytes += side.bytes;
        startMs = std::min(startMs, side.startMs);
    }
    const double seconds = static_cast<double>(now - startMs) / 1000.0;
    const double rate = seconds > 0 ? static_cast<double>(bytesDone) / seconds : 0;
    // Clamped to zero when more bytes were done than were listed.
    const std::uint64_t left = bytes > bytesDone ? bytes - bytesDone : 0;
    std::string line = files + " files, " + ByteText(bytesDone) + " of " + ByteText(bytes) + ", " +
                       ByteText(static_cast<std::uint64_t>(rate)) + "/s, ";
    // Until some bytes are done at a known rate, no estimate is given.
    line += rate > 0 && bytesDone > 0 ? DurationText(static_cast<double>(left) / rate) + " left"
                                      : std::string("--:-- left");
    return line;
}

void ProgressMeter::Draw() {
    const std::int64_t now = ClockMs();
    if (!firstDraw_ && now - lastDrawMs_ < kRedrawMs) return;
    firstDraw_ = false;
    lastDrawMs_ = now;

    std::string line = matching_
                           ? "matching: row " + std::to_string(row_) + "/" + std::to_string(rows_)
                           : FoldersLine(now);
    // "\r" returns to the line's start and "\033[K" erases the rest, so a shorter line leaves no
    // tail of the old one.
    std::fprintf(out_, "\r\033[K%s", FitToWidth(std::move(line), TerminalColumns(out_)).c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ProgressMeter::Finish() {
    // The line is erased only if one was drawn. Clearing drawn_ afterwards makes a second call do
    // nothing.
    if (!drawn_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    drawn_ = false;
}

}  // namespace morvell::cli
