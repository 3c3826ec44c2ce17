#pragma once

#include <QTableView>
#include <vector>

class QAction;
class QMenu;

namespace morvell {

// The result table's view. It answers whether a cell shows less than its whole text (the model
// gives such a cell its whole text as tooltip), and copies the selected rows to the clipboard:
// 复制 (Ctrl+C) the whole rows as tab-separated lines, 复制Hash值 the digests alone, one a line.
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

    QAction* CopyRowsAction() const { return copyRows_; }
    QAction* CopyDigestsAction() const { return copyDigests_; }
    QMenu* ContextMenu() const { return menu_; }

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void CopyColumns(const std::vector<int>& columns);
    void UpdateCopyActions();

    QAction* copyRows_ = nullptr;
    QAction* copyDigests_ = nullptr;
    QMenu* menu_ = nullptr;
};

}  // namespace morvell
