// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "digest/AsciiText.h"

namespace morvell {

// The seven algorithms, numbered in the order a choice of them lists them, from 1.
enum class DigestAlgorithm { kMd5 = 1, kMd2, kMd4, kSha1, kSha256, kSha384, kSha512 };

// Short names for the many places that name one algorithm.
inline constexpr DigestAlgorithm kMd5 = DigestAlgorithm::kMd5;
inline constexpr DigestAlgorithm kMd2 = DigestAlgorithm::kMd2;
inline constexpr DigestAlgorithm kMd4 = DigestAlgorithm::kMd4;
inline constexpr DigestAlgorithm kSha1 = DigestAlgorithm::kSha1;
inline constexpr DigestAlgorithm kSha256 = DigestAlgorithm::kSha256;
inline constexpr DigestAlgorithm kSha384 = DigestAlgorithm::kSha384;
inline constexpr DigestAlgorithm kSha512 = DigestAlgorithm::kSha512;

// All seven in that order.
inline constexpr std::array kAllAlgorithms{kMd5, kMd2, kMd4, kSha1, kSha256, kSha384, kSha512};

// The algorithm at a 0-based place in that order; none for -1 (nothing chosen) or past the end.
constexpr std::optional<DigestAlgorithm> AlgorithmAtIndex(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= kAllAlgorithms.size()) return std::nullopt;
    return kAllAlgorithms[static_cast<std::size_t>(index)];
}

// The algorithm's name as the programs show it ("MD5" ... "SHA512"); the empty text for none.
std::string_view AlgorithmItemText(DigestAlgorithm algorithm);
std::string_view AlgorithmItemText(std::optional<DigestAlgorithm> algorithm);
// The algorithm whose item text is `name` (exact), if any.
std::optional<DigestAlgorithm> AlgorithmFromItemText(std::string_view name);
// Length of the algorithm's digest text (32 ... 128).
std::size_t DigestTextLength(DigestAlgorithm algorithm);

// The value of an upper-case hex digit ('0'-'9', 'A'-'F'); -1 for any other character.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Upper-case hex, two characters per byte, no separators.
std::string HexDigestText(std::span<const unsigned char> bytes);

// The same appended to `text`: the one hex encoder, for texts made again and again in one room.
inline void AppendHexDigits(std::string_view bytes, std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::size_t at = text.size();
    text.resize(at + bytes.size() * 2);
    char* out = text.data() + at;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = kDigits[byte >> 4];
        *out++ = kDigits[byte & 0x0F];
    }
}

// The value of a hex digit of either case; -1 for any other byte. One look-up a byte: every
// digest of a list is tested digit by digit.
inline constexpr std::array<signed char, 256> kHexValues = [] {
    std::array<signed char, 256> values{};
    for (int c = 0; c < 256; ++c)
        values[static_cast<std::size_t>(c)] =
            static_cast<signed char>(HexDigitValue(AsciiUpper(static_cast<char>(c))));
    return values;
}();
inline int HexValue(char c) {
    return kHexValues[static_cast<unsigned char>(c)];
}

// The bytes of hex text of either case; none for text that is not whole bytes of hex.
std::optional<std::string> BytesOfHex(std::string_view hex);

// Incremental digest: Update any number of times, then FinalText once. Feeding a file in blocks
// gives exactly the text of digesting it whole.
class Digester {
  public:
    explicit Digester(DigestAlgorithm algorithm);
    ~Digester();
    Digester(Digester&&) noexcept;
    Digester& operator=(Digester&&) noexcept;
    Digester(const Digester&) = delete;
    Digester& operator=(const Digester&) = delete;

    bool Valid() const;
    void Update(const void* data, std::size_t size);
    // The digest text, or the empty text when the algorithm is none of the seven or the library
    // failed.
    std::string FinalText();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The digest text of a buffer; the empty text as FinalText gives it.
std::string DigestBytes(std::span<const unsigned char> data, DigestAlgorithm algorithm);
inline std::string DigestBytes(std::string_view data, DigestAlgorithm algorithm) {
    return DigestBytes(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()),
                       algorithm);
}

}  // namespace morvell
