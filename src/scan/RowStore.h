#pragma once

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "Controls.h"

namespace morvell {

// The result table's rows: five byte-string cells each. A worker writes while the window's thread
// reads the rows it paints, so every access takes the store's lock; the lock is held only for the
// copy of one cell.
class RowStore {
public:
    int Append(std::string caption);
    void Set(int row, int column, std::string text);
    // The empty text for a cell never written or out of range.
    std::string Get(int row, int column) const;
    int Count() const;
    void Clear();
    void ResetMatchColumns();

private:
    using Row = std::array<std::string, kColumnCount>;
    mutable std::mutex mutex_;
    std::vector<Row> rows_;
};

}  // namespace morvell
