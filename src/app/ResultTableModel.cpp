#include "ResultTableModel.h"

#include <array>

namespace morvell {

namespace {
struct ColumnSpec {
    const char* title;
    int width;
};
constexpr std::array<ColumnSpec, kColumnCount> kColumns{{
    {"序号", 50},
    {"原始文件名称", 220},
    {"Hash值", 220},
    {"匹配", 50},
    {"匹配文件名称", 250},
}};
}  // namespace

ResultTableModel::ResultTableModel(RowStore& store, QObject* parent)
    : QAbstractTableModel(parent), store_(store) {}

int ResultTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

int ResultTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shown_) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        // Names that are not valid UTF-8 keep their bytes in the store; only the view converts.
        const std::string cell = store_.Get(index.row(), index.column());
        return QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()));
    }
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    if (role == Qt::DisplayRole) return ColumnTitle(section);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags ResultTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void ResultTableModel::SyncRows() {
    const int count = store_.Count();
    if (count > shown_) {
        beginInsertRows({}, shown_, count - 1);
        shown_ = count;
        endInsertRows();
    } else if (count < shown_) {
        Reset();
    }
}

void ResultTableModel::RowsChanged(int first, int last) {
    last = std::min(last, shown_ - 1);
    if (first > last) return;
    emit dataChanged(index(first, 0), index(last, kColumnCount - 1), {Qt::DisplayRole});
}

void ResultTableModel::Reset() {
    beginResetModel();
    shown_ = store_.Count();
    endResetModel();
}

QString ResultTableModel::ColumnTitle(int column) {
    return QString::fromUtf8(kColumns.at(static_cast<std::size_t>(column)).title);
}

int ResultTableModel::ColumnWidth(int column) {
    return kColumns.at(static_cast<std::size_t>(column)).width;
}

}  // namespace morvell
