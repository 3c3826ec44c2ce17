#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace morvell::cli {

// The sizes of a folder's files in listing order, summed: entry i is the bytes of the first i
// files.
std::vector<std::uint64_t> ListedByteSums(const std::string& folder, bool includeSubfolders);

// "12.3 MiB"
std::string ByteText(std::uint64_t bytes);

// A one-line progress display for a terminal. It follows the texts the jobs write into the
// window's boxes: the progress boxes tell how many files of each folder are done, the status line
// which job runs. Redrawn at most four times a second.
class ProgressMeter {
  public:
    ProgressMeter(std::vector<std::uint64_t> originalSums,
                  std::vector<std::uint64_t> comparisonSums, std::FILE* out);

    void OnText(std::string_view control, const std::string& text);
    // Erases the line.
    void Finish();

  private:
    enum class Phase { kOriginal, kComparison, kMatching };
    void Draw(bool force);

    std::vector<std::uint64_t> originalSums_;
    std::vector<std::uint64_t> comparisonSums_;
    std::FILE* out_;
    Phase phase_ = Phase::kOriginal;
    std::size_t originalDone_ = 0;
    std::size_t comparisonDone_ = 0;
    std::string matchingText_;
    std::int64_t startMs_;
    std::int64_t lastDrawMs_ = -1;
    bool drawn_ = false;
};

}  // namespace morvell::cli
