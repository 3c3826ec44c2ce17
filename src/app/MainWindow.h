// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ResultTableModel.h"
#include "digest/FileDigest.h"
#include "scan/JobRunner.h"
#include "scan/ScanState.h"
#include "window/Controls.h"
#include "window/RowStore.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace morvell {

class FolderClicks;
class WindowControls;

struct MainWindowOptions {
    // The folder of the program's executable, where 输出结果 saves its file while that folder is
    // the user's to write (see ChooseExportFolder).
    std::string programFolder;
    // The bin folders the program is installed into; from one of them it saves into the user's
    // documents folder.
    std::vector<std::string> installFolders;
    // Seams for the large-file path (tier limit, external tool).
    FileDigestSettings digestBase;
};

// MainWindow: the one fixed-size window with its controls, routing each click (and each folder
// dropped onto a side) to its handler. Each side's folder picker opens at the folder chosen last on
// that side, kept in the user's settings across runs.
class MainWindow : public QWidget, public Interaction {
    Q_OBJECT
  public:
    static constexpr int kClientWidth = 832;
    static constexpr int kClientHeight = 385;
    static constexpr int kOuterWidth = 838;
    static constexpr int kOuterHeight = 414;

    MainWindow(ScanState& state, MainWindowOptions options, QWidget* parent = nullptr);
    ~MainWindow() override;

    Controls& controls();
    FolderClicks& folderClicks() { return *folderClicks_; }
    ResultTableModel& model() { return model_; }
    // Runs when the user asks to close the window; start-up makes it end the process.
    void setCloseAction(std::function<void()> action) { closeAction_ = std::move(action); }
    // Places the window centred on its screen (outer size 838 x 414).
    void centreOnScreen();

    // Interaction
    std::string PickFolder(const std::string& prompt, FolderSide side) override;
    void FolderChosen(FolderSide side, const std::string& folder) override;
    MessageBoxButton MessageBox(const std::string& text, MessageBoxStyle style,
                                const std::string& title) override;
    bool IncludeSubfolders() const override;
    int AlgorithmIndex() const override;
    void OpenFolder(const std::string& path) override;

    static QPixmap BadgePicture();
    static QString LinkAddress(int which);

  protected:
    void closeEvent(QCloseEvent* event) override;
    // A folder dragged from the file manager onto a side's path box or button is chosen there.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private slots:
    // Runs the continuations the job runner has posted, in order.
    void RunPostedTasks();

  private:
    void BuildControls();
    void OnWindowCreated();
    void OnExportClicked();
    void OnRebuildClicked();
    // The side whose path box or button is at `position` (the window's pixels), if any.
    std::optional<FolderSide> SideAt(const QPoint& position) const;

    ScanState& state_;
    MainWindowOptions options_;
    RowStore store_;
    ResultTableModel model_;
    // Continuations posted from the worker wait here for the window's thread; declared before
    // runner_, which may still post while it is torn down.
    std::mutex postedMutex_;
    std::deque<JobRunner::Task> posted_;
    JobRunner runner_;
    std::function<void()> closeAction_;

    QLineEdit* originalPathBox_ = nullptr;
    QPushButton* originalButton_ = nullptr;
    QCheckBox* includeSubfolders_ = nullptr;
    QPushButton* rebuildButton_ = nullptr;
    QLineEdit* comparisonPathBox_ = nullptr;
    QPushButton* comparisonButton_ = nullptr;
    QComboBox* algorithmBox_ = nullptr;
    QTableView* table_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QLineEdit* statusBoxes_[8] = {};

    std::unique_ptr<WindowControls> controls_;
    std::unique_ptr<FolderClicks> folderClicks_;
};

// Makes closing `window` end the process at once with exit code 0, whatever a job is doing; a
// running external tool goes with it.
void EndProcessOnClose(MainWindow& window);

}  // namespace morvell
