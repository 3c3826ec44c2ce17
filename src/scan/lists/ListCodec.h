// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the list formats share: the table of formats that reading and writing go through, the
// lines of a list and the texts of their entries. Only the formats' own files include it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scan/lists/DigestList.h"

namespace morvell::lists {

// ---- the table of formats

class Lines;

// One format: how a list of it is told from others, read and written.
struct ListCodec {
    ListFormat format;
    std::string_view name;  // as the user names it
    // Whether a list's first line that is neither empty nor a comment begins a list of this
    // format; none for JSON, which is told by its first byte.
    bool (*begins)(std::string_view text, std::string_view bare);
    Outcome<DigestList> (*read)(std::string_view bytes, std::optional<DigestAlgorithm> asked,
                                ListEntrySink& sink);
    // The same over lines that may come a block at a time; none for JSON, which is read whole.
    Outcome<DigestList> (*readLines)(Lines& lines, std::optional<DigestAlgorithm> asked,
                                     ListEntrySink& sink);
    std::string (*write)(const DigestList& list);
    // Whether the format's own tools read `algorithm`'s digests in it.
    bool (*carries)(DigestAlgorithm algorithm);
    // Whether a list of the format gives `name` (not empty) back exactly.
    bool (*holds)(std::string_view name);
};

const ListCodec& CoreutilsCodec();
const ListCodec& TagCodec();
const ListCodec& HashdeepCodec();
const ListCodec& JsonCodec();

// ---- lines

struct Line {
    std::size_t number = 0;
    // Without the line end: the LF, and in a list of CR LF line ends the CR before it. A CR that
    // is not part of the line end is a byte of the name (a name may end in CR on Linux).
    std::string_view text;
    std::string_view bare;  // `text` without any CRs at its end, where no name can be
    bool cut = false;       // the last line, with no LF after it
};

// The lines of a list one at a time, so that a list of a million lines is read without a second
// copy of its line boundaries.
class Lines {
  public:
    explicit Lines(std::string_view bytes);
    // The lines of `head`, the list's first bytes, then of what `source` gives after them, a block
    // at a time. For a list whose first LF has no CR before it (so not of CR LF line ends), whose
    // whole size is about `size` bytes.
    Lines(std::string head, ListSource& source, std::size_t size);
    // The next line into `line`, whose texts are good until the next call; false after the last.
    bool Next(Line& line);
    // At least as many as the entries the lines can hold, and not many more for a list of
    // entries; the bytes bound it where lines are mostly empty (a list read in blocks: only they).
    std::size_t EntryRoom() const;

  private:
    // Keeps the line begun at `start_` and reads more after it; false at the list's end.
    bool Refill();

    std::string_view bytes_;
    std::size_t lineEnds_ = 0;
    bool crLf_ = false;
    std::size_t start_ = 0;
    std::size_t number_ = 1;
    // Read in blocks: the block, the source of the rest, and the list's size.
    std::string block_;
    ListSource* source_ = nullptr;
    std::size_t size_ = 0;
};

// The first line of `bytes` that is neither empty nor a comment, with its number; its `text` keeps
// any CR before its LF. None when there is none.
std::optional<Line> FirstListLine(std::string_view bytes);

Failure LineFailure(const Line& line, const std::string& what,
                    FailureKind kind = FailureKind::kOther);
// An empty line, or a comment.
bool Skipped(const Line& line);

// ---- texts

// A file name never holds a NUL byte; a list entry that does names no file, and cut at the NUL it
// would name another.
inline constexpr const char* kNulInName = "a NUL byte in the name (no file name holds one)";
inline constexpr const char* kNulInFolder = "a NUL byte in the folder (no folder name holds one)";

inline bool IsHex(char c) {
    return HexValue(c) >= 0;
}
inline std::size_t HexRun(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && IsHex(text[n])) ++n;
    return n;
}
inline bool AllHex(std::string_view text) {
    return HexRun(text) == text.size();
}
// A decimal number of int64's range, digits only.
std::optional<std::int64_t> Decimal(std::string_view text);
std::string Name(DigestAlgorithm algorithm);
// "a 40-digit digest, but MD5 has 32"
std::string WrongLength(std::size_t digits, DigestAlgorithm algorithm);
// The digest an entry is written with: its own, or that of no bytes when it has none.
std::string DigestOf(const ListEntry& entry, DigestAlgorithm algorithm);

// Names escaped as coreutils escapes them: "\\", "\n", "\r", and the line beginning with "\".
bool NeedsEscape(std::string_view name);
std::string Escaped(std::string_view name);
// The name as it is in the line, or unescaped into `room`; or why the line holds no name.
Outcome<std::string_view> LineName(const Line& line, std::string_view name, bool escaped,
                                   std::string& room);

// ---- lists of one digest a line (coreutils, tag)

struct ParsedLine {
    std::string_view name;                     // into the line, or an unescaped name's room
    std::string_view digest;                   // as written, hex
    std::optional<DigestAlgorithm> algorithm;  // the tag's word; none for coreutils
};
using LineParser = Outcome<ParsedLine> (*)(const Line& line, std::string& room);

// The entries of a list of one digest a line, each parsed by `parse`.
Outcome<DigestList> ReadDigestLines(Lines& lines, ListFormat format, LineParser parse,
                                    std::optional<DigestAlgorithm> asked, ListEntrySink& sink);
// Each entry as "\" when escaped, then `line(digest, name)`, then LF.
std::string DigestLinesText(const DigestList& list,
                            std::string (*line)(std::string_view digest, std::string_view name,
                                                DigestAlgorithm algorithm));

// For the formats that carry every algorithm and hold every name.
bool AnyAlgorithm(DigestAlgorithm algorithm);
bool AnyName(std::string_view name);

}  // namespace morvell::lists
