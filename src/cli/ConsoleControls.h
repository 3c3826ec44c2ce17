#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "results/CsvExport.h"
#include "scan/Controls.h"
#include "scan/RowStore.h"

namespace morvell::cli {

// The window's controls for a terminal: the table lives in a RowStore and the status and path
// boxes in memory, so that the jobs run exactly as they do behind the window. Nothing is drawn;
// an observer may watch the texts the jobs write (the progress meter does).
class ConsoleControls : public Controls {
  public:
    // Called after every text write with the box's name and its new text.
    std::function<void(std::string_view control, const std::string& text)> onText;

    void SetText(std::string_view control, std::string text) override;
    std::string Text(std::string_view control) const override;
    void ClearTable() override;
    int AppendRow(std::string caption) override;
    void SetCell(int row, int column, std::string text) override;
    std::string Cell(int row, int column) const override;
    int RowCount() const override;
    void ResetMatchColumns() override;
    void ScrollToRow(int row) override;
    void SetInputsEnabled(bool enabled) override;

    bool InputsEnabled() const;
    // The table as it stands, row by row.
    std::vector<TableRow> Rows() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> texts_;
    bool inputsEnabled_ = true;
    RowStore rows_;
};

}  // namespace morvell::cli
