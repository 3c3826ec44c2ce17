// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultTableModel.h"

#include <QCoreApplication>
#include <QTextDocument>
#include <array>

namespace morvell {

namespace {
struct ColumnSpec {
    const char* title;
    int width;
};
constexpr std::array<ColumnSpec, kColumnCount> kColumns{{
    {QT_TRANSLATE_NOOP("ResultTable", "序号"), 50},
    {QT_TRANSLATE_NOOP("ResultTable", "原始文件名称"), 220},
    {QT_TRANSLATE_NOOP("ResultTable", "Hash值"), 220},
    {QT_TRANSLATE_NOOP("ResultTable", "匹配"), 50},
    {QT_TRANSLATE_NOOP("ResultTable", "匹配文件名称"), 250},
}};

// Characters that would end a cell or a line where the copied rows are pasted: tab, line feed,
// vertical tab, form feed, carriage return, next line, line and paragraph separators.
bool EndsCellOrLine(char16_t c) {
    // The range 0x09..0x0D is five code points: tab, line feed, vertical tab, form feed and
    // carriage return.
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
}  // namespace

ResultTableModel::ResultTableModel(RowStore& store, QObject* parent)
    : QAbstractTableModel(parent), store_(store) {}

int ResultTableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat, so a valid parent has no rows. The count is shown_, not the store's
    // count, so the view sees only rows it has been told of.
    return parent.isValid() ? 0 : shown_;
}

int ResultTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const {
    // Rows the store holds but the view has not yet been told of answer nothing, whatever the
    // role.
    if (!index.isValid() || index.row() >= shown_) return {};
    if (role == Qt::DisplayRole) return CellText(index.row(), index.column());
    if (role == Qt::ToolTipRole) {
        // A cell gets a tooltip only when a cut test is set and the test says the cell is cut.
        if (!cutTest_ || !cutTest_(index)) return {};
        const QString text = CellText(index.row(), index.column());
        // A tooltip takes a text that looks like markup for rich text; such a name is escaped so
        // that it shows as it is.
        if (Qt::mightBeRichText(text))
            return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
                   QStringLiteral("</p>");
        return text;
    }
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the horizontal header has titles. Vertical sections and out-of-range columns get an
    // empty variant.
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    if (role == Qt::DisplayRole) return ColumnTitle(section);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags ResultTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Cells can be selected but never edited, since ItemIsEditable is left out.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QString ResultTableModel::CellText(int row, int column) const {
    // Names that are not valid UTF-8 keep their bytes in the store; only the view converts.
    const std::string cell = store_.Get(row, column);
    return QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()));
}

QString ResultTableModel::CopyText(const std::vector<int>& rows,
                                   const std::vector<int>& columns) const {
    QString text;
    // Reserves about 24 characters a cell. For example, 3 rows by 2 columns reserves 144.
    text.reserve(static_cast<qsizetype>(rows.size() * columns.size()) * 24);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) text += u'\n';
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) text += u'\t';
            // Only the cell just appended is scanned from start, so the tab and line-break
            // separators added before it stay as they are.
            const qsizetype start = text.size();
            text += CellText(rows[r], columns[c]);
            // The pointer is taken after the append, which may reallocate the string. A cell
            // "a\tb" comes out as "a b".
            QChar* chars = text.data();
            for (qsizetype i = start; i < text.size(); ++i)
                if (EndsCellOrLine(chars[i].unicode())) chars[i] = u' ';
        }
    }
    return text;
}

void ResultTableModel::SyncRows() {
    const int count = store_.Count();
    // Growth is announced as an insert. For example, with shown_ 10 and count 15, rows 10..14 are
    // inserted. A smaller count means the store was cleared or rebuilt, and which rows went is
    // unknown, so the whole model resets.
    if (count > shown_) {
        beginInsertRows({}, shown_, count - 1);
        shown_ = count;
        endInsertRows();
    } else if (count < shown_) {
        Reset();
    }
}

void ResultTableModel::RowsChanged(int first, int last) {
    // Clamps to rows the view knows. With shown_ 10, a change to 3..20 becomes 3..9, and a change
    // to 12..15 signals nothing. An empty table gives a last of -1 and returns.
    last = std::min(last, shown_ - 1);
    if (first > last) return;
    // Only DisplayRole is listed; a tooltip is built again each time it is asked for.
    emit dataChanged(index(first, 0), index(last, kColumnCount - 1), {Qt::DisplayRole});
}

void ResultTableModel::Reset() {
    beginResetModel();
    shown_ = store_.Count();
    endResetModel();
}

QString ResultTableModel::NameListText(const std::vector<std::string_view>& names) {
    QString text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += u'\n';
        const qsizetype start = text.size();
        text += QString::fromUtf8(names[i].data(), static_cast<qsizetype>(names[i].size()));
        QChar* chars = text.data();
        for (qsizetype c = start; c < text.size(); ++c) {
            const char16_t code = chars[c].unicode();
            // Unlike CopyText, a tab stays here; only the other line-ending characters become
            // U+FFFD.
            if (code != u'\t' && EndsCellOrLine(code)) chars[c] = QChar::ReplacementCharacter;
        }
    }
    return text;
}

QString ResultTableModel::ColumnTitle(int column) {
    // at() throws std::out_of_range for a column outside 0..kColumnCount-1; the same holds for
    // ColumnWidth.
    return QCoreApplication::translate("ResultTable",
                                       kColumns.at(static_cast<std::size_t>(column)).title);
}

int ResultTableModel::ColumnWidth(int column) {
    return kColumns.at(static_cast<std::size_t>(column)).width;
}

}  // namespace morvell
