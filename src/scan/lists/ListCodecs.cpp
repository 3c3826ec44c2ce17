// SPDX-License-Identifier: GPL-3.0-or-later
// The table of list formats, and reading a list of a format told from its content.

#include <array>
#include <functional>
#include <vector>

#include "scan/FolderListing.h"
#include "scan/lists/DigestList.h"
#include "scan/lists/ListCodec.h"

namespace morvell {

namespace {

using lists::ListCodec;

// Every format; the line formats in the order a list's first line is tried against them.
const std::array<std::reference_wrapper<const ListCodec>, 4>& Codecs() {
    static const std::array<std::reference_wrapper<const ListCodec>, 4> kCodecs{
        lists::HashdeepCodec(), lists::CoreutilsCodec(), lists::TagCodec(), lists::JsonCodec()};
    return kCodecs;
}

const ListCodec* CodecOf(ListFormat format) {
    for (const ListCodec& codec : Codecs())
        if (codec.format == format) return &codec;
    return nullptr;
}

}  // namespace

std::string_view ListFormatName(ListFormat format) {
    const ListCodec* codec = CodecOf(format);
    return codec ? codec->name : std::string_view();
}

std::optional<ListFormat> ListFormatFromName(std::string_view name) {
    for (const ListCodec& codec : Codecs())
        if (codec.name == name) return codec.format;
    return std::nullopt;
}

bool ListFormatSupports(ListFormat format, DigestAlgorithm algorithm) {
    const ListCodec* codec = CodecOf(format);
    return codec && codec->carries(algorithm);
}

bool ListFormatHolds(ListFormat format, std::string_view name) {
    const ListCodec* codec = CodecOf(format);
    return codec && !name.empty() && codec->holds(name);
}

std::string ListText(const DigestList& list) {
    const ListCodec* codec = CodecOf(list.format);
    return codec ? codec->write(list) : std::string();
}

Outcome<DigestList> ReadDigestList(std::string_view bytes, ListEntrySink& sink,
                                   std::optional<DigestAlgorithm> asked) {
    // A byte-order mark, as editors on Windows put first.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const std::size_t first = bytes.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && bytes[first] == '{')
        return lists::JsonCodec().read(bytes, asked, sink);
    const std::optional<lists::Line> line = lists::FirstListLine(bytes);
    if (!line) return Failure(0, "no file lines in the list");
    for (const ListCodec& codec : Codecs())
        if (codec.begins && codec.begins(line->text, line->bare))
            return codec.read(bytes, asked, sink);
    return lists::LineFailure(*line, "a line of no known list format");
}

Outcome<DigestList> ReadDigestList(std::string_view bytes, std::optional<DigestAlgorithm> asked) {
    // Keeps the entries as they come, in the list.
    class Collect final : public ListEntrySink {
      public:
        void Start(ListFormat, std::size_t room) override { entries.reserve(room); }
        void Take(const ListEntryView& entry) override {
            entries.push_back(ListEntry{entry.number, std::string(entry.name), entry.size,
                                        UpperAscii(entry.digest), entry.line, entry.stamp});
        }
        std::vector<ListEntry> entries;
    } collect;
    Outcome<DigestList> list = ReadDigestList(bytes, collect, asked);
    if (list) list->entries = std::move(collect.entries);
    return list;
}

}  // namespace morvell
