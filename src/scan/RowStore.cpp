/*
 * Keeps the result table's cells behind one mutex so that a worker appends and fills rows while
 * another thread reads them. Append returns the new row's index, which later Set and Get calls
 * name.
 */
#include "RowStore.h"

namespace morvell {

int RowStore::Append(std::string caption) {
    std::lock_guard lock(mutex_);
    rows_.emplace_back();
    rows_.back()[kNumberColumn] = std::move(caption);
    // The index is read under the same lock as the append, so two appends at once each get their
    // own row.
    return static_cast<int>(rows_.size()) - 1;
}

void RowStore::Set(int row, int column, std::string text) {
    std::lock_guard lock(mutex_);
    // A row or column out of range is ignored without error.
    if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 || column >= kColumnCount)
        return;
    rows_[row][column] = std::move(text);
}

std::string RowStore::Get(int row, int column) const {
    std::lock_guard lock(mutex_);
    if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 || column >= kColumnCount)
        return {};
    return rows_[row][column];
}

int RowStore::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(rows_.size());
}

void RowStore::Clear() {
    std::lock_guard lock(mutex_);
    rows_.clear();
    // Gives the rows' memory back, which clear alone keeps.
    rows_.shrink_to_fit();
}

void RowStore::ResetMatchColumns() {
    std::lock_guard lock(mutex_);
    for (auto& row : rows_) {
        // Only the match cells are emptied; each row's other cells stay for a new matching.
        row[kMatchCountColumn].clear();
        row[kMatchNamesColumn].clear();
    }
}

}  // namespace morvell
