// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "digest/Outcome.h"
#include "scan/Jobs.h"
#include "scan/lists/DigestList.h"

namespace morvell {

// A digest list given in place of a folder, as the folder jobs and the rebuild take it.
struct ListInput {
    ListedFolder folder;   // its files, under the list's own path as the folder text
    std::string rootName;  // the name a tree rebuilt from the list gets
    std::string note;      // how the names were read, where the user should be told; else empty
    DigestAlgorithm algorithm = DigestAlgorithm::kMd5;  // the list's
};

// Whether `name` can be one entry of a folder: not empty, not "." or "..", no "/" and no NUL.
bool ProperName(std::string_view name);

// The name a tree rebuilt from a list gets: the last name of the folder the list was made of,
// where the list gives one that is a proper name; else the list file's own name without its last
// extension ("photos.md5" gives "photos"); else, where that is no proper name ("..md5" would give
// "."), the list file's whole name. Fails only for a path whose last name is no proper name,
// which no file has.
Outcome<std::string> ListRootName(std::string_view listFolder, std::string_view listPath);

// The files of a read list as the folder jobs take them, with the name of the tree a rebuild
// makes. Every entry is taken, hidden names included; "." pieces and repeated "/" are dropped
// ("./a//b" is "a/b"). A list whose names are all absolute is read relative to the folder they
// have in common, which then gives the tree its name, and `note` says so. The whole list fails,
// naming the entry's line (in JSON its index in "files"), for a name with a ".." piece, a NUL byte
// or a "/" at its end, that is only "." pieces, or that is absolute among relative names (or the
// other way round): such a name stands for no file of the folder. Zero-byte files are known by
// their size, or, where the list gives none, by the digest of no bytes.
Outcome<ListInput> ListInputOf(DigestList list, const std::string& listPath);

// ListInputOf(ReadDigestList(bytes, asked), listPath), its outcome and every failure the same,
// without ever holding the list's entries other than in the columns: each entry goes into them as
// it is read.
Outcome<ListInput> ReadListInput(std::string_view bytes, std::optional<DigestAlgorithm> asked,
                                 const std::string& listPath);
// The same over what `source` gives (about `size` bytes), read a block at a time where the list
// allows (ReadDigestList over a source): the list's bytes are never all in memory at once.
Outcome<ListInput> ReadListInput(ListSource& source, std::size_t size,
                                 std::optional<DigestAlgorithm> asked, const std::string& listPath);

}  // namespace morvell
