// SPDX-License-Identifier: GPL-3.0-or-later
// The reading of the external tool's output: its lines split at CR LF, and line 2 accepted only
// when it is the asked algorithm's digest in hex. The first input byte picks the algorithm word;
// the rest is the tool's output.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "digest/ConsoleRunner.h"
#include "digest/Digest.h"

using namespace morvell;

namespace {

// The lines as an independent reading: the pieces between CR LF pairs; a final CR LF (or an empty
// text) ends the text without starting a line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            lines.push_back(current);
            current.clear();
            ++i;
        } else {
            current += text[i];
        }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

bool IsUpperHex(const std::string& text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The seven words, and some that name no algorithm.
    static const char* const kWords[] = {"MD5",    "MD2", "MD4", "SHA1", "SHA256", "SHA384",
                                         "SHA512", "",    "md5", "SHA3", "MD5 "};
    const std::string word = kWords[data[0] % (sizeof kWords / sizeof kWords[0])];
    const std::string output(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::vector<std::string> lines = Lines(output);
    const int count = static_cast<int>(lines.size());
    for (int n : {-1, 0, 1, 2, 3, count - 1, count, count + 1}) {
        const std::string expected = n >= 1 && n <= count ? lines[n - 1] : std::string();
        FUZZ_CHECK(LineOfText(output, n) == expected);
    }

    std::string line2 = count >= 2 ? lines[1] : std::string();
    for (char& c : line2)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::optional<DigestAlgorithm> algorithm = AlgorithmFromItemText(word);
    const std::size_t length = algorithm ? DigestTextLength(*algorithm) : 0;
    const bool digest = length > 0 && line2.size() == length && IsUpperHex(line2);

    const std::string accepted = AcceptExternalAnswer(output, word);
    if (digest) {
        FUZZ_CHECK(accepted == line2);
    } else {
        FUZZ_CHECK(accepted.empty());
    }
    // Whatever was accepted can stand in the table: the asked length, upper-case hex only.
    FUZZ_CHECK(accepted.empty() || (accepted.size() == length && IsUpperHex(accepted)));
    return 0;
}
