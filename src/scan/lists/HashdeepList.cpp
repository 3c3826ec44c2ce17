// SPDX-License-Identifier: GPL-3.0-or-later
// hashdeep's lists: its header lines, then "size,<digests>,name".

#include <algorithm>
#include <array>
#include <vector>

#include "scan/FolderListing.h"
#include "scan/lists/ListCodec.h"

namespace morvell::lists {

namespace {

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

struct HashdeepColumns {
    std::vector<const Column*> digests;
    std::string text;    // the line, to compare a repeated header with
    std::size_t chosen;  // the index of the digest column read
};

std::string ColumnNames(const HashdeepColumns& columns) {
    std::string names;
    for (const Column* column : columns.digests)
        names += (names.empty() ? "" : ", ") + std::string(column->name);
    return names;
}

std::string_view ColumnName(DigestAlgorithm algorithm) {
    for (const Column& column : kColumns)
        if (column.algorithm == algorithm) return column.name;
    return {};
}

// The column read: the one asked for, else the strongest the list has.
Outcome<std::size_t> ChosenColumn(const Line& line, const HashdeepColumns& columns,
                                  std::optional<DigestAlgorithm> asked) {
    const auto& digests = columns.digests;
    const auto column = [&](DigestAlgorithm algorithm) {
        return std::find_if(digests.begin(), digests.end(),
                            [&](const Column* c) { return c->algorithm == algorithm; });
    };
    if (asked) {
        const auto it = column(*asked);
        if (it == digests.end())
            return LineFailure(line,
                               "the list has " + ColumnNames(columns) + ", not " + Name(*asked));
        return static_cast<std::size_t>(it - digests.begin());
    }
    const auto best = std::find_if(kPreference.begin(), kPreference.end(),
                                   [&](DigestAlgorithm a) { return column(a) != digests.end(); });
    if (best == kPreference.end())
        return LineFailure(line,
                           "the list has " + ColumnNames(columns) + ", none of MD5, SHA1, SHA256");
    return static_cast<std::size_t>(column(*best) - digests.begin());
}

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
    HashdeepColumns columns{{}, std::string(line.bare), 0};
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

// A file line's entry: size, each digest, then the name, which is everything after the last
// digest's comma. `fields` is room for the fields, one vector for every line.
Outcome<ListEntryView> ParseFileLine(const Line& line, const HashdeepColumns& columns,
                                     std::vector<std::string_view>& fields) {
    std::string_view rest = line.text;
    fields.clear();
    for (std::size_t i = 0; i <= columns.digests.size(); ++i) {
        const std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos)
            return LineFailure(line, "fewer fields than the columns \"size," +
                                         ColumnNames(columns) + ",filename\"");
        fields.push_back(rest.substr(0, comma));
        rest.remove_prefix(comma + 1);
    }
    ListEntryView entry;
    if (!fields[0].empty()) {
        const auto size = Decimal(fields[0]);
        if (!size) return LineFailure(line, "the size is not a number of bytes");
        entry.size = *size;
    }
    for (std::size_t i = 0; i < columns.digests.size(); ++i) {
        const Column& column = *columns.digests[i];
        const std::string_view digest = fields[i + 1];
        const std::string name(column.name);
        if (!AllHex(digest)) return LineFailure(line, "the " + name + " digest is not hex");
        if (digest.size() != column.length)
            return LineFailure(line, "a " + std::to_string(digest.size()) + "-digit " + name +
                                         " digest, but " + name + " has " +
                                         std::to_string(column.length));
    }
    if (rest.substr(0, 2) == "./") rest.remove_prefix(2);
    if (rest.empty()) return LineFailure(line, "no file name");
    if (rest.find('\0') != std::string_view::npos) return LineFailure(line, kNulInName);
    entry.name = rest;
    entry.digest = fields[columns.chosen + 1];
    entry.line = line.number;
    entry.algorithm = *columns.digests[columns.chosen]->algorithm;
    return entry;
}

// What the header lines said so far.
struct Header {
    bool magic = false;
    bool folder = false;
    std::optional<HashdeepColumns> columns;
};

// Takes a header line in: true when `line` is one (or a comment); or why it is a wrong one.
Outcome<bool> TakeHeaderLine(const Line& line, Header& header, DigestList& list,
                             std::optional<DigestAlgorithm> asked) {
    // Only a file line ends in a name; the others lose any CRs at their end.
    const std::string_view bare = line.bare;
    if (bare == kHashdeepMagic) return header.magic = true;
    if (bare.starts_with(kInvokedFrom)) {
        if (bare.find('\0') != std::string_view::npos) return LineFailure(line, kNulInFolder);
        if (!header.folder) list.folder = std::string(bare.substr(kInvokedFrom.size()));
        return header.folder = true;
    }
    if (bare.front() == '#') return true;
    if (!header.magic) return LineFailure(line, "no \"%%%% HASHDEEP-1.0\" line before this one");
    if (!bare.starts_with(kHashdeepColumns)) return false;
    auto parsed = ParseColumns(line);
    if (!parsed) return parsed.Why();
    if (header.columns) {
        // Lists joined one after another: the same columns, or the lines mean otherwise.
        if (parsed->text != header.columns->text)
            return LineFailure(line, "columns other than those of the list's first header");
        return true;
    }
    auto chosen = ChosenColumn(line, *parsed, asked);
    if (!chosen) return chosen.Why();
    parsed->chosen = *chosen;
    list.algorithm = *parsed->digests[*chosen]->algorithm;
    header.columns = std::move(*parsed);
    return true;
}

Outcome<DigestList> ReadHashdeepLines(Lines& lines, std::optional<DigestAlgorithm> asked,
                                      ListEntrySink& sink) {
    DigestList list;
    list.format = ListFormat::kHashdeep;
    sink.Start(list.format, lines.EntryRoom());
    Header header;
    std::vector<std::string_view> fields;
    Line line;  // after the loop, the last line (number 0 for none)
    while (lines.Next(line)) {
        if (line.bare.empty()) continue;
        auto header_line = TakeHeaderLine(line, header, list, asked);
        if (!header_line) return header_line.Why();
        if (*header_line) continue;
        if (!header.columns)
            return LineFailure(line, "a file line before the \"%%%% size,...,filename\" line");
        auto entry = ParseFileLine(line, *header.columns, fields);
        if (!entry) return entry.Why();
        sink.Take(*entry);
    }
    if (!header.columns) {
        if (line.number > 0) return LineFailure(line, "no \"%%%% size,...\" line");
        return Failure(0, "no \"%%%% size,...\" line");
    }
    return list;
}

Outcome<DigestList> ReadHashdeep(std::string_view bytes, std::optional<DigestAlgorithm> asked,
                                 ListEntrySink& sink) {
    Lines lines(bytes);
    return ReadHashdeepLines(lines, asked, sink);
}

bool BeginsHashdeep(std::string_view, std::string_view bare) {
    return bare == kHashdeepMagic;
}

// The header lines, "## Invoked from: <folder>" when there is a folder that fits on one line, then
// "size,digest,./name" as `hashdeep -r -l .` run in the folder writes them, so that its audit
// finds every file; a size of -1 is written as an empty field.
std::string WriteHashdeep(const DigestList& list) {
    std::string text = std::string(kHashdeepMagic) + "\n" + std::string(kHashdeepColumns) +
                       "size," + std::string(ColumnName(list.algorithm)) + ",filename\n";
    if (!list.folder.empty() && HashdeepCodec().holds(list.folder))
        text += std::string(kInvokedFrom) + list.folder + "\n";
    text += "## \n";
    for (const ListEntry& entry : list.entries) {
        if (entry.size >= 0) text += std::to_string(entry.size);
        text += "," + LowerAscii(DigestOf(entry, list.algorithm)) + ",./" + entry.name + "\n";
    }
    return text;
}

bool CarriesHashdeep(DigestAlgorithm algorithm) {
    return algorithm == kMd5 || algorithm == kSha1 || algorithm == kSha256;
}

// Hashdeep lines do not escape: a name holding LF, or ending in CR, cannot be told from the line
// end.
bool HoldsHashdeep(std::string_view name) {
    return name.find('\n') == std::string_view::npos && name.back() != '\r';
}

}  // namespace

const ListCodec& HashdeepCodec() {
    static constexpr ListCodec kCodec{ListFormat::kHashdeep, "hashdeep",        BeginsHashdeep,
                                      ReadHashdeep,          ReadHashdeepLines, WriteHashdeep,
                                      CarriesHashdeep,       HoldsHashdeep};
    return kCodec;
}

}  // namespace morvell::lists
