// SPDX-License-Identifier: GPL-3.0-or-later
// The display conversion of names: the result is always valid UTF-8, valid UTF-8 comes back
// unchanged, and only invalid bytes are replaced (one U+FFFD for each maximal invalid piece).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "scan/FolderListing.h"

using namespace morvell;

namespace {

// Length of the valid UTF-8 sequence at the start of `s` (Unicode's table of well-formed byte
// sequences), or 0 when none begins there.
std::size_t ValidSequenceLength(std::string_view s) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto in = [&](std::size_t k, unsigned lo, unsigned hi) {
        return k < s.size() && b(k) >= lo && b(k) <= hi;
    };
    if (s.empty()) return 0;
    const unsigned c = b(0);
    if (c <= 0x7F) return 1;
    if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
    if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3)
        return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

bool IsValidUtf8(std::string_view s) {
    while (!s.empty()) {
        const std::size_t length = ValidSequenceLength(s);
        if (length == 0) return false;
        s.remove_prefix(length);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string shown = DisplayText(bytes);
    FUZZ_CHECK(IsValidUtf8(shown));
    if (IsValidUtf8(bytes)) FUZZ_CHECK(shown == bytes);
    // Every valid sequence of the input is kept in place; nothing else is added or dropped.
    std::string rebuilt;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t length = ValidSequenceLength(rest);
        if (length > 0) {
            rebuilt.append(rest.substr(0, length));
            rest.remove_prefix(length);
            continue;
        }
        // A maximal invalid piece: the lead byte and the continuation bytes that could still
        // have belonged to a sequence it starts.
        std::size_t k = 1;
        const unsigned lead = static_cast<unsigned char>(rest[0]);
        std::size_t want = lead >= 0xF0 && lead <= 0xF4   ? 4
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xC2 && lead <= 0xDF ? 2
                                                          : 1;
        while (k < want && k < rest.size()) {
            // Would the prefix rest[0..k] still be the start of a valid sequence?
            std::string probe(rest.substr(0, k + 1));
            probe.append(want - k - 1, '\x80');
            if (probe.size() < want || ValidSequenceLength(probe) != want) break;
            ++k;
        }
        rebuilt += "\xEF\xBF\xBD";
        rest.remove_prefix(k);
    }
    FUZZ_CHECK(shown == rebuilt);
    FUZZ_CHECK(DisplayText(shown) == shown);
    return 0;
}
