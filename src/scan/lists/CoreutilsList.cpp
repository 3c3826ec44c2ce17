// SPDX-License-Identifier: GPL-3.0-or-later
// "<hex>  <name>", as md5sum and sha256sum write them (and rhash for one algorithm).

#include "scan/lists/ListCodec.h"

namespace morvell::lists {

namespace {

// The digits of "<hex>  <name>" or "<hex> *<name>" (the escape's "\" taken off); 0 for a text
// of another form.
std::size_t CoreutilsDigits(std::string_view text) {
    const std::size_t n = HexRun(text);
    // n + 1 < size keeps text[n + 1] in range: "ab " (n = 2, size 3) fails, while "ab  " passes
    // with an empty name that LineName then judges.
    const bool form = n > 0 && n + 1 < text.size() && text[n] == ' ' &&
                      (text[n + 1] == ' ' || text[n + 1] == '*');
    return form ? n : 0;
}

bool BeginsCoreutils(std::string_view text, std::string_view) {
    // The leading "\" of an escaped name's line is dropped first, so escaped lines are recognised
    // too.
    if (!text.empty() && text.front() == '\\') text.remove_prefix(1);
    return CoreutilsDigits(text) > 0;
}

Outcome<ParsedLine> ParseCoreutils(const Line& line, std::string& room) {
    std::string_view text = line.text;
    const bool escaped = !text.empty() && text.front() == '\\';
    if (escaped) text.remove_prefix(1);
    const std::size_t n = CoreutilsDigits(text);
    if (n == 0) return LineFailure(line, "not a \"<hex>  <name>\" line of the list's format");
    // Skipping n + 2 bytes drops both separator bytes, so a " *" binary mark never becomes part of
    // the name; an escaped name is unescaped into `room`.
    auto name = LineName(line, text.substr(n + 2), escaped, room);
    if (!name) return name.Why();
    // Coreutils lines name no algorithm: LineAlgorithm in ReadDigestLines settles it from the
    // digest's length or `asked`.
    return ParsedLine{*name, text.substr(0, n), std::nullopt};
}

Outcome<DigestList> ReadCoreutilsLines(Lines& lines, std::optional<DigestAlgorithm> asked,
                                       ListEntrySink& sink) {
    return ReadDigestLines(lines, ListFormat::kCoreutils, ParseCoreutils, asked, sink);
}

Outcome<DigestList> ReadCoreutils(std::string_view bytes, std::optional<DigestAlgorithm> asked,
                                  ListEntrySink& sink) {
    Lines lines(bytes);
    return ReadCoreutilsLines(lines, asked, sink);
}

// The algorithm is unused here; DigestLinesText adds any escape "\" and passes lower-case hex.
std::string CoreutilsLine(std::string_view digest, std::string_view name, DigestAlgorithm) {
    std::string line(digest);
    line += "  ";
    line += name;
    return line;
}

std::string WriteCoreutils(const DigestList& list) {
    return DigestLinesText(list, CoreutilsLine);
}

}  // namespace

const ListCodec& CoreutilsCodec() {
    static constexpr ListCodec kCodec{
        ListFormat::kCoreutils, "coreutils",    BeginsCoreutils, ReadCoreutils,
        ReadCoreutilsLines,     WriteCoreutils, AnyAlgorithm,    AnyName};
    return kCodec;
}

}  // namespace morvell::lists
