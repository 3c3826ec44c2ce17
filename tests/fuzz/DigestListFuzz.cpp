// SPDX-License-Identifier: GPL-3.0-or-later
// Digest list reading, built once per format (MORVELL_FUZZ_LIST_FORMAT, with that format's first
// line forced where it has one): whatever bytes come, reading never crashes; and a list it accepts
// writes back (ListText) to bytes that read to the same format, algorithm, folder and entries.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "digest/Digest.h"
#include "scan/lists/DigestList.h"

using namespace morvell;

namespace {

constexpr ListFormat kFormat = static_cast<ListFormat>(MORVELL_FUZZ_LIST_FORMAT);

// What the input is put after, so that the fuzzer spends its time inside the one format.
std::string_view Lead() {
    switch (kFormat) {
        case ListFormat::kHashdeep:
            return "%%%% HASHDEEP-1.0\n";
        case ListFormat::kJson:
            return "{";
        default:
            return "";
    }
}

bool SameEntries(const DigestList& a, const DigestList& b) {
    if (a.entries.size() != b.entries.size()) return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const ListEntry& x = a.entries[i];
        const ListEntry& y = b.entries[i];
        if (x.number != y.number || x.name != y.name || x.size != y.size || x.digest != y.digest)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte says what the caller asks for: nothing, or one of the algorithms.
    const std::optional<DigestAlgorithm> asked =
        AlgorithmAtIndex(static_cast<int>(data[0] % 8) - 1);
    const std::string bytes =
        std::string(Lead()) + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto read = ReadDigestList(bytes, asked);
    if (!read) {
        FUZZ_CHECK(!read.Why().Text().empty());
        return 0;
    }
    if (asked) FUZZ_CHECK(read->algorithm == *asked);
    for (const ListEntry& entry : read->entries) {
        FUZZ_CHECK(!entry.name.empty());
        FUZZ_CHECK(entry.digest.size() == DigestTextLength(read->algorithm));
        for (char c : entry.digest) FUZZ_CHECK(HexDigitValue(c) >= 0);
    }

    const std::string written = ListText(*read);
    const auto again = ReadDigestList(written, read->algorithm);
    if (!again) std::fprintf(stderr, "%s\n", again.Why().Text().c_str());
    FUZZ_CHECK(again.Ok());
    FUZZ_CHECK(again->format == read->format);
    FUZZ_CHECK(again->algorithm == read->algorithm);
    FUZZ_CHECK(SameEntries(*again, *read));
    if (read->format == ListFormat::kJson ||
        (read->format == ListFormat::kHashdeep &&
         (read->folder.empty() || ListFormatHolds(ListFormat::kHashdeep, read->folder))))
        FUZZ_CHECK(again->folder == read->folder);
    return 0;
}
