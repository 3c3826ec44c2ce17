// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "window/Controls.h"
#include "window/RowStore.h"

class QLineEdit;
class QTableView;
class QWidget;

namespace morvell {

class ResultTableModel;

// The window's side of Controls. Table cells go straight into the row store (so a job reads its
// own writes at once); everything the widgets must learn is queued and applied on the window's
// thread in order, in batches, at most once a frame while writes keep coming. A call made on the
// window's thread first applies what is queued, then acts directly.
class WindowControls : public QObject, public Controls {
    Q_OBJECT
  public:
    WindowControls(RowStore& store, ResultTableModel& model, QTableView& table,
                   std::map<std::string, QLineEdit*, std::less<>> textBoxes,
                   std::vector<QWidget*> inputs, QObject* parent = nullptr);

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

    // Told of each text a job writes from its worker, on the worker, after the text is queued for
    // its box. Tests hold a job at a given point by blocking in it; the program sets none. Set it
    // before a job starts.
    using WorkerTextWatcher =
        std::function<void(std::string_view control, const std::string& text)>;
    void SetWorkerTextWatcher(WorkerTextWatcher watcher) {
        workerTextWatcher_ = std::move(watcher);
    }

    // Applies every queued write now (window's thread only).
    void Flush();
    // Number of batches applied so far; tests use it to see that writes are batched.
    int BatchCount() const { return batches_; }

  private slots:
    // Applies what is queued and starts the frame timer; posted by name from the worker, so that
    // the call carries nothing the worker wrote: all it acts on is handed over under mutex_.
    void StartFlushing();

  private:
    enum class Kind { Text, RowsAppended, RowsChanged, Reset, ResetMatchColumns, Scroll, Enable };
    struct Op {
        Kind kind;
        std::string control;
        std::string text;
        int first = 0;
        int last = 0;
        bool flag = false;
    };

    bool OnOwnThread() const;
    void Enqueue(Op op);
    void Apply(const Op& op);
    void ApplyEnabled(bool enabled);
    void ApplyMatchColumnWidths();

    RowStore& store_;
    ResultTableModel& model_;
    QTableView& table_;
    std::map<std::string, QLineEdit*, std::less<>> textBoxes_;
    std::vector<QWidget*> inputs_;

    mutable std::mutex mutex_;
    std::vector<Op> pending_;
    std::map<std::string, std::string, std::less<>> texts_;  // latest text of every box
    bool flushArmed_ = false;
    QTimer frameTimer_;
    int batches_ = 0;
    WorkerTextWatcher workerTextWatcher_;
};

}  // namespace morvell
