/*
 * Implements the window's controls for a terminal run: named box texts sit in a map guarded by
 * `mutex_`, and every table call is passed on to the RowStore `rows_`. SetText stores the text
 * under the lock and calls `onText` only after the lock is released. Rows copies the whole table
 * out cell by cell through the same RowStore.
 */
#include "cli/ConsoleControls.h"

#include <utility>

namespace morvell::cli {

// The observer is called outside the lock, so it may call Text itself: std::mutex is not
// recursive, and a call made while the lock was held would deadlock.
void ConsoleControls::SetText(std::string_view control, std::string text) {
    {
        std::lock_guard lock(mutex_);
        auto it = texts_.find(control);
        // The map's std::less<> lets find take the string_view as it is; a std::string key is
        // built only the first time a box is written.
        if (it == texts_.end()) it = texts_.emplace(std::string(control), std::string()).first;
        it->second = text;
    }
    if (onText) onText(control, text);
}

std::string ConsoleControls::Text(std::string_view control) const {
    std::lock_guard lock(mutex_);
    auto it = texts_.find(control);
    // A box that was never written reads as empty.
    return it == texts_.end() ? std::string() : it->second;
}

void ConsoleControls::ClearTable() {
    rows_.Clear();
}

int ConsoleControls::AppendRow(std::string caption) {
    return rows_.Append(std::move(caption));
}

void ConsoleControls::SetCell(int row, int column, std::string text) {
    rows_.Set(row, column, std::move(text));
}

std::string ConsoleControls::Cell(int row, int column) const {
    return rows_.Get(row, column);
}

int ConsoleControls::RowCount() const {
    return rows_.Count();
}

void ConsoleControls::ResetMatchColumns() {
    rows_.ResetMatchColumns();
}

void ConsoleControls::ScrollToRow(int) {}  // a terminal shows the table once, at the end

void ConsoleControls::SetInputsEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    inputsEnabled_ = enabled;
}

bool ConsoleControls::InputsEnabled() const {
    std::lock_guard lock(mutex_);
    return inputsEnabled_;
}

// Each row gets kColumnCount cells, from column 0 up, each read through RowStore::Get.
std::vector<TableRow> ConsoleControls::Rows() const {
    std::vector<TableRow> rows(static_cast<std::size_t>(rows_.Count()));
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < kColumnCount; ++c) rows[r][c] = rows_.Get(static_cast<int>(r), c);
    return rows;
}

}  // namespace morvell::cli
