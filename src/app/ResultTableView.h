// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTableView>
#include <functional>
#include <string_view>
#include <vector>

class QAction;
class QMenu;

namespace morvell {

// The result table's view. It answers whether a cell shows less than its whole text (the model
// gives such a cell its whole text as tooltip), and copies the selected rows to the clipboard:
// 复制 (Ctrl+C) the whole rows as tab-separated lines, 复制Hash值 the digests alone, one a line;
// 复制未匹配文件名称 copies the real names of every row that found no copy, one a line.
class ResultTableView : public QTableView {
    Q_OBJECT
  public:
    explicit ResultTableView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // True when the cell's text is cut: the width the delegate asks for it (this view's font, the
    // style's cell margins) is more than the cell has, or the text has more than one line, of
    // which the fixed row height shows one.
    bool IsCut(const QModelIndex& index) const;

    // Rows with a selected cell, in the table's order.
    std::vector<int> SelectedRows() const;
    // Shown columns in the table's order.
    std::vector<int> ShownColumns() const;

    void CopySelectedRows();
    void CopySelectedDigests();
    void CopyNamesWithoutCopy();

    // Gives the names of the rows without a copy (NamesWithoutCopy), nothing while there are
    // none to give; the views need to live only during the call.
    using NamesSource = std::function<std::vector<std::string_view>()>;
    void SetNamesWithoutCopySource(NamesSource source) { namesWithoutCopy_ = std::move(source); }
    // Enables each entry by whether it has anything to copy now (done as the menu opens).
    void UpdateCopyActions();

    QAction* CopyRowsAction() const { return copyRows_; }
    QAction* CopyDigestsAction() const { return copyDigests_; }
    QAction* CopyNamesWithoutCopyAction() const { return copyMissing_; }
    QMenu* ContextMenu() const { return menu_; }

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void CopyColumns(const std::vector<int>& columns);

    QAction* copyRows_ = nullptr;
    QAction* copyDigests_ = nullptr;
    QAction* copyMissing_ = nullptr;
    NamesSource namesWithoutCopy_;
    QMenu* menu_ = nullptr;
};

}  // namespace morvell
