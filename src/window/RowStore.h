// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "window/Controls.h"

namespace morvell {

// The result table's rows: five byte-string cells each. A worker writes while the window's thread
// reads the rows it paints, so every access takes the store's lock; the lock is held only for the
// copy of one cell.
//
// Built for a million rows: a cell is a small record, numbers are kept as numbers and digest texts
// as their bytes, and the texts themselves lie packed in large blocks. Rows are kept in blocks too,
// so that growing the table never moves what is there (no pause for the reader). Every cell still
// reads back exactly the bytes written.
class RowStore {
  public:
    RowStore();
    ~RowStore();
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    int Append(std::string caption);
    void Set(int row, int column, std::string text);
    // The empty text for a cell never written or out of range.
    std::string Get(int row, int column) const;
    int Count() const;
    void Clear();
    void ResetMatchColumns();

    // Bytes the store holds (row records and text blocks), for measuring.
    std::size_t HeldBytes() const;

  private:
    enum Kind : std::uint8_t { kEmpty, kText, kNumber, kHex, kHexStar };
    struct Cell {
        std::uint64_t where = 0;  // a number's value, or the bytes' place in their arena
        std::uint32_t size = 0;   // bytes in the arena
        Kind kind = kEmpty;
    };
    using Row = std::array<Cell, kColumnCount>;

    // Append-only packed bytes; a place never moves once given out.
    class Arena {
      public:
        std::uint64_t Add(std::string_view bytes);
        std::string_view View(std::uint64_t where, std::uint32_t size) const;
        void Clear();
        std::size_t Held() const { return held_; }

      private:
        std::vector<std::unique_ptr<char[]>> chunks_;
        std::size_t open_ = 0;      // chunk that takes small items
        std::size_t openUsed_ = 0;  // bytes used in it
        std::size_t openSize_ = 0;  // its size (0: no open chunk)
        std::size_t held_ = 0;
    };

    static constexpr std::size_t kRowsPerBlock = 4096;

    Row* RowAt(std::size_t row) const;
    Cell Store(Arena& arena, const std::string& text);
    static std::string Load(const Arena& arena, const Cell& cell);
    Arena& ArenaOf(int column) { return column >= kMatchCountColumn ? matches_ : texts_; }
    const Arena& ArenaOf(int column) const {
        return column >= kMatchCountColumn ? matches_ : texts_;
    }
    // Rewrites the arena of columns [first, last] without the texts no cell refers to any more.
    void Compact(int first, int last);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Row[]>> blocks_;
    std::size_t count_ = 0;
    Arena texts_;                   // columns 0 to 2
    Arena matches_;                 // columns 3 and 4: emptied whole with them
    std::size_t staleTexts_ = 0;    // bytes of overwritten texts in texts_
    std::size_t staleMatches_ = 0;  // and in matches_
};

}  // namespace morvell
