// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "scan/JobRunner.h"
#include "window/Controls.h"
#include "window/RowStore.h"

namespace morvell::test {

// In-memory controls: the current text of every box, the whole history of texts written to each,
// the table, and each change of the input controls' enabling.
class FakeControls : public Controls {
  public:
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

    // Every text written to `control`, in order.
    std::vector<std::string> History(std::string_view control) const;
    void ClearHistory();
    bool InputsEnabled() const;
    std::vector<bool> EnablingHistory() const;
    int ResetMatchColumnsCalls() const;
    std::vector<int> Scrolls() const;
    // Row `row` as its five cells.
    std::vector<std::string> Row(int row) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> texts_;
    std::map<std::string, std::vector<std::string>, std::less<>> history_;
    RowStore rows_;
    bool inputsEnabled_ = true;
    std::vector<bool> enabling_;
    int resetMatchColumns_ = 0;
    std::vector<int> scrolls_;
};

// Answers the window's dialogs from queues the test fills.
class FakeInteraction : public Interaction {
  public:
    std::deque<std::string> folderAnswers;  // next PickFolder results; empty queue = cancel
    std::vector<std::string> prompts;       // each PickFolder prompt
    std::vector<FolderSide> pickedSides;    // the side of each PickFolder
    std::vector<std::pair<FolderSide, std::string>> chosen;  // each FolderChosen
    std::deque<MessageBoxButton> messageAnswers;  // next MessageBox results; empty = Ok/No
    struct Shown {
        std::string text;
        int style;  // the Windows style number
        std::string title;
    };
    std::vector<Shown> messages;
    std::vector<std::string> openedFolders;
    bool includeSubfolders = true;
    int algorithmIndex = 0;

    std::string PickFolder(const std::string& prompt, FolderSide side) override;
    void FolderChosen(FolderSide side, const std::string& folder) override {
        chosen.emplace_back(side, folder);
    }
    MessageBoxButton MessageBox(const std::string& text, MessageBoxStyle style,
                                const std::string& title) override;
    bool IncludeSubfolders() const override { return includeSubfolders; }
    int AlgorithmIndex() const override { return algorithmIndex; }
    void OpenFolder(const std::string& path) override { openedFolders.push_back(path); }
};

// The owner's event loop for JobRunner in tests: posted tasks queue up until the test runs them
// on its own thread.
class ManualLoop {
  public:
    JobRunner::Post Poster();
    // Runs posted tasks until `done` holds or `timeout` passes; returns whether `done` held.
    template <class Pred>
    bool RunUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (!RunOne(deadline)) return done();
        }
        return true;
    }
    // Runs one posted task, waiting for one until `deadline`; false when none came.
    bool RunOne(std::chrono::steady_clock::time_point deadline);

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<JobRunner::Task> tasks_;
};

}  // namespace morvell::test
