// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractTableModel>
#include <functional>
#include <string_view>
#include <vector>

#include "window/RowStore.h"

namespace morvell {

// The result table's model over the project's own row storage. The store may run ahead of what
// the view has been told about (a worker appends to it); the model shows the first Shown() rows
// and learns of more through SyncRows, once per batch.
class ResultTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit ResultTableModel(RowStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Tells the view of rows appended to the store since the last call.
    void SyncRows();
    // Tells the view that rows first..last changed.
    void RowsChanged(int first, int last);
    // The store was cleared or rebuilt.
    void Reset();
    int Shown() const { return shown_; }

    // Answers whether a cell shows less than its whole text; the view, which knows the column
    // widths and the font, gives it. Such a cell has its whole text as tooltip, no other cell has
    // one (nor any cell while no test is set).
    using CutTest = std::function<bool(const QModelIndex&)>;
    void SetCutTest(CutTest test) { cutTest_ = std::move(test); }

    // The cells of `rows` in `columns`, read from the store, as the clipboard gets them: a line a
    // row (a line break between rows, none after the last), a tab between cells, each cell's whole
    // text as the table shows it (bytes that are not UTF-8 as U+FFFD). A tab or line break within
    // a cell becomes a space, so that every row stays one line with its cells in their columns.
    QString CopyText(const std::vector<int>& rows, const std::vector<int>& columns) const;

    // Names as the clipboard gets them: a line a name (a line break between names, none after the
    // last), each name's bytes as UTF-8 text. What text cannot carry, a byte that is not UTF-8 or a
    // line break within a name, becomes U+FFFD, so every name stays one line.
    static QString NameListText(const std::vector<std::string_view>& names);

    static QString ColumnTitle(int column);
    static int ColumnWidth(int column);

  private:
    QString CellText(int row, int column) const;

    RowStore& store_;
    int shown_ = 0;
    CutTest cutTest_;
};

}  // namespace morvell
