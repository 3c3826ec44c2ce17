// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeControls.h"

namespace morvell::test {

// The text is copied into the control's history before it is moved into the current text; swapping
// the two lines would record an emptied string.
void FakeControls::SetText(std::string_view control, std::string text) {
    std::lock_guard lock(mutex_);
    history_[std::string(control)].push_back(text);
    texts_[std::string(control)] = std::move(text);
}

std::string FakeControls::Text(std::string_view control) const {
    std::lock_guard lock(mutex_);
    // The transparent comparator lets find take the string_view directly; a control never written
    // reads as the empty string.
    auto it = texts_.find(control);
    return it == texts_.end() ? std::string() : it->second;
}

void FakeControls::ClearTable() {
    rows_.Clear();
}
int FakeControls::AppendRow(std::string caption) {
    return rows_.Append(std::move(caption));
}
void FakeControls::SetCell(int row, int column, std::string text) {
    rows_.Set(row, column, std::move(text));
}
std::string FakeControls::Cell(int row, int column) const {
    return rows_.Get(row, column);
}
int FakeControls::RowCount() const {
    return rows_.Count();
}

// The counter only tells a test how many times the window asked for this reset.
void FakeControls::ResetMatchColumns() {
    rows_.ResetMatchColumns();
    std::lock_guard lock(mutex_);
    ++resetMatchColumns_;
}

void FakeControls::ScrollToRow(int row) {
    std::lock_guard lock(mutex_);
    scrolls_.push_back(row);
}

// Every call is appended, even one repeating the current value, so EnablingHistory shows each
// switch in order.
void FakeControls::SetInputsEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    inputsEnabled_ = enabled;
    enabling_.push_back(enabled);
}

std::vector<std::string> FakeControls::History(std::string_view control) const {
    std::lock_guard lock(mutex_);
    auto it = history_.find(control);
    return it == history_.end() ? std::vector<std::string>() : it->second;
}

// Forgets what was recorded but keeps the current texts, the enabling state, the table and the
// reset count, so a fixture can build its starting state and then record only what the code under
// test does.
void FakeControls::ClearHistory() {
    std::lock_guard lock(mutex_);
    history_.clear();
    enabling_.clear();
    scrolls_.clear();
}

bool FakeControls::InputsEnabled() const {
    std::lock_guard lock(mutex_);
    return inputsEnabled_;
}

std::vector<bool> FakeControls::EnablingHistory() const {
    std::lock_guard lock(mutex_);
    return enabling_;
}

int FakeControls::ResetMatchColumnsCalls() const {
    std::lock_guard lock(mutex_);
    return resetMatchColumns_;
}

std::vector<int> FakeControls::Scrolls() const {
    std::lock_guard lock(mutex_);
    return scrolls_;
}

std::vector<std::string> FakeControls::Row(int row) const {
    std::vector<std::string> cells;
    for (int c = 0; c < kColumnCount; ++c) cells.push_back(rows_.Get(row, c));
    return cells;
}

// Prompt and side are logged even when no answer is queued; answers are consumed first in, first
// out.
std::string FakeInteraction::PickFolder(const std::string& prompt, FolderSide side) {
    prompts.push_back(prompt);
    pickedSides.push_back(side);
    if (folderAnswers.empty()) return {};
    std::string answer = folderAnswers.front();
    folderAnswers.pop_front();
    return answer;
}

MessageBoxButton FakeInteraction::MessageBox(const std::string& text, MessageBoxStyle style,
                                             const std::string& title) {
    messages.push_back({text, static_cast<int>(style), title});
    // With nothing queued a yes/no question is declined and any other box is acknowledged.
    if (messageAnswers.empty())
        return style == kStyleYesNoQuestion ? MessageBoxButton::No : MessageBoxButton::Ok;
    MessageBoxButton answer = messageAnswers.front();
    messageAnswers.pop_front();
    return answer;
}

JobRunner::Post ManualLoop::Poster() {
    // The poster keeps a pointer to this loop, so the loop must outlive every runner holding it;
    // the lock is dropped before notifying so a waiting RunOne can take it at once.
    return [this](JobRunner::Task task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    };
}

bool ManualLoop::RunOne(std::chrono::steady_clock::time_point deadline) {
    JobRunner::Task task;
    {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    // The task runs after the lock is released, so it may post further tasks without blocking on
    // mutex_.
    task();
    return true;
}

}  // namespace morvell::test
