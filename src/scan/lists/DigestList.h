// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digest/Digest.h"
#include "digest/FileStamp.h"
#include "digest/Outcome.h"

namespace morvell {

// The formats a digest list is written and read in.
enum class ListFormat {
    kCoreutils,  // "<hex>  <name>" (md5sum, sha256sum; rhash's default for one algorithm)
    kBsdTag,     // "MD5 (name) = <hex>" (md5sum --tag)
    kHashdeep,   // hashdeep's header lines, then "size,digest,name"
    kJson,       // {"folder", "algorithm", "files": [{"number", "name", "size", "digest"}]}
};

// "coreutils", "tag", "hashdeep", "json"
std::string_view ListFormatName(ListFormat format);
std::optional<ListFormat> ListFormatFromName(std::string_view name);

// Whether `format` can carry `algorithm`'s digests so that the format's own tools read them: the
// hashdeep format knows MD5, SHA1 and SHA256 only (ListText writes the others with a column name
// hashdeep does not know, which only this program reads back). The caller checks before writing.
bool ListFormatSupports(ListFormat format, DigestAlgorithm algorithm);

// Whether a list in `format` gives `name` back exactly. Hashdeep lines do not escape: a name
// holding LF, or ending in CR, cannot be told from the line end there (hashdeep's own lists of
// such names do not read back either). Every other format holds every name but the empty one.
bool ListFormatHolds(ListFormat format, std::string_view name);

// One file of a list.
struct ListEntry {
    std::int64_t number = 0;  // its number in the folder's listing, from 1 (0 when not given)
    // Relative to the listed folder, "/" between folders, the bytes as the file system gave them
    // (not necessarily UTF-8; never lower-cased).
    std::string name;
    std::int64_t size = -1;  // bytes; -1 where the format does not carry it
    std::string digest;      // upper-case hex of the algorithm's length
    // Where the entry was read: its line (from 1), or in a JSON list its index in "files"; 0 for
    // an entry that was not read from a list.
    std::size_t line = 0;
    ListStamp stamp = {};  // only the JSON list carries one
};

struct DigestList {
    ListFormat format = ListFormat::kCoreutils;
    DigestAlgorithm algorithm = DigestAlgorithm::kMd5;
    std::string folder;  // the folder the list was made of, where the format keeps it; else empty
    std::vector<ListEntry> entries;
};

// The bytes of `list` in its format. Coreutils and tag lines end in LF; a name holding a backslash
// or a line break is written as coreutils writes it (the line begins with "\", and "\" becomes
// "\\", LF "\n", CR "\r"). Digests are lower-case hex in the tools' formats (as the tools write
// them), upper-case in JSON. Every entry is written; an entry with no digest (a zero-byte file,
// which the comparison does not digest) gets the digest of no bytes.
//
// Hashdeep: the header lines, "## Invoked from: <folder>" when there is a folder that fits on one
// line, then "size,digest,./name" as `hashdeep -r -l .` run in the folder writes them, so that its
// audit (-a -k LIST -r -l .) in that folder finds every file; a size of -1 is written as an empty
// field. JSON: {"folder", "algorithm", "files": [{"number", "name", "size", "digest"}]}, "size"
// left out where it is -1; a name (or folder) that is not valid UTF-8 is written with its invalid
// bytes as U+FFFD in "name" ("folder"), for people, and exactly, as hex of its bytes, in "nameHex"
// ("folderHex"), which wins on reading.
std::string ListText(const DigestList& list);

// Reads a list written by this program or by the tools of each format. The format and the
// algorithm are recognised from the content; `asked` settles an algorithm the content leaves open
// (a coreutils line of 64 hex digits may be SHA256 only, but 32 is MD5, MD4 or MD2) and must agree
// with what the content says. A failure's text names the line and what is wrong with it: a digest
// of the wrong length for the algorithm, lines of different algorithms, a malformed escape, a last
// line cut short, a line of no known format, an ambiguous algorithm without `asked`. Names are kept
// as bytes, valid UTF-8 or not.
//
// Lines are counted from 1 over the whole text; empty lines and lines beginning with "#" are
// skipped; a last line without LF is read when complete. A list in which every LF has a CR before
// it has CR LF line ends: each line loses that one CR. In any other list a CR before the LF is a
// byte of the name where the name ends the line (coreutils and hashdeep lines; a name may end in
// CR on Linux, and rhash, hashdeep and older coreutils write it as it is); elsewhere CRs at the
// end of a line are ignored. A name or folder holding a NUL byte fails, in every format: no file's
// name holds one. Coreutils lines: "<hex>  <name>" or "<hex> *<name>", hex of either case, the line
// beginning with "\" when its name is escaped (rhash writes names unescaped: its lines of names
// holding LF cannot be read). Tag lines: "WORD (name) = hex", any number of spaces before "("
// (rhash pads its words), the name running to the last ") = ". Hashdeep: names lose one leading
// "./"; a list of several digest columns gives the `asked` one, else the strongest of this
// program's algorithms it has (SHA512, SHA384, SHA256, SHA1, MD5, MD4, MD2); tiger and whirlpool
// columns are checked and left. JSON errors name the file's index ("files[3]") or the parser's
// line.
// A list that leaves its algorithm open (a coreutils list of 32-digit digests), none asked for,
// fails as FailureKind::kChoiceLeftOpen: the caller may say how to ask for one.
Outcome<DigestList> ReadDigestList(std::string_view bytes,
                                   std::optional<DigestAlgorithm> asked = std::nullopt);

// One entry as a reader hands it on; its texts are good during the call only.
struct ListEntryView {
    std::int64_t number = 0;
    std::string_view name;  // as ListEntry::name
    std::int64_t size = -1;
    std::string_view digest;  // hex of the algorithm's length, either case
    std::size_t line = 0;
    DigestAlgorithm algorithm = DigestAlgorithm::kMd5;  // the list's
    ListStamp stamp = {};
};

// Takes a list's entries one at a time as they are read, so that no reader holds them all.
class ListEntrySink {
  public:
    virtual ~ListEntrySink() = default;
    // Once, before any entry: the list's format, and room for its entries (at least as many as
    // it holds, and for a list of entries not many more).
    virtual void Start(ListFormat format, std::size_t room) = 0;
    virtual void Take(const ListEntryView& entry) = 0;
};

// ReadDigestList, each entry handed to `sink` in the list's order instead of kept in `entries`,
// which stays empty. The outcome, and each failure, is ReadDigestList's; a failure may come after
// some entries were handed on.
Outcome<DigestList> ReadDigestList(std::string_view bytes, ListEntrySink& sink,
                                   std::optional<DigestAlgorithm> asked);

// Where the bytes of a list read a block at a time come from.
class ListSource {
  public:
    virtual ~ListSource() = default;
    // Up to `room` of the list's next bytes into `into`: how many, 0 at its end. A source that
    // fails to read ends there, and keeps why for its caller.
    virtual std::size_t Read(char* into, std::size_t room) = 0;
};

// ReadDigestList(bytes, sink, asked) over what `source` gives (about `size` bytes, as far as it
// is known), with only a block of it in memory at a time where the list's lines allow: its
// outcome, each failure and every entry are those of the list read whole. A JSON list, a list of
// CR LF line ends and one of a single block are read whole all the same.
Outcome<DigestList> ReadDigestList(ListSource& source, std::size_t size, ListEntrySink& sink,
                                   std::optional<DigestAlgorithm> asked);

}  // namespace morvell
