// SPDX-License-Identifier: GPL-3.0-or-later
// Every write a full run makes to the window's controls, in order, against a recording made once:
// the status texts, progress texts, rows, cells, scrolls and enabling the window shows must not
// change however the jobs are built inside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "TempTree.h"
#include "window/WindowJobs.h"

namespace morvell {
namespace {

using test::TempTree;

// Controls that keep one line per call, the tree's root written as "<root>".
class RecordingControls : public Controls {
  public:
    explicit RecordingControls(std::string root) : root_(std::move(root)) {}

    void SetText(std::string_view control, std::string text) override {
        Log("text " + std::string(control) + " [" + text + "]");
        std::lock_guard lock(mutex_);
        texts_[std::string(control)] = std::move(text);
    }
    std::string Text(std::string_view control) const override {
        std::lock_guard lock(mutex_);
        auto it = texts_.find(std::string(control));
        return it == texts_.end() ? std::string() : it->second;
    }
    void ClearTable() override { Log("clear"); }
    int AppendRow(std::string caption) override {
        Log("row [" + caption + "]");
        std::lock_guard lock(mutex_);
        return rows_++;
    }
    void SetCell(int row, int column, std::string text) override {
        Log("cell " + std::to_string(row) + " " + std::to_string(column) + " [" + text + "]");
    }
    std::string Cell(int, int) const override { return {}; }
    int RowCount() const override {
        std::lock_guard lock(mutex_);
        return rows_;
    }
    void ResetMatchColumns() override { Log("reset match columns"); }
    void ScrollToRow(int row) override { Log("scroll " + std::to_string(row)); }
    void SetInputsEnabled(bool enabled) override { Log(enabled ? "enable" : "disable"); }

    std::string Lines() const {
        std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    void Log(std::string line) {
        for (std::size_t at = line.find(root_); at != std::string::npos; at = line.find(root_))
            line.replace(at, root_.size(), "<root>");
        std::lock_guard lock(mutex_);
        log_ += line + "\n";
    }

    std::string root_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> texts_;
    int rows_ = 0;
    std::string log_;
};

WindowFolderJobSettings Settings(const std::string& folder) {
    WindowFolderJobSettings settings;
    settings.folder = folder;
    settings.digest.algorithm = kMd5;
    settings.digest.algorithmName = "MD5";
    // Files above 8 bytes are large: no external answer, so the chunked digest ("...*").
    settings.digest.tierLimit = 8;
    settings.digest.externalDigest = [](const std::string&, const std::string&) {
        return std::string();
    };
    settings.progressIntervalMs = 0;  // every progress text, so that the record is exact
    return settings;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both folder jobs and the matching, in the order the two buttons run them: zero-byte files,
// a large file with its slow-file note, subfolders, a row matched by two files, rows with none.
TEST(TextSequence, AFullRunWritesWhatItAlwaysWrote) {
    TempTree tree;
    tree.Make({{"orig/a.txt", "alpha"},
               {"orig/empty", ""},
               {"orig/Big.bin", "more than eight bytes"},
               {"orig/Sub/b.txt", "beta"},
               {"orig/Sub/alone", "no copy"},
               {"orig/Sub/Deeper/c.txt", "gamma"},
               {"comp/x1", "alpha"},
               {"comp/x2", "more than eight bytes"},
               {"comp/zero", ""},
               {"comp/in/a copy", "alpha"},
               {"comp/in/b|bar", "beta"},
               {"comp/in/gamma.TXT", "gamma"},
               {"comp/in/unmatched", "nothing like it"}});
    RecordingControls controls(tree.Root());
    ScanState state;

    state.JobStartMs = ClockMs();
    controls.ClearTable();
    controls.SetInputsEnabled(false);
    OriginalJob(state, controls, Settings(tree.Path("orig")));
    controls.SetInputsEnabled(true);

    state.JobStartMs = ClockMs();
    controls.SetInputsEnabled(false);
    controls.ResetMatchColumns();
    ComparisonJob(state, controls, Settings(tree.Path("comp")));
    MatchingJob(state, controls, MatchingJobSettings{0});
    controls.SetInputsEnabled(true);

    // MORVELL_RECORD_TEXT_SEQUENCE=<file> writes a new recording, for a change of texts on purpose.
    if (const char* record = std::getenv("MORVELL_RECORD_TEXT_SEQUENCE"); record && *record)
        std::ofstream(record, std::ios::binary) << controls.Lines();
    const std::string expected = ReadText(MORVELL_TEXT_SEQUENCE_FILE);
    ASSERT_FALSE(expected.empty()) << "no recording at " << MORVELL_TEXT_SEQUENCE_FILE;
    EXPECT_EQ(controls.Lines(), expected);
}

}  // namespace
}  // namespace morvell
