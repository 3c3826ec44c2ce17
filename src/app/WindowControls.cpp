// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowControls.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QThread>

#include "ResultTableModel.h"

namespace morvell {

namespace {
// One tick about every 16 ms, roughly one a frame at 60 frames a second.
constexpr int kFrameMs = 16;

QString FromBytes(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
}  // namespace

WindowControls::WindowControls(RowStore& store, ResultTableModel& model, QTableView& table,
                               std::map<std::string, QLineEdit*, std::less<>> textBoxes,
                               std::vector<QWidget*> inputs, QObject* parent)
    : QObject(parent),
      store_(store),
      model_(model),
      table_(table),
      textBoxes_(std::move(textBoxes)),
      inputs_(std::move(inputs)) {
    // Seeds texts_ with each box's text at construction, so Text answers for every box before any
    // SetText.
    for (const auto& [name, box] : textBoxes_) texts_[name] = box->text().toStdString();
    // The timer only gets its interval here; StartFlushing starts it, and it stops when a tick
    // finds nothing queued.
    frameTimer_.setInterval(kFrameMs);
    connect(&frameTimer_, &QTimer::timeout, this, &WindowControls::Flush);
}

bool WindowControls::OnOwnThread() const {
    return QThread::currentThread() == thread();
}

void WindowControls::Enqueue(Op op) {
    bool arm = false;
    {
        std::lock_guard lock(mutex_);
        // Merge with the previous write where only the last state matters to the view.
        if (!pending_.empty()) {
            Op& back = pending_.back();
            if (back.kind == op.kind) {
                switch (op.kind) {
                    case Kind::Text:
                        if (back.control == op.control) {
                            back.text = std::move(op.text);
                            return;
                        }
                        break;
                    case Kind::RowsAppended:
                    case Kind::Scroll:
                    case Kind::Enable:
                    case Kind::Reset:
                    case Kind::ResetMatchColumns:
                        // For these kinds the last op carries all the view needs. SyncRows reads
                        // the store's count when it is applied, so one RowsAppended covers any
                        // number of appends.
                        back = std::move(op);
                        return;
                    case Kind::RowsChanged:
                        // Changed ranges join into one span. Rows 5 then 9 become 5..9, which
                        // redraws rows 6..8 as well.
                        back.first = std::min(back.first, op.first);
                        back.last = std::max(back.last, op.last);
                        return;
                }
            }
        }
        pending_.push_back(std::move(op));
        // flushArmed_ stays set from the first queued op until a tick finds the queue empty, so
        // only one StartFlushing is posted for each run of writes.
        if (!flushArmed_) flushArmed_ = arm = true;
    }
    if (arm) {
        // One queued call starts the frame timer; later writes ride on its ticks.
        QMetaObject::invokeMethod(this, "StartFlushing", Qt::QueuedConnection);
    }
}

void WindowControls::StartFlushing() {
    Flush();
    frameTimer_.start();
}

void WindowControls::Flush() {
    std::vector<Op> batch;
    {
        std::lock_guard lock(mutex_);
        // The batch is taken under the lock and applied outside it. Workers can keep queueing
        // meanwhile, and what they add waits for the next tick.
        batch.swap(pending_);
        // The empty test, the disarm and the timer stop happen under one lock. An Enqueue racing
        // with this either lands in this batch or finds flushArmed_ false and posts again.
        if (batch.empty()) {
            flushArmed_ = false;
            frameTimer_.stop();
            return;
        }
    }
    // Counts only ticks that applied something.
    ++batches_;
    for (const Op& op : batch) Apply(op);
}

void WindowControls::Apply(const Op& op) {
    switch (op.kind) {
        case Kind::Text:
            // A control with no box is skipped; its text is still kept in texts_.
            if (auto it = textBoxes_.find(op.control); it != textBoxes_.end())
                it->second->setText(FromBytes(op.text));
            break;
        case Kind::RowsAppended:
            model_.SyncRows();
            break;
        case Kind::RowsChanged:
            // Syncing first brings a row that was just appended into range, so the clamp in
            // RowsChanged does not drop it.
            model_.SyncRows();
            model_.RowsChanged(op.first, op.last);
            break;
        case Kind::Reset:
            model_.Reset();
            break;
        case Kind::ResetMatchColumns:
            model_.RowsChanged(0, model_.Shown() - 1);
            ApplyMatchColumnWidths();
            break;
        case Kind::Scroll:
            if (op.first < model_.Shown())
                table_.scrollTo(model_.index(op.first, 0), QAbstractItemView::EnsureVisible);
            break;
        case Kind::Enable:
            ApplyEnabled(op.flag);
            break;
    }
}

void WindowControls::ApplyEnabled(bool enabled) {
    for (QWidget* input : inputs_) input->setEnabled(enabled);
}

void WindowControls::ApplyMatchColumnWidths() {
    table_.horizontalHeader()->resizeSection(kMatchCountColumn,
                                             ResultTableModel::ColumnWidth(kMatchCountColumn));
    table_.horizontalHeader()->resizeSection(kMatchNamesColumn,
                                             ResultTableModel::ColumnWidth(kMatchNamesColumn));
}

void WindowControls::SetText(std::string_view control, std::string text) {
    {
        std::lock_guard lock(mutex_);
        // texts_ changes before the widget does, so Text returns the new value at once, on any
        // thread.
        texts_[std::string(control)] = text;
    }
    if (OnOwnThread()) {
        // Applying the queue first keeps order, so an earlier worker write cannot land on the
        // widgets after this one.
        Flush();
        Apply(Op{Kind::Text, std::string(control), std::move(text)});
        return;
    }
    // A copy is taken only when a watcher is set, since the text is moved into the op.
    const std::string watched = workerTextWatcher_ ? text : std::string();
    Enqueue(Op{Kind::Text, std::string(control), std::move(text)});
    if (workerTextWatcher_) workerTextWatcher_(control, watched);
}

std::string WindowControls::Text(std::string_view control) const {
    std::lock_guard lock(mutex_);
    auto it = texts_.find(control);
    return it == texts_.end() ? std::string() : it->second;
}

void WindowControls::ClearTable() {
    // The store changes at once on any thread; the view learns of it through the queued Reset.
    store_.Clear();
    if (OnOwnThread()) {
        Flush();
        model_.Reset();
    } else {
        Enqueue(Op{Kind::Reset, {}, {}});
    }
}

int WindowControls::AppendRow(std::string caption) {
    const int row = store_.Append(std::move(caption));
    if (OnOwnThread()) {
        Flush();
        model_.SyncRows();
    } else {
        Enqueue(Op{Kind::RowsAppended, {}, {}});
    }
    return row;
}

void WindowControls::SetCell(int row, int column, std::string text) {
    store_.Set(row, column, std::move(text));
    Op op{Kind::RowsChanged, {}, {}, row, row};
    if (OnOwnThread()) {
        Flush();
        Apply(op);
    } else {
        Enqueue(std::move(op));
    }
}

// Reads the store directly, so a job sees its own cell writes before the view shows them.
std::string WindowControls::Cell(int row, int column) const {
    return store_.Get(row, column);
}

int WindowControls::RowCount() const {
    return store_.Count();
}

void WindowControls::ResetMatchColumns() {
    // The store is reset first, so the redraw below reads the reset cells.
    store_.ResetMatchColumns();
    if (OnOwnThread()) {
        Flush();
        Apply(Op{Kind::ResetMatchColumns, {}, {}});
    } else {
        Enqueue(Op{Kind::ResetMatchColumns, {}, {}});
    }
}

void WindowControls::ScrollToRow(int row) {
    Op op{Kind::Scroll, {}, {}, row, row};
    if (OnOwnThread()) {
        Flush();
        Apply(op);
    } else {
        Enqueue(std::move(op));
    }
}

void WindowControls::SetInputsEnabled(bool enabled) {
    Op op{Kind::Enable, {}, {}, 0, 0, enabled};
    if (OnOwnThread()) {
        Flush();
        Apply(op);
    } else {
        Enqueue(std::move(op));
    }
}

}  // namespace morvell
