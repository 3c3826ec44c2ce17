#pragma once

#include <QAbstractTableModel>

#include "scan/RowStore.h"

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
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Tells the view of rows appended to the store since the last call.
    void SyncRows();
    // Tells the view that rows first..last changed.
    void RowsChanged(int first, int last);
    // The store was cleared or rebuilt.
    void Reset();
    int Shown() const { return shown_; }

    static QString ColumnTitle(int column);
    static int ColumnWidth(int column);

private:
    RowStore& store_;
    int shown_ = 0;
};

}  // namespace morvell
