// SPDX-License-Identifier: GPL-3.0-or-later
#include "results/DigestList.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "results/JsonNames.h"
#include "scan/FolderListing.h"

namespace morvell {

namespace {

using namespace std::string_literals;

constexpr std::array kFormatNames{std::pair{ListFormat::kCoreutils, std::string_view("coreutils")},
                                  std::pair{ListFormat::kBsdTag, std::string_view("tag")},
                                  std::pair{ListFormat::kHashdeep, std::string_view("hashdeep")},
                                  std::pair{ListFormat::kJson, std::string_view("json")}};

// Hashdeep's column names, with the digest length of each; tiger and whirlpool are not this
// program's algorithms, but their columns are checked all the same.
struct Column {
    std::string_view name;
    std::size_t length;
    std::optional<DigestAlgorithm> algorithm;
};
constexpr std::array kColumns{
    Column{"md5", 32, kMd5}, Column{"sha1", 40, kSha1},     Column{"sha256", 64, kSha256},
    Column{"tiger", 48, {}}, Column{"whirlpool", 128, {}},  Column{"md2", 32, kMd2},
    Column{"md4", 32, kMd4}, Column{"sha384", 96, kSha384}, Column{"sha512", 128, kSha512},
};
// Which of several digests a list without `asked` gives: the strongest.
constexpr std::array kPreference{kSha512, kSha384, kSha256, kSha1, kMd5, kMd4, kMd2};

constexpr std::string_view kHashdeepMagic = "%%%% HASHDEEP-1.0";
constexpr std::string_view kHashdeepColumns = "%%%% ";
constexpr std::string_view kInvokedFrom = "## Invoked from: ";
// JSON that nests deeper than a list's two levels is not a list; refusing it before parsing keeps
// the parser's work bounded whatever the input.
constexpr int kJsonDepthLimit = 8;
// A file name never holds a NUL byte; a list entry that does names no file, and cut at the NUL it
// would name another.
constexpr const char* kNulInName = "a NUL byte in the name (no file name holds one)";
constexpr const char* kNulInFolder = "a NUL byte in the folder (no folder name holds one)";

constexpr char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Every digest of a list is tested digit by digit: one look-up per byte, either case.
constexpr std::array<signed char, 256> kHexValues = [] {
    std::array<signed char, 256> values{};
    for (int c = 0; c < 256; ++c)
        values[static_cast<std::size_t>(c)] =
            static_cast<signed char>(HexDigitValue(Upper(static_cast<char>(c))));
    return values;
}();
int HexValue(char c) {
    return kHexValues[static_cast<unsigned char>(c)];
}
bool IsHex(char c) {
    return HexValue(c) >= 0;
}

std::string LowerText(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    return lower;
}
std::string UpperText(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), Upper);
    return upper;
}

std::size_t HexRun(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && IsHex(text[n])) ++n;
    return n;
}
bool AllHex(std::string_view text) {
    return HexRun(text) == text.size();
}

std::string Name(DigestAlgorithm algorithm) {
    return std::string(AlgorithmItemText(algorithm));
}

std::optional<DigestAlgorithm> AlgorithmOfLength(std::size_t length) {
    for (DigestAlgorithm algorithm : {kSha1, kSha256, kSha384, kSha512})
        if (DigestTextLength(algorithm) == length) return algorithm;
    return std::nullopt;
}

// The digest an entry is written with: its own, or that of no bytes when it has none.
std::string DigestOf(const ListEntry& entry, DigestAlgorithm algorithm) {
    return entry.digest.empty() ? DigestBytes(std::string_view(), algorithm) : entry.digest;
}

bool NeedsEscape(std::string_view name) {
    return name.find_first_of("\\\n\r") != std::string_view::npos;
}
std::string Escaped(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 4);
    for (char c : name) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}
// The name of an escaped line, or none when an escape is not one of "\\", "\n", "\r".
std::optional<std::string> Unescaped(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        if (++i == name.size()) return std::nullopt;
        switch (name[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

std::optional<std::string> HexBytes(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]), low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// A decimal number of int64's range, digits only.
std::optional<std::int64_t> Decimal(std::string_view text) {
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// ---- lines

struct Line {
    std::size_t number = 0;
    // Without the line end: the LF, and in a list of CR LF line ends the CR before it. A CR that
    // is not part of the line end is a byte of the name (a name may end in CR on Linux).
    std::string_view text;
    std::string_view bare;  // `text` without any CRs at its end, where no name can be
    bool cut = false;       // the last line, with no LF after it
};

std::string_view WithoutCrs(std::string_view text) {
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

// The shortest line an entry is read from, in any format: the shortest digest (32 digits), the two
// bytes that part it from the name, a name of one byte and the LF.
constexpr std::size_t kShortestEntryLine = 32 + 2 + 1 + 1;

// The lines of a list one at a time, so that a list of a million lines is read without a second
// copy of its line boundaries. Copies read on their own: one finds the format in the first lines,
// another, made before it, reads the list from its first line.
class Lines {
  public:
    explicit Lines(std::string_view bytes) : bytes_(bytes) {
        // A list is one of CR LF line ends when every LF in it has a CR before it.
        bool everyLfAfterCr = true;
        for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
             at = bytes.find('\n', at + 1)) {
            if (at == 0 || bytes[at - 1] != '\r') everyLfAfterCr = false;
            ++lineEnds_;
        }
        crLf_ = everyLfAfterCr && lineEnds_ > 0;
    }

    // The next line into `line`; false after the last.
    bool Next(Line& line) {
        if (start_ >= bytes_.size()) return false;
        const std::size_t end = bytes_.find('\n', start_);
        line.number = number_++;
        line.cut = end == std::string_view::npos;
        line.text = bytes_.substr(start_, line.cut ? std::string_view::npos : end - start_);
        if (crLf_ && !line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
        line.bare = WithoutCrs(line.text);
        start_ = line.cut ? bytes_.size() : end + 1;
        return true;
    }

    // At least as many as the entries the lines can hold, and not many more for a list of
    // entries; the bytes bound it where lines are mostly empty.
    std::size_t EntryRoom() const {
        return std::min(lineEnds_, bytes_.size() / kShortestEntryLine) + 1;
    }

  private:
    std::string_view bytes_;
    std::size_t lineEnds_ = 0;
    bool crLf_ = false;
    std::size_t start_ = 0;
    std::size_t number_ = 1;
};

Failure LineFailure(const Line& line, const std::string& what) {
    std::string text = "line " + std::to_string(line.number) + ": " + what;
    if (line.cut) text += " (the list ends in the middle of this line)";
    return Failure(0, std::move(text));
}

bool Skipped(const Line& line) {
    return line.bare.empty() || line.bare.front() == '#';
}

// ---- coreutils and tag lines

struct ParsedLine {
    std::string_view name;                     // into the line, or an unescaped name's room
    std::string_view digest;                   // as written, hex
    std::optional<DigestAlgorithm> algorithm;  // the tag's word; none for coreutils
};

// The digits of "<hex>  <name>" or "<hex> *<name>" (the escape's "\" taken off); 0 for a text
// of another form.
std::size_t CoreutilsDigits(std::string_view text) {
    const std::size_t n = HexRun(text);
    const bool form = n > 0 && n + 1 < text.size() && text[n] == ' ' &&
                      (text[n + 1] == ' ' || text[n + 1] == '*');
    return form ? n : 0;
}

bool LooksCoreutils(std::string_view text) {
    if (!text.empty() && text.front() == '\\') text.remove_prefix(1);
    return CoreutilsDigits(text) > 0;
}

std::size_t WordRun(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && (IsHex(text[n]) || (text[n] >= 'A' && text[n] <= 'Z') ||
                               (text[n] >= 'a' && text[n] <= 'z') || text[n] == '-'))
        ++n;
    return n;
}

// "WORD (" with any spaces between, "\" first when the name is escaped.
bool LooksTag(std::string_view text) {
    if (!text.empty() && text.front() == '\\') text.remove_prefix(1);
    std::size_t n = WordRun(text);
    if (n == 0) return false;
    while (n < text.size() && text[n] == ' ') ++n;
    return n < text.size() && text[n] == '(';
}

// The name as it is in the line, or unescaped into `room`.
Outcome<std::string_view> LineName(const Line& line, std::string_view name, bool escaped,
                                   std::string& room) {
    if (name.empty()) return LineFailure(line, "no file name");
    if (name.find('\0') != std::string_view::npos) return LineFailure(line, kNulInName);
    if (!escaped) return name;
    auto unescaped = Unescaped(name);
    if (!unescaped)
        return LineFailure(line,
                           "a malformed escape in the name (only \\\\, \\n and \\r are known)");
    room = std::move(*unescaped);
    return std::string_view(room);
}

Outcome<ParsedLine> ParseCoreutils(const Line& line, std::string& room) {
    std::string_view text = line.text;
    const bool escaped = !text.empty() && text.front() == '\\';
    if (escaped) text.remove_prefix(1);
    const std::size_t n = CoreutilsDigits(text);
    if (n == 0) return LineFailure(line, "not a \"<hex>  <name>\" line of the list's format");
    auto name = LineName(line, text.substr(n + 2), escaped, room);
    if (!name) return name.Why();
    return ParsedLine{*name, text.substr(0, n), std::nullopt};
}

Outcome<ParsedLine> ParseTag(const Line& line, std::string& room) {
    if (!LooksTag(line.bare))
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
    const std::size_t close = text.rfind(") = ");
    if (close == std::string_view::npos || close < open)
        return LineFailure(line, "no \") = \" before the digest");
    auto name = LineName(line, text.substr(open + 1, close - open - 1), escaped, room);
    if (!name) return name.Why();
    const std::string_view digest = text.substr(close + 4);
    if (!AllHex(digest)) return LineFailure(line, "the digest is not hex");
    return ParsedLine{*name, digest, algorithm};
}

Outcome<DigestList> ReadLines(Lines lines, ListFormat format, std::optional<DigestAlgorithm> asked,
                              ListEntrySink& sink) {
    DigestList list;
    list.format = format;
    sink.Start(format, lines.EntryRoom());
    std::optional<DigestAlgorithm> algorithm;
    std::size_t length = 0;  // the digest length of the lines so far
    std::string room;        // an escaped line's name, unescaped
    Line line;
    while (lines.Next(line)) {
        if (Skipped(line)) continue;
        // Either parser has checked that the digest is hex.
        auto parsed =
            format == ListFormat::kBsdTag ? ParseTag(line, room) : ParseCoreutils(line, room);
        if (!parsed) return parsed.Why();
        const std::string_view digest = parsed->digest;
        if (parsed->algorithm) {
            // A tag names its algorithm: every line the same one, and the one asked for.
            if (asked && *parsed->algorithm != *asked)
                return LineFailure(line, "a " + Name(*parsed->algorithm) + " line, but " +
                                             Name(*asked) + " was asked for");
            if (algorithm && *parsed->algorithm != *algorithm)
                return LineFailure(line, "a " + Name(*parsed->algorithm) + " line after " +
                                             Name(*algorithm) +
                                             " lines (lines of different algorithms)");
            algorithm = parsed->algorithm;
            if (digest.size() != DigestTextLength(*algorithm))
                return LineFailure(line, "a " + std::to_string(digest.size()) +
                                             "-digit digest, but " + Name(*algorithm) + " has " +
                                             std::to_string(DigestTextLength(*algorithm)));
        } else if (length == 0) {
            // The first coreutils line: its length says the algorithm, but for the three of 32.
            if (asked) {
                if (digest.size() != DigestTextLength(*asked))
                    return LineFailure(line, "a " + std::to_string(digest.size()) +
                                                 "-digit digest, but " + Name(*asked) + " has " +
                                                 std::to_string(DigestTextLength(*asked)));
                algorithm = asked;
            } else if (digest.size() == 32) {
                return LineFailure(line,
                                   "a 32-digit digest may be MD5, MD4 or MD2; say which with -a");
            } else {
                algorithm = AlgorithmOfLength(digest.size());
                if (!algorithm)
                    return LineFailure(line, "a " + std::to_string(digest.size()) +
                                                 "-digit digest is no known algorithm's (32, 40, "
                                                 "64, 96 or 128 digits)");
            }
            length = digest.size();
        } else if (digest.size() != length) {
            return LineFailure(line, "a " + std::to_string(digest.size()) +
                                         "-digit digest after lines of " + std::to_string(length) +
                                         " (lines of different algorithms)");
        }
        sink.Take(ListEntryView{0, parsed->name, -1, digest, line.number, *algorithm, {}});
    }
    if (algorithm) {
        list.algorithm = *algorithm;
    } else if (asked) {
        list.algorithm = *asked;
    }
    return list;
}

// ---- hashdeep

struct HashdeepColumns {
    std::vector<const Column*> digests;
    std::string text;  // the line, to compare a repeated header with
};

Outcome<HashdeepColumns> ParseColumns(const Line& line) {
    std::string_view rest = line.bare.substr(kHashdeepColumns.size());
    std::vector<std::string_view> names;
    while (true) {
        const std::size_t comma = rest.find(',');
        names.push_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (names.size() < 3 || names.front() != "size" || names.back() != "filename")
        return LineFailure(line, "not a \"%%%% size,<digests>,filename\" line");
    HashdeepColumns columns;
    columns.text = std::string(line.bare);
    for (std::size_t i = 1; i + 1 < names.size(); ++i) {
        const auto known = std::find_if(kColumns.begin(), kColumns.end(),
                                        [&](const Column& c) { return c.name == names[i]; });
        if (known == kColumns.end())
            return LineFailure(line, "no known digest is called \"" + std::string(names[i]) + "\"");
        if (std::find(columns.digests.begin(), columns.digests.end(), &*known) !=
            columns.digests.end())
            return LineFailure(line, "the column \"" + std::string(names[i]) + "\" twice");
        columns.digests.push_back(&*known);
    }
    return columns;
}

std::string ColumnNames(const HashdeepColumns& columns) {
    std::string names;
    for (const Column* column : columns.digests)
        names += (names.empty() ? "" : ", ") + std::string(column->name);
    return names;
}

Outcome<DigestList> ReadHashdeep(Lines lines, std::optional<DigestAlgorithm> asked,
                                 ListEntrySink& sink) {
    DigestList list;
    list.format = ListFormat::kHashdeep;
    sink.Start(list.format, lines.EntryRoom());
    std::optional<HashdeepColumns> columns;
    std::size_t chosen = 0;  // the index of the digest column read
    bool magic = false, folder = false;
    std::vector<std::string_view> fields;  // a file line's; one vector for every line
    Line line;                             // after the loop, the last line (number 0 for none)
    while (lines.Next(line)) {
        // Only a file line ends in a name; the others lose any CRs at their end.
        const std::string_view bare = line.bare;
        if (bare.empty()) continue;
        if (bare == kHashdeepMagic) {
            magic = true;
            continue;
        }
        if (bare.substr(0, kInvokedFrom.size()) == kInvokedFrom) {
            if (bare.find('\0') != std::string_view::npos) return LineFailure(line, kNulInFolder);
            if (!folder) list.folder = std::string(bare.substr(kInvokedFrom.size()));
            folder = true;
            continue;
        }
        if (bare.front() == '#') continue;
        const std::string_view text =
            bare.substr(0, kHashdeepColumns.size()) == kHashdeepColumns ? bare : line.text;
        if (!magic) return LineFailure(line, "no \"%%%% HASHDEEP-1.0\" line before this one");
        if (text.substr(0, kHashdeepColumns.size()) == kHashdeepColumns) {
            auto parsed = ParseColumns(line);
            if (!parsed) return parsed.Why();
            if (columns) {
                // Lists joined one after another: the same columns, or the lines mean otherwise.
                if (parsed->text != columns->text)
                    return LineFailure(line, "columns other than those of the list's first header");
                continue;
            }
            columns = std::move(*parsed);
            const auto& digests = columns->digests;
            const auto column = [&](DigestAlgorithm algorithm) {
                return std::find_if(digests.begin(), digests.end(),
                                    [&](const Column* c) { return c->algorithm == algorithm; });
            };
            if (asked) {
                const auto it = column(*asked);
                if (it == digests.end())
                    return LineFailure(
                        line, "the list has " + ColumnNames(*columns) + ", not " + Name(*asked));
                chosen = static_cast<std::size_t>(it - digests.begin());
            } else {
                const auto best =
                    std::find_if(kPreference.begin(), kPreference.end(),
                                 [&](DigestAlgorithm a) { return column(a) != digests.end(); });
                if (best == kPreference.end())
                    return LineFailure(line, "the list has " + ColumnNames(*columns) +
                                                 ", none of MD5, SHA1, SHA256");
                chosen = static_cast<std::size_t>(column(*best) - digests.begin());
            }
            list.algorithm = *digests[chosen]->algorithm;
            continue;
        }
        if (!columns)
            return LineFailure(line, "a file line before the \"%%%% size,...,filename\" line");
        // size, each digest, then the name: everything after the last digest's comma.
        std::string_view rest = text;
        fields.clear();
        for (std::size_t i = 0; i <= columns->digests.size(); ++i) {
            const std::size_t comma = rest.find(',');
            if (comma == std::string_view::npos)
                return LineFailure(line, "fewer fields than the columns \"size," +
                                             ColumnNames(*columns) + ",filename\"");
            fields.push_back(rest.substr(0, comma));
            rest.remove_prefix(comma + 1);
        }
        ListEntryView entry;
        if (!fields[0].empty()) {
            const auto size = Decimal(fields[0]);
            if (!size) return LineFailure(line, "the size is not a number of bytes");
            entry.size = *size;
        }
        for (std::size_t i = 0; i < columns->digests.size(); ++i) {
            const Column& column = *columns->digests[i];
            const std::string_view digest = fields[i + 1];
            if (!AllHex(digest))
                return LineFailure(line, "the " + std::string(column.name) + " digest is not hex");
            if (digest.size() != column.length)
                return LineFailure(line, "a " + std::to_string(digest.size()) + "-digit " +
                                             std::string(column.name) + " digest, but " +
                                             std::string(column.name) + " has " +
                                             std::to_string(column.length));
        }
        if (rest.substr(0, 2) == "./") rest.remove_prefix(2);
        if (rest.empty()) return LineFailure(line, "no file name");
        if (rest.find('\0') != std::string_view::npos) return LineFailure(line, kNulInName);
        entry.name = rest;
        entry.digest = fields[chosen + 1];
        entry.line = line.number;
        entry.algorithm = list.algorithm;
        sink.Take(entry);
    }
    if (!columns) {
        if (line.number > 0) return LineFailure(line, "no \"%%%% size,...\" line");
        return Failure(0, "no \"%%%% size,...\" line");
    }
    return list;
}

// ---- JSON

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects, counted outside strings, up to `limit` + 1.
int JsonDepth(std::string_view bytes, int limit) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < bytes.size() && deepest <= limit; ++i) {
        const char c = bytes[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Where in a JSON list a failure is: the list itself, or one of its files ("JSON files[3]"). Its
// text is made only for a failure, not for each of a million files read.
struct JsonPlace {
    std::optional<std::size_t> file;
    std::string Text() const {
        return file ? "JSON files[" + std::to_string(*file) + "]" : "JSON"s;
    }
};

// `key`'s text, exactly from `key`Hex when that is there; none when neither is. The text is moved
// out of `object`, which is read once.
Outcome<std::optional<std::string>> JsonText(Json& object, const std::string& key,
                                             JsonPlace where) {
    const auto hex = object.find(key + "Hex");
    if (hex != object.end()) {
        if (!hex->is_string())
            return Failure(0, where.Text() + ": \"" + key + "Hex\" is not a string");
        auto bytes = HexBytes(hex->get_ref<const std::string&>());
        if (!bytes) return Failure(0, where.Text() + ": \"" + key + "Hex\" is not hex of bytes");
        return std::optional<std::string>(std::move(*bytes));
    }
    const auto text = object.find(key);
    if (text == object.end()) return std::optional<std::string>();
    if (!text->is_string()) return Failure(0, where.Text() + ": \"" + key + "\" is not a string");
    return std::optional<std::string>(std::move(text->get_ref<std::string&>()));
}

// A whole number of at least 0 at `key`, or `missing` when the key is not there.
Outcome<std::int64_t> JsonCount(const Json& object, const char* key, std::int64_t missing,
                                JsonPlace where) {
    const auto value = object.find(key);
    if (value == object.end()) return missing;
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(n);
    }
    return Failure(0, where.Text() + ": \"" + key + "\" is not a whole number of at least 0");
}

// The file's stamp, when the entry gives one whole: "mtimeNs", "ctimeNs" and "inode".
Outcome<ListStamp> JsonStamp(const Json& file, JsonPlace where) {
    const auto inode = file.find("inode");
    if (inode == file.end()) return ListStamp{};
    if (!inode->is_number_unsigned() || inode->get<std::uint64_t>() == 0)
        return Failure(0, where.Text() + ": \"inode\" is not a whole number above 0");
    auto mtime = JsonCount(file, "mtimeNs", -1, where);
    if (!mtime) return mtime.Why();
    auto ctime = JsonCount(file, "ctimeNs", -1, where);
    if (!ctime) return ctime.Why();
    if (*mtime < 0 || *ctime < 0)
        return Failure(0, where.Text() + ": an \"inode\" without \"mtimeNs\" and \"ctimeNs\"");
    return ListStamp{*mtime, *ctime, inode->get<std::uint64_t>()};
}

Outcome<DigestList> ReadJson(std::string_view bytes, std::optional<DigestAlgorithm> asked,
                             ListEntrySink& sink) {
    if (JsonDepth(bytes, kJsonDepthLimit) > kJsonDepthLimit)
        return Failure(0, "JSON nested deeper than a digest list");
    Json root;
    try {
        root = Json::parse(bytes);
    } catch (const Json::exception& e) {
        std::string what = e.what();
        const std::size_t bracket = what.find("] ");
        if (bracket != std::string::npos) what.erase(0, bracket + 2);
        return Failure(0, "not valid JSON: " + what);
    }
    if (!root.is_object()) return Failure(0, "JSON: not an object");
    DigestList list;
    list.format = ListFormat::kJson;
    const auto algorithmField = root.find("algorithm");
    if (algorithmField == root.end() || !algorithmField->is_string())
        return Failure(0, "JSON: no \"algorithm\" text");
    const auto algorithm = AlgorithmFromItemText(algorithmField->get_ref<const std::string&>());
    if (!algorithm)
        return Failure(
            0, "JSON: no known algorithm is called \"" + algorithmField->get<std::string>() + "\"");
    if (asked && *asked != *algorithm)
        return Failure(
            0, "JSON: a " + Name(*algorithm) + " list, but " + Name(*asked) + " was asked for");
    list.algorithm = *algorithm;
    auto folder = JsonText(root, "folder", JsonPlace{});
    if (!folder) return folder.Why();
    list.folder = folder->value_or(std::string());
    if (list.folder.find('\0') != std::string::npos) return Failure(0, "JSON: "s + kNulInFolder);
    const auto files = root.find("files");
    if (files == root.end() || !files->is_array()) return Failure(0, "JSON: no \"files\" array");
    sink.Start(list.format, files->size());
    for (std::size_t i = 0; i < files->size(); ++i) {
        Json& file = (*files)[i];
        const JsonPlace where{i};
        if (!file.is_object()) return Failure(0, where.Text() + ": not an object");
        ListEntryView entry;
        auto name = JsonText(file, "name", where);
        if (!name) return name.Why();
        if (!name->has_value() || (*name)->empty())
            return Failure(0, where.Text() + ": no file name");
        if ((*name)->find('\0') != std::string::npos)
            return Failure(0, where.Text() + ": " + kNulInName);
        entry.name = **name;
        entry.line = i;
        entry.algorithm = *algorithm;
        auto number = JsonCount(file, "number", 0, where);
        if (!number) return number.Why();
        entry.number = *number;
        auto size = JsonCount(file, "size", -1, where);
        if (!size) return size.Why();
        entry.size = *size;
        const auto digest = file.find("digest");
        if (digest == file.end() || !digest->is_string())
            return Failure(0, where.Text() + ": no \"digest\" text");
        auto& text = digest->get_ref<std::string&>();
        if (!AllHex(text)) return Failure(0, where.Text() + ": the digest is not hex");
        if (text.size() != DigestTextLength(*algorithm))
            return Failure(0, where.Text() + ": a " + std::to_string(text.size()) +
                                  "-digit digest, but " + Name(*algorithm) + " has " +
                                  std::to_string(DigestTextLength(*algorithm)));
        entry.digest = text;
        auto stamp = JsonStamp(file, where);
        if (!stamp) return stamp.Why();
        entry.stamp = *stamp;
        sink.Take(entry);
        file = nullptr;  // read: its memory goes back before the next entry's is taken
    }
    return list;
}

std::string JsonListText(const DigestList& list) {
    Json root = Json::object();
    PutName(root, "folder", list.folder);
    root["algorithm"] = Name(list.algorithm);
    Json files = Json::array();
    for (const ListEntry& entry : list.entries) {
        Json file = Json::object();
        file["number"] = entry.number;
        PutName(file, "name", entry.name);
        if (entry.size >= 0) file["size"] = entry.size;
        file["digest"] = UpperText(DigestOf(entry, list.algorithm));
        if (entry.stamp.Known()) {
            file["mtimeNs"] = entry.stamp.mtimeNs;
            file["ctimeNs"] = entry.stamp.ctimeNs;
            file["inode"] = entry.stamp.inode;
        }
        files.push_back(std::move(file));
    }
    root["files"] = std::move(files);
    return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string_view ColumnName(DigestAlgorithm algorithm) {
    for (const Column& column : kColumns)
        if (column.algorithm == algorithm) return column.name;
    return {};
}

}  // namespace

std::string_view ListFormatName(ListFormat format) {
    for (const auto& [f, name] : kFormatNames)
        if (f == format) return name;
    return {};
}

std::optional<ListFormat> ListFormatFromName(std::string_view name) {
    for (const auto& [format, n] : kFormatNames)
        if (n == name) return format;
    return std::nullopt;
}

bool ListFormatSupports(ListFormat format, DigestAlgorithm algorithm) {
    if (format != ListFormat::kHashdeep) return true;
    return algorithm == kMd5 || algorithm == kSha1 || algorithm == kSha256;
}

bool ListFormatHolds(ListFormat format, std::string_view name) {
    if (name.empty()) return false;
    if (format != ListFormat::kHashdeep) return true;
    return name.find('\n') == std::string_view::npos && name.back() != '\r';
}

std::string ListText(const DigestList& list) {
    std::string text;
    switch (list.format) {
        case ListFormat::kCoreutils:
        case ListFormat::kBsdTag:
            for (const ListEntry& entry : list.entries) {
                const bool escape = NeedsEscape(entry.name);
                const std::string name = escape ? Escaped(entry.name) : entry.name;
                const std::string digest = LowerText(DigestOf(entry, list.algorithm));
                if (escape) text += '\\';
                if (list.format == ListFormat::kCoreutils) {
                    text += digest + "  " + name + "\n";
                } else {
                    text += Name(list.algorithm) + " (" + name + ") = " + digest + "\n";
                }
            }
            return text;
        case ListFormat::kHashdeep:
            text = std::string(kHashdeepMagic) + "\n" + std::string(kHashdeepColumns) + "size," +
                   std::string(ColumnName(list.algorithm)) + ",filename\n";
            if (!list.folder.empty() && ListFormatHolds(ListFormat::kHashdeep, list.folder))
                text += std::string(kInvokedFrom) + list.folder + "\n";
            text += "## \n";
            for (const ListEntry& entry : list.entries) {
                if (entry.size >= 0) text += std::to_string(entry.size);
                text +=
                    "," + LowerText(DigestOf(entry, list.algorithm)) + ",./" + entry.name + "\n";
            }
            return text;
        case ListFormat::kJson:
            return JsonListText(list);
    }
    return text;
}

Outcome<DigestList> ReadDigestList(std::string_view bytes, ListEntrySink& sink,
                                   std::optional<DigestAlgorithm> asked) {
    // A byte-order mark, as editors on Windows put first.
    const bool mark = bytes.substr(0, 3) == "\xEF\xBB\xBF";
    if (mark) bytes.remove_prefix(3);
    const std::size_t first = bytes.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && bytes[first] == '{') return ReadJson(bytes, asked, sink);
    const Lines lines(bytes);
    Lines scan = lines;
    Line line;
    while (scan.Next(line)) {
        if (line.bare == kHashdeepMagic) return ReadHashdeep(lines, asked, sink);
        if (Skipped(line)) continue;
        if (LooksCoreutils(line.text)) return ReadLines(lines, ListFormat::kCoreutils, asked, sink);
        if (LooksTag(line.text)) return ReadLines(lines, ListFormat::kBsdTag, asked, sink);
        return LineFailure(line, "a line of no known list format");
    }
    return Failure(0, "no file lines in the list");
}

Outcome<DigestList> ReadDigestList(std::string_view bytes, std::optional<DigestAlgorithm> asked) {
    // Keeps the entries as they come, in the list.
    class Collect final : public ListEntrySink {
      public:
        void Start(ListFormat, std::size_t room) override { entries.reserve(room); }
        void Take(const ListEntryView& entry) override {
            entries.push_back(ListEntry{entry.number, std::string(entry.name), entry.size,
                                        UpperText(entry.digest), entry.line, entry.stamp});
        }
        std::vector<ListEntry> entries;
    } collect;
    Outcome<DigestList> list = ReadDigestList(bytes, collect, asked);
    if (list) list->entries = std::move(collect.entries);
    return list;
}

}  // namespace morvell
