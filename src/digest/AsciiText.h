// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// ASCII letter case, the one way every part of the program changes it: file names are UTF-8 (or
// arbitrary bytes), where an ASCII byte never occurs inside a multi-byte character, so only
// "A"-"Z" and "a"-"z" change and every other byte is kept, whatever the locale.

#include <algorithm>
#include <string>
#include <string_view>

namespace morvell {

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string LowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
    return out;
}

inline std::string UpperAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
    return out;
}

}  // namespace morvell
