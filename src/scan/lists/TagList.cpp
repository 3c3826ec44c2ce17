// SPDX-License-Identifier: GPL-3.0-or-later
// "WORD (name) = <hex>", as md5sum --tag and rhash --bsd write them.

#include "scan/lists/ListCodec.h"

namespace morvell::lists {

namespace {

// Letters of either case, hex digits and "-", so words with digits, such as "SHA256", make one
// run.
std::size_t WordRun(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && (IsHex(text[n]) || (text[n] >= 'A' && text[n] <= 'Z') ||
                               (text[n] >= 'a' && text[n] <= 'z') || text[n] == '-'))
        ++n;
    return n;
}

// "WORD (" with any spaces between (rhash pads its words), "\" first when the name is escaped.
bool BeginsTag(std::string_view text, std::string_view) {
    if (!text.empty() && text.front() == '\\') text.remove_prefix(1);
    std::size_t n = WordRun(text);
    // The spaces are optional: "MD5(x) = ..." begins a tag line as well as "MD5 (x) = ...".
    if (n == 0) return false;
    while (n < text.size() && text[n] == ' ') ++n;
    return n < text.size() && text[n] == '(';
}

Outcome<ParsedLine> ParseTag(const Line& line, std::string& room) {
    if (!BeginsTag(line.bare, line.bare))
        return LineFailure(line, "not a \"WORD (name) = hex\" line of the list's format");
    std::string_view text = line.bare;  // the name is inside the brackets: CRs at the end are not
    const bool escaped = text.front() == '\\';
    if (escaped) text.remove_prefix(1);
    const std::size_t n = WordRun(text);
    const std::string_view word = text.substr(0, n);
    const auto algorithm = AlgorithmFromItemText(word);
    if (!algorithm)
        return LineFailure(line, "no known algorithm is called \"" + std::string(word) + "\"");
    const std::size_t open = text.find('(', n);
    // The last ") = " is taken, so a name holding one itself is kept whole: "MD5 (a) = b) = 0f"
    // gives the name "a) = b". One found before "(" fails.
    const std::size_t close = text.rfind(") = ");
    if (close == std::string_view::npos || close < open)
        return LineFailure(line, "no \") = \" before the digest");
    auto name = LineName(line, text.substr(open + 1, close - open - 1), escaped, room);
    if (!name) return name.Why();
    const std::string_view digest = text.substr(close + 4);
    if (!AllHex(digest)) return LineFailure(line, "the digest is not hex");
    return ParsedLine{*name, digest, algorithm};
}

// The block-reading path; ReadTag wraps whole bytes in Lines so both paths share ParseTag.
Outcome<DigestList> ReadTagLines(Lines& lines, std::optional<DigestAlgorithm> asked,
                                 ListEntrySink& sink) {
    return ReadDigestLines(lines, ListFormat::kBsdTag, ParseTag, asked, sink);
}

Outcome<DigestList> ReadTag(std::string_view bytes, std::optional<DigestAlgorithm> asked,
                            ListEntrySink& sink) {
    Lines lines(bytes);
    return ReadTagLines(lines, asked, sink);
}

// The name goes between the brackets exactly as given, with no escaping and no leading "\".
std::string TagLine(std::string_view digest, std::string_view name, DigestAlgorithm algorithm) {
    std::string line = Name(algorithm);
    line += " (";
    line += name;
    line += ") = ";
    line += digest;
    return line;
}

std::string WriteTag(const DigestList& list) {
    return DigestLinesText(list, TagLine);
}

}  // namespace

// The table entry: format, the name ListFormatFromName matches, line test, whole and block
// readers, writer, and predicates that take any algorithm and any name.
const ListCodec& TagCodec() {
    static constexpr ListCodec kCodec{ListFormat::kBsdTag, "tag",    BeginsTag,    ReadTag,
                                      ReadTagLines,        WriteTag, AnyAlgorithm, AnyName};
    return kCodec;
}

}  // namespace morvell::lists
