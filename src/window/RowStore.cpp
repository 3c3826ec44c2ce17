// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/RowStore.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "digest/Digest.h"

namespace morvell {

namespace {

// Each ordinary chunk holds 1 MiB (1 << 20 bytes); items are packed into the open one.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
// Items above this get a chunk of their own, so that the open chunk is not cut short.
constexpr std::size_t kOwnChunkBytes = kChunkBytes / 4;
// Overwritten texts are dropped once they outweigh this and the live texts.
constexpr std::size_t kStaleSlack = std::size_t{4} << 20;

// A decimal number as the table writes it: no sign, no leading zero; kept as its value.
bool AsNumber(const std::string& text, std::uint64_t* value) {
    // At most 18 digits keeps v * 10 + 9 below 2^64, so v cannot overflow. A leading zero ("007")
    // is refused so that such a text stays a text cell and Load gives its exact bytes back, while
    // "0" itself is a number.
    if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    *value = v;
    return true;
}

// Upper-case hex of whole bytes, with or without the trailing "*" of a composite digest.
bool IsDigestText(const std::string& text, std::size_t* hexLength) {
    std::size_t length = text.size();
    // The star is dropped before checking: "A1B2C3*" is checked as six digits. A lone "*" or an
    // odd count of digits is refused.
    if (length > 0 && text[length - 1] == '*') --length;
    if (length == 0 || length % 2 != 0) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (HexDigitValue(text[i]) < 0) return false;
    *hexLength = length;
    return true;
}

}  // namespace

// A location is the chunk index in the high 32 bits and the offset in the low 32. An empty item
// returns 0, which View never reads because its size is 0.
std::uint64_t RowStore::Arena::Add(std::string_view bytes) {
    if (bytes.empty()) return 0;
    // A large item gets a chunk of exactly its size, at offset 0, and leaves the open chunk's
    // remaining room for later items.
    if (bytes.size() > kOwnChunkBytes) {
        auto chunk = std::make_unique_for_overwrite<char[]>(bytes.size());
        std::memcpy(chunk.get(), bytes.data(), bytes.size());
        chunks_.push_back(std::move(chunk));
        held_ += bytes.size();
        return static_cast<std::uint64_t>(chunks_.size() - 1) << 32;
    }
    // openSize_ is 0 before the first chunk and after Clear. A chunk's unused tail is abandoned
    // when the item does not fit, but held_ still counts the whole chunk.
    if (openSize_ == 0 || openSize_ - openUsed_ < bytes.size()) {
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunkBytes));
        open_ = chunks_.size() - 1;
        openUsed_ = 0;
        openSize_ = kChunkBytes;
        held_ += kChunkBytes;
    }
    std::memcpy(chunks_[open_].get() + openUsed_, bytes.data(), bytes.size());
    // Example: open chunk 2 at offset 100 gives (2 << 32) | 100.
    const std::uint64_t where = (static_cast<std::uint64_t>(open_) << 32) | openUsed_;
    openUsed_ += bytes.size();
    return where;
}

std::string_view RowStore::Arena::View(std::uint64_t where, std::uint32_t size) const {
    if (size == 0) return {};
    return {chunks_[static_cast<std::size_t>(where >> 32)].get() + (where & 0xFFFFFFFFu), size};
}

void RowStore::Arena::Clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    open_ = openUsed_ = openSize_ = held_ = 0;
}

RowStore::RowStore() = default;
RowStore::~RowStore() = default;

// Rows live in fixed blocks behind unique_ptr, so growing blocks_ moves only the pointers and a
// row never changes its address.
RowStore::Row* RowStore::RowAt(std::size_t row) const {
    return &blocks_[row / kRowsPerBlock][row % kRowsPerBlock];
}

RowStore::Cell RowStore::Store(Arena& arena, const std::string& text) {
    Cell cell;
    std::uint64_t number = 0;
    std::size_t hexLength = 0;
    if (text.empty()) return cell;
    // A number is kept inline in `where`, with size 0 and no arena bytes; "1234" becomes where =
    // 1234.
    if (AsNumber(text, &number)) {
        cell.kind = kNumber;
        cell.where = number;
    } else if (IsDigestText(text, &hexLength)) {
        // BytesOfHex gets only the checked even-length digits, without the star: "A1B2C3*" gives 3
        // bytes and kind kHexStar.
        const std::string bytes = BytesOfHex(std::string_view(text).substr(0, hexLength)).value();
        cell.kind = hexLength < text.size() ? kHexStar : kHex;
        cell.size = static_cast<std::uint32_t>(bytes.size());
        cell.where = arena.Add(bytes);
    } else {
        // A cell of 4 GiB or more cannot come from a file name or a digest.
        const std::size_t size =
            std::min<std::size_t>(text.size(), std::numeric_limits<std::uint32_t>::max());
        cell.kind = kText;
        cell.size = static_cast<std::uint32_t>(size);
        cell.where = arena.Add(std::string_view(text).substr(0, size));
    }
    return cell;
}

std::string RowStore::Load(const Arena& arena, const Cell& cell) {
    switch (cell.kind) {
        case kEmpty:
            return {};
        case kNumber:
            return std::to_string(cell.where);
        case kText:
            return std::string(arena.View(cell.where, cell.size));
        case kHex:
        case kHexStar: {
            const std::string_view bytes = arena.View(cell.where, cell.size);
            std::string text = HexDigestText(
                std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
            if (cell.kind == kHexStar) text.push_back('*');
            return text;
        }
    }
    return {};
}

// A block is added only when the new row is the first of a block not yet allocated. The returned
// index is the row's number before count_ grows.
int RowStore::Append(std::string caption) {
    std::lock_guard lock(mutex_);
    if (count_ % kRowsPerBlock == 0 && count_ / kRowsPerBlock == blocks_.size())
        blocks_.push_back(std::make_unique<Row[]>(kRowsPerBlock));
    Row& row = *RowAt(count_);
    // Clears any cells left from an earlier use of this slot.
    row = Row{};
    row[kNumberColumn] = Store(texts_, caption);
    return static_cast<int>(count_++);
}

void RowStore::Set(int row, int column, std::string text) {
    std::lock_guard lock(mutex_);
    if (row < 0 || static_cast<std::size_t>(row) >= count_ || column < 0 || column >= kColumnCount)
        return;
    Cell& cell = (*RowAt(static_cast<std::size_t>(row)))[column];
    // Cells from kMatchCountColumn on are stored in the match arena and the others in the text
    // arena. That split lets ResetMatchColumns drop the match bytes alone.
    const bool match = column >= kMatchCountColumn;
    std::size_t& stale = match ? staleMatches_ : staleTexts_;
    // The overwritten cell's bytes become stale. Number and empty cells add 0, since their size is
    // 0.
    stale += cell.size;
    cell = Store(ArenaOf(column), text);
    const Arena& arena = ArenaOf(column);
    // Compacts once stale bytes exceed 4 MiB and also the rest of the arena's held bytes. For
    // example, with 10 MiB held and 6 MiB stale, 6 > 4, so it compacts. Held bytes include unused
    // chunk tails.
    if (stale > kStaleSlack && stale > arena.Held() - stale) {
        if (match)
            Compact(kMatchCountColumn, kMatchNamesColumn);
        else
            Compact(kNumberColumn, kDigestColumn);
    }
}

// Copies each live cell of columns first..last into a fresh arena in row order and rewrites its
// location. Cells of size 0, including numbers, keep their inline value. Every column in the range
// must belong to the arena of `first`.
void RowStore::Compact(int first, int last) {
    Arena fresh;
    Arena& old = ArenaOf(first);
    for (std::size_t r = 0; r < count_; ++r) {
        Row& row = *RowAt(r);
        for (int c = first; c <= last; ++c) {
            Cell& cell = row[static_cast<std::size_t>(c)];
            if (cell.size > 0) cell.where = fresh.Add(old.View(cell.where, cell.size));
        }
    }
    // The move assignment frees the old chunks together with their stale bytes.
    old = std::move(fresh);
    (first >= kMatchCountColumn ? staleMatches_ : staleTexts_) = 0;
}

std::string RowStore::Get(int row, int column) const {
    std::lock_guard lock(mutex_);
    if (row < 0 || static_cast<std::size_t>(row) >= count_ || column < 0 || column >= kColumnCount)
        return {};
    // Returns a copy made under the lock, so no view into the arena outlives the call.
    return Load(ArenaOf(column), (*RowAt(static_cast<std::size_t>(row)))[column]);
}

int RowStore::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(count_);
}

void RowStore::Clear() {
    std::lock_guard lock(mutex_);
    blocks_.clear();
    blocks_.shrink_to_fit();
    count_ = 0;
    texts_.Clear();
    matches_.Clear();
    staleTexts_ = staleMatches_ = 0;
}

void RowStore::ResetMatchColumns() {
    std::lock_guard lock(mutex_);
    for (std::size_t r = 0; r < count_; ++r) {
        Row& row = *RowAt(r);
        // Every match cell is emptied before the arena is cleared, so no cell points into a freed
        // chunk.
        row[kMatchCountColumn] = Cell{};
        row[kMatchNamesColumn] = Cell{};
    }
    matches_.Clear();
    staleMatches_ = 0;
}

std::size_t RowStore::HeldBytes() const {
    std::lock_guard lock(mutex_);
    // Counts allocated row slots and whole chunks, including unused tails, not only the bytes in
    // use.
    return blocks_.size() * kRowsPerBlock * sizeof(Row) + texts_.Held() + matches_.Held();
}

}  // namespace morvell
