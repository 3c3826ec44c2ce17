// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace morvell {

// The names of the window's controls, as its layout gives them.
namespace control {
inline constexpr std::string_view kOriginalPathBox = "原始夹路径框";
inline constexpr std::string_view kOriginalButton = "原始夹按钮";
inline constexpr std::string_view kIncludeSubfolders = "包含子目录";
inline constexpr std::string_view kRebuildButton = "名目重构";
inline constexpr std::string_view kComparisonPathBox = "比对夹路径框";
inline constexpr std::string_view kComparisonButton = "比对夹按钮";
inline constexpr std::string_view kAlgorithmLabel = "标签1";
inline constexpr std::string_view kAlgorithmBox = "比对方式";
inline constexpr std::string_view kResultTable = "超级列表框";
inline constexpr std::string_view kNotesGroup = "分组框1";
inline constexpr std::string_view kExportButton = "输出结果";
inline constexpr std::string_view kPicture = "图片框1";
inline constexpr std::string_view kOriginalCountCaption = "编辑框1";
inline constexpr std::string_view kOriginalProgress = "编辑框2";
inline constexpr std::string_view kComparisonCountCaption = "编辑框3";
inline constexpr std::string_view kComparisonProgress = "编辑框4";
inline constexpr std::string_view kMatchedCountCaption = "编辑框5";
inline constexpr std::string_view kMatchedCount = "编辑框6";
inline constexpr std::string_view kStatusCaption = "编辑框7";
inline constexpr std::string_view kStatusLine = "编辑框8";
}  // namespace control

// Result table columns, indexed from 0.
enum Column : int {
    kNumberColumn = 0,
    kNameColumn = 1,
    kDigestColumn = 2,
    kMatchCountColumn = 3,
    kMatchNamesColumn = 4,
    kColumnCount = 5
};

// How jobs reach the window: status and path boxes, the result table, and the enabling of the
// four input controls. Jobs never touch widgets; the window implements this by queueing writes
// from the worker for its own thread, tests by plain memory. Texts are bytes (UTF-8 as far as the
// file system gave them).
//
// Reads see every earlier write made through the same object, whichever thread made it.
class Controls {
  public:
    virtual ~Controls() = default;

    virtual void SetText(std::string_view control, std::string text) = 0;
    virtual std::string Text(std::string_view control) const = 0;

    virtual void ClearTable() = 0;
    // Appends a row with `caption` in column 0 and returns its index.
    virtual int AppendRow(std::string caption) = 0;
    virtual void SetCell(int row, int column, std::string text) = 0;
    virtual std::string Cell(int row, int column) const = 0;
    virtual int RowCount() const = 0;
    // Empties columns 3 and 4 of every row and restores their widths.
    virtual void ResetMatchColumns() = 0;
    virtual void ScrollToRow(int row) = 0;

    // Enables or disables 原始夹按钮, 比对夹按钮, 比对方式 and 包含子目录, in that order.
    virtual void SetInputsEnabled(bool enabled) = 0;
};

// The message-box styles the system uses, by their Windows style numbers, and the buttons a box
// can report.
enum class MessageBoxStyle { kOkExclamation = 48, kOkInformation = 64, kYesNoQuestion = 36 };
inline constexpr MessageBoxStyle kStyleOkExclamation = MessageBoxStyle::kOkExclamation;
inline constexpr MessageBoxStyle kStyleOkInformation = MessageBoxStyle::kOkInformation;
inline constexpr MessageBoxStyle kStyleYesNoQuestion = MessageBoxStyle::kYesNoQuestion;
enum class MessageBoxButton { Ok, Cancel, Abort, Retry, Ignore, Yes, No };

// The two sides of a comparison, each with its folder box and button.
enum class FolderSide { kOriginal, kComparison };

// What the click handlers ask of the window besides the controls: its dialogs, the input
// controls' state, and the desktop. Only the window's thread calls it.
class Interaction {
  public:
    virtual ~Interaction() = default;
    // The folder picker of `side`, opened at the folder chosen last on that side; the empty text
    // when the user cancels.
    virtual std::string PickFolder(const std::string& prompt, FolderSide side) = 0;
    // `folder` has been chosen on `side`, picked or dropped: that side's picker opens there next.
    virtual void FolderChosen(FolderSide side, const std::string& folder) = 0;
    virtual MessageBoxButton MessageBox(const std::string& text, MessageBoxStyle style,
                                        const std::string& title) = 0;
    virtual bool IncludeSubfolders() const = 0;
    // Selected index of 比对方式, -1 when nothing is selected.
    virtual int AlgorithmIndex() const = 0;
    // Opens a folder in the desktop's file browser.
    virtual void OpenFolder(const std::string& path) = 0;
};

}  // namespace morvell
