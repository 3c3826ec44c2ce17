#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace morvell {

// DigestAlgorithm: the selected index of 比对方式 plus one. 0 (nothing selected) means MD5.
enum DigestAlgorithm : int {
    kMd5 = 1,
    kMd2 = 2,
    kMd4 = 3,
    kSha1 = 4,
    kSha256 = 5,
    kSha384 = 6,
    kSha512 = 7
};
inline constexpr int kAlgorithmCount = 7;

// The item text of 比对方式 for an algorithm 1..7 ("MD5" ... "SHA512"); empty otherwise.
std::string_view AlgorithmItemText(int algorithm);
// The algorithm whose item text is `name` (exact), or 0 when none.
int AlgorithmFromItemText(std::string_view name);
// Length of the algorithm's digest text (32 ... 128); 0 for an unknown algorithm.
std::size_t DigestTextLength(int algorithm);

// Upper-case hex, two characters per byte, no separators.
std::string HexDigestText(std::span<const unsigned char> bytes);

// Incremental digest: Update any number of times, then FinalText once. Feeding a file in blocks
// gives exactly the text of digesting it whole.
class Digester {
  public:
    explicit Digester(int algorithm);
    ~Digester();
    Digester(Digester&&) noexcept;
    Digester& operator=(Digester&&) noexcept;
    Digester(const Digester&) = delete;
    Digester& operator=(const Digester&) = delete;

    bool Valid() const;
    void Update(const void* data, std::size_t size);
    // The digest text, or the empty text when the algorithm is unknown or the library failed.
    std::string FinalText();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The digest text of a buffer; the empty text for an algorithm outside 0..7 or a library failure.
std::string DigestBytes(std::span<const unsigned char> data, int algorithm);
inline std::string DigestBytes(std::string_view data, int algorithm) {
    return DigestBytes(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()),
                       algorithm);
}

}  // namespace morvell
