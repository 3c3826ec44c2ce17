#include "cli/Progress.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "digest/LongPath.h"
#include "scan/Controls.h"
#include "scan/FolderListing.h"
#include "scan/ScanState.h"

namespace morvell::cli {

namespace {

constexpr std::int64_t kRedrawMs = 250;

// Files done according to a folder job's progress text " k/N" or " k(e)/N": k digested and e
// empty. Files that could not be read do not show in it, so this may lag a little.
std::size_t FilesDone(std::string_view text) {
    std::size_t done = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && *p == ' ') ++p;
    std::size_t value = 0;
    auto result = std::from_chars(p, end, value);
    if (result.ec != std::errc()) return 0;
    done = value;
    p = result.ptr;
    if (p < end && *p == '(') {
        result = std::from_chars(p + 1, end, value);
        if (result.ec == std::errc()) done += value;
    }
    return done;
}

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

}  // namespace

std::vector<std::uint64_t> ListedByteSums(const std::string& folder, bool includeSubfolders) {
    std::vector<std::string> paths;
    ListFolderFiles(folder, paths, includeSubfolders ? 1 : 0);
    std::vector<std::uint64_t> sums(paths.size() + 1, 0);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        struct stat st {};
        // Listed files may lie deeper than one call can name.
        std::uint64_t size =
            StatPath(paths[i], &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        sums[i + 1] = sums[i] + size;
    }
    return sums;
}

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

ProgressMeter::ProgressMeter(std::vector<std::uint64_t> originalSums,
                             std::vector<std::uint64_t> comparisonSums, std::FILE* out)
    : originalSums_(std::move(originalSums)),
      comparisonSums_(std::move(comparisonSums)),
      out_(out),
      startMs_(ClockMs()) {
    if (originalSums_.empty()) originalSums_.push_back(0);
    if (comparisonSums_.empty()) comparisonSums_.push_back(0);
}

void ProgressMeter::OnText(std::string_view control, const std::string& text) {
    if (control == control::kOriginalProgress) {
        originalDone_ = std::min(FilesDone(text), originalSums_.size() - 1);
    } else if (control == control::kComparisonProgress) {
        comparisonDone_ = std::min(FilesDone(text), comparisonSums_.size() - 1);
    } else if (control == control::kStatusLine) {
        if (text.starts_with(" 正在生成原始")) {
            phase_ = Phase::kOriginal;
        } else if (text.starts_with(" 正在生成比对")) {
            phase_ = Phase::kComparison;
            originalDone_ = originalSums_.size() - 1;  // the original folder's job has ended
        } else if (text.starts_with(" 正在比对文件")) {
            phase_ = Phase::kMatching;
            comparisonDone_ = comparisonSums_.size() - 1;
            constexpr std::string_view kMark = "进度";
            const std::size_t mark = text.rfind(kMark);
            matchingText_ =
                mark == std::string::npos ? std::string() : text.substr(mark + kMark.size());
        }
    } else {
        return;
    }
    Draw(false);
}

void ProgressMeter::Draw(bool force) {
    const std::int64_t now = ClockMs();
    if (!force && lastDrawMs_ >= 0 && now - lastDrawMs_ < kRedrawMs) return;
    lastDrawMs_ = now;

    std::string line;
    if (phase_ == Phase::kMatching) {
        line = "matching: row " + matchingText_;
    } else {
        const std::size_t files = originalDone_ + comparisonDone_;
        const std::size_t totalFiles = originalSums_.size() + comparisonSums_.size() - 2;
        const std::uint64_t bytes = originalSums_[originalDone_] + comparisonSums_[comparisonDone_];
        const std::uint64_t totalBytes = originalSums_.back() + comparisonSums_.back();
        const double seconds = static_cast<double>(now - startMs_) / 1000.0;
        const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
        line = phase_ == Phase::kOriginal ? "original folder: " : "comparison folder: ";
        line += std::to_string(files) + "/" + std::to_string(totalFiles) + " files, " +
                ByteText(bytes) + " of " + ByteText(totalBytes) + ", " +
                ByteText(static_cast<std::uint64_t>(rate)) + "/s, ";
        line += rate > 0 && bytes > 0
                    ? DurationText(static_cast<double>(totalBytes - bytes) / rate) + " left"
                    : std::string("--:-- left");
    }
    std::fprintf(out_, "\r\033[K%s", line.c_str());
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
