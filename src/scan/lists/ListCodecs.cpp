// SPDX-License-Identifier: GPL-3.0-or-later
// The table of list formats, and reading a list of a format told from its content.

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "scan/FolderListing.h"
#include "scan/LargeBlocks.h"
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

namespace {

// What a list read in blocks reads at a time: a syscall's cost spread over many lines, and few
// pages to keep.
constexpr std::size_t kListBlock = std::size_t{1} << 20;

// Up to `room` bytes from `source` into `into`, fewer only at its end: how many.
std::size_t FillFrom(ListSource& source, char* into, std::size_t room) {
    std::size_t filled = 0;
    while (filled < room) {
        const std::size_t got = source.Read(into + filled, room - filled);
        if (got == 0) break;
        filled += got;
    }
    return filled;
}

}  // namespace

Outcome<DigestList> ReadDigestList(ListSource& source, std::size_t size, ListEntrySink& sink,
                                   std::optional<DigestAlgorithm> asked) {
    std::string head(kListBlock, '\0');
    head.resize(FillFrom(source, head.data(), head.size()));
    const bool ended = head.size() < kListBlock;
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    const std::size_t skipped = head.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    const std::string_view bytes = std::string_view(head).substr(skipped);
    const std::size_t first = bytes.find_first_not_of(" \t\r\n");
    const std::size_t lf = bytes.find('\n');
    const std::optional<lists::Line> line = ended ? std::nullopt : lists::FirstListLine(bytes);
    // In blocks only where the first block tells the format, and the first LF that no CR comes
    // before tells that the lines do not end in CR LF: the rest of the list cannot change how a
    // line read already is read.
    const bool inBlocks = !ended && first != std::string_view::npos && bytes[first] != '{' &&
                          line && !line->cut && lf != std::string_view::npos &&
                          (lf == 0 || bytes[lf - 1] != '\r');
    if (!inBlocks) {
        BlockBytes whole;
        whole.reserve(std::max(size, head.size()) + 1);
        whole.append(head);
        if (!ended) {
            for (;;) {
                if (whole.size() == whole.capacity()) whole.reserve(whole.capacity() * 2);
                const std::size_t room = whole.capacity() - whole.size();
                const std::size_t at = whole.size();
                whole.resize(whole.capacity());
                const std::size_t got = FillFrom(source, whole.data() + at, room);
                whole.resize(at + got);
                if (got < room) break;
            }
        }
        return ReadDigestList(std::string_view(whole), sink, asked);
    }
    for (const ListCodec& codec : Codecs()) {
        if (!codec.begins || !codec.readLines || !codec.begins(line->text, line->bare)) continue;
        head.erase(0, skipped);
        lists::Lines lines(std::move(head), source, size);
        return codec.readLines(lines, asked, sink);
    }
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
