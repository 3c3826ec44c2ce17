// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultTableView.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <algorithm>

#include "ResultTableModel.h"

namespace morvell {

ResultTableView::ResultTableView(QWidget* parent) : QTableView(parent) {
    copyRows_ = new QAction(QCoreApplication::translate("ResultTable", "复制"), this);
    copyRows_->setObjectName(QStringLiteral("copyRows"));
    copyRows_->setShortcuts(QKeySequence::Copy);
    // Only while the table has the focus: Ctrl+C elsewhere in the window stays theirs.
    copyRows_->setShortcutContext(Qt::WidgetShortcut);
    copyDigests_ = new QAction(QCoreApplication::translate("ResultTable", "复制Hash值"), this);
    copyDigests_->setObjectName(QStringLiteral("copyDigests"));
    copyMissing_ =
        new QAction(QCoreApplication::translate("ResultTable", "复制未匹配文件名称"), this);
    copyMissing_->setObjectName(QStringLiteral("copyNamesWithoutCopy"));
    addAction(copyRows_);
    addAction(copyDigests_);
    addAction(copyMissing_);
    connect(copyRows_, &QAction::triggered, this, &ResultTableView::CopySelectedRows);
    connect(copyDigests_, &QAction::triggered, this, &ResultTableView::CopySelectedDigests);
    connect(copyMissing_, &QAction::triggered, this, &ResultTableView::CopyNamesWithoutCopy);

    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("tableMenu"));
    menu_->addAction(copyRows_);
    menu_->addAction(copyDigests_);
    menu_->addAction(copyMissing_);
    UpdateCopyActions();
}

void ResultTableView::setModel(QAbstractItemModel* model) {
    QTableView::setModel(model);
    // A reset empties the selection without a selectionChanged signal.
    if (model)
        connect(model, &QAbstractItemModel::modelReset, this, &ResultTableView::UpdateCopyActions);
    if (selectionModel())
        connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &ResultTableView::UpdateCopyActions);
    UpdateCopyActions();
}

bool ResultTableView::IsCut(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model()) return false;
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return false;
    for (QChar c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    }
    // visualRect is the cell as painted, the grid line already taken off its width.
    return sizeHintForIndex(index).width() > visualRect(index).width();
}

std::vector<int> ResultTableView::SelectedRows() const {
    std::vector<int> rows;
    if (!selectionModel()) return rows;
    // The ranges, not selectedRows(): no index list for a hundred thousand rows.
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        if (!range.isValid()) continue;
        for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

std::vector<int> ResultTableView::ShownColumns() const {
    std::vector<int> columns;
    const QHeaderView* header = horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical)) columns.push_back(logical);
    }
    return columns;
}

void ResultTableView::CopySelectedRows() {
    CopyColumns(ShownColumns());
}

void ResultTableView::CopySelectedDigests() {
    CopyColumns({kDigestColumn});
}

void ResultTableView::CopyColumns(const std::vector<int>& columns) {
    const auto* results = qobject_cast<const ResultTableModel*>(model());
    if (!results) return;
    const std::vector<int> rows = SelectedRows();
    // Nothing selected leaves the clipboard as it was.
    if (rows.empty()) return;
    QGuiApplication::clipboard()->setText(results->CopyText(rows, columns));
}

void ResultTableView::CopyNamesWithoutCopy() {
    const std::vector<std::string_view> names =
        namesWithoutCopy_ ? namesWithoutCopy_() : std::vector<std::string_view>();
    // Nothing to copy leaves the clipboard as it was.
    if (names.empty()) return;
    QGuiApplication::clipboard()->setText(ResultTableModel::NameListText(names));
}

void ResultTableView::UpdateCopyActions() {
    const bool any = selectionModel() && selectionModel()->hasSelection();
    copyRows_->setEnabled(any);
    copyDigests_->setEnabled(any);
}

void ResultTableView::contextMenuEvent(QContextMenuEvent* event) {
    UpdateCopyActions();
    // Whether any row lacks a copy changes with each run, which the view does not see; asked
    // only here, not at each change of the selection, since it reads every row.
    copyMissing_->setEnabled(namesWithoutCopy_ && !namesWithoutCopy_().empty());
    // popup, not exec: no nested event loop while the menu is open.
    menu_->popup(event->globalPos());
    event->accept();
}

void ResultTableView::keyPressEvent(QKeyEvent* event) {
    // Ctrl+C reaches here only while 复制 is disabled (nothing selected); the view's own copy of
    // the current cell would put a cell on the clipboard where rows are expected.
    if (event->matches(QKeySequence::Copy)) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

}  // namespace morvell
