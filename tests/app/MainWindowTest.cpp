// SPDX-License-Identifier: GPL-3.0-or-later
// The real window, offscreen: layout, initial state, batching of worker writes, and whole runs
// driven through its buttons with the dialogs answered by the test.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolTip>
#include <deque>
#include <thread>

#include "Dialogs.h"
#include "FindControl.h"
#include "MainWindow.h"
#include "PickerAnswers.h"
#include "ResultTableView.h"
#include "TempTree.h"
#include "WindowControls.h"
#include "digest/Digest.h"
#include "window/FolderClicks.h"

using namespace morvell;

namespace {

using test::Find;
using test::U;

// Pairs an object name with the rect that QWidget::geometry() of the found control must equal.
// Geometry is relative to the parent widget, which is why the four controls inside 分组框1 carry
// small coordinates.
struct Geometry {
    const char* name;
    QRect rect;
};

// Every control at its place: client-area positions, or group-box positions inside 分组框1.
const Geometry kLayout[] = {
    {"原始夹路径框", {8, 11, 563, 24}}, {"原始夹按钮", {579, 11, 72, 24}},
    {"包含子目录", {661, 11, 80, 24}},  {"名目重构", {749, 11, 72, 24}},
    {"比对夹路径框", {8, 43, 563, 24}}, {"比对夹按钮", {579, 43, 72, 24}},
    {"标签1", {661, 43, 56, 24}},       {"比对方式", {728, 45, 93, 20}},
    {"超级列表框", {8, 75, 816, 165}},  {"分组框1", {8, 250, 704, 97}},
    {"标签3", {15, 18, 277, 24}},       {"Ｂ站标签", {62, 18, 24, 24}},
    {"西瓜标签", {99, 18, 24, 24}},     {"标签2", {15, 23, 681, 66}},
    {"输出结果", {728, 255, 93, 24}},   {"图片框1", {728, 286, 93, 61}},
    {"编辑框1", {2, 359, 77, 24}},      {"编辑框2", {79, 359, 107, 24}},
    {"编辑框3", {186, 359, 77, 24}},    {"编辑框4", {263, 359, 107, 24}},
    {"编辑框5", {370, 359, 77, 24}},    {"编辑框6", {447, 359, 73, 24}},
    {"编辑框7", {520, 359, 65, 24}},    {"编辑框8", {585, 359, 245, 24}},
};

// Reads the clipboard's text as the copy actions left it. The tests set or clear the clipboard
// beforehand so a value left over from earlier cannot pass a check.
QString Clipboard() {
    return QGuiApplication::clipboard()->text();
}

// Hovers `index` long enough for a tooltip: the help event the view gets from the platform.
void Hover(QTableView& table, const QModelIndex& index) {
    // The cell's centre in viewport coordinates. The event carries this local point, which the
    // view uses to find the index under it, and the same point mapped to global coordinates, which
    // is where a tooltip is placed.
    const QPoint at = table.visualRect(index).center();
    QHelpEvent event(QEvent::ToolTip, at, table.viewport()->mapToGlobal(at));
    // sendEvent delivers at once to the viewport, where the view asks the model for the index's
    // ToolTipRole. The tooltip may appear only later, so callers wait with QTRY_ checks.
    QApplication::sendEvent(table.viewport(), &event);
}

// What a tooltip shows of `tip`: it takes a text that looks like markup for rich text.
QString ShownTip(const QString& tip) {
    // Qt::mightBeRichText makes the same guess a tooltip makes. When it says markup, the
    // fragment's plain text is what a reader would see. A model that escapes markup therefore
    // yields the literal name here, and one that does not would lose the tags.
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

// The tooltip is a top-level widget named "qtooltip_label", and finding it this way gives a widget
// that can be grabbed. Returns nullptr while none is visible, which QTRY_VERIFY polls on.
QWidget* VisibleToolTip() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("qtooltip_label") && widget->isVisible())
            return widget;
    return nullptr;
}

// The window with a popup (menu, tooltip) painted where it stands on the screen.
QImage WithPopup(QWidget& window, QWidget& popup) {
    // grab() paints the window alone. A menu or tooltip is a separate top-level window, so it is
    // painted on top afterwards.
    QImage image = window.grab().toImage();
    QPainter painter(&image);
    // The popup's top-left corner is mapped to global coordinates and back into the window's, so
    // it lands where it stands relative to the window. Whatever falls outside the window's image
    // is clipped.
    painter.drawPixmap(window.mapFromGlobal(popup.mapToGlobal(QPoint(0, 0))), popup.grab());
    return image;
}

}  // namespace

// QtTest runs the private slots in declaration order and calls init and cleanup around each one. A
// `name_data` slot feeds its rows to the slot of the same name without the suffix.
class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    // Each test starts and ends with a folder picker that answers as a cancel would, whatever the
    // test before it left behind.
    void init() { test::AnswerFolderPicker({}); }
    void cleanup() { test::AnswerFolderPicker({}); }
    void layoutMatchesTheFixedDesign();
    void initialStateAndCaptions();
    void textBoxesTakeNoInput();
    void tableHeaderIsFixedAndSelectionIsWholeRow();
    void workerWritesArriveInFewBatches();
    void wholeRunThroughTheButtons();
    void exportFromTheInstallFolderGoesToTheUsersDocuments();
    void algorithmChangedAfterARun();
    void renderToPng();
    void cutCellTooltipAndCopyAfterARun();
    void tooltipExactlyWhereThePaintedTextIsCut();
    void awkwardNamesOnTheClipboardAndInTooltips_data();
    void awkwardNamesOnTheClipboardAndInTooltips();
    void copyTakesTheSelectedRowsInTableOrder();
    void renderMenuAndTooltipToPng();
    void messageBoxOfEachStyle();

  private:
    // The ScanState shared by tests that build a window without scanning. Tests that run scans
    // build a local ScanState instead, so one run's counts such as MatchedCount cannot carry into
    // another test.
    ScanState state_;
    // Given as programFolder in wholeRunThroughTheButtons. That test expects its exported CSV to
    // be the only one in this tree.
    test::TempTree exportDir_;
};

// The folders the window's pictures show: a Chinese name, a subfolder, a file with no copy.
void MakeScreenshotFolders(test::TempTree& original, test::TempTree& comparison) {
    // Matching goes by content, so the copies differ freely in name, case and folder. 报告.docx and
    // IMG_0001.JPG have a copy and notes.txt has none, giving two matched rows.
    original.Make({{"报告.docx", "report"}, {"photos/IMG_0001.JPG", "jpeg"}, {"notes.txt", "n"}});
    comparison.Make({{"backup/report-copy.docx", "report"}, {"IMG_0001 (1).jpg", "jpeg"}});
}

// Shows the window once `shown` says it is there and runs both folder buttons, the picker answering
// with the two folders; a failed check ends the calling test (QTest::currentTestFailed).
void RunBothFolders(MainWindow& window, const std::string& original, const std::string& comparison,
                    bool (*shown)(QWidget*, int)) {
    // Two answers, used in order: the first by the original-folder button, the second by the
    // comparison-folder button.
    test::AnswerFolderPicker({original, comparison});
    int runsEnded = 0;
    // A run works off the GUI thread, so the click returns before the run is over. The test counts
    // ended runs instead of checking at once.
    window.folderClicks().onRunEnded = [&] { ++runsEnded; };
    window.show();
    // Tests that use keyboard focus or popups pass qWaitForWindowActive; the rest pass
    // qWaitForWindowExposed. The wait is at most 5000 ms.
    QVERIFY(shown(&window, 5000));
    QTest::mouseClick(Find<QPushButton>(window, "原始夹按钮"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(runsEnded, 1, 20000);
    // Clicked only after the first run has ended, so the original rows exist before the comparison
    // starts.
    QTest::mouseClick(Find<QPushButton>(window, "比对夹按钮"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(runsEnded, 2, 20000);
    // The callback captures runsEnded, a local of this function. It is cleared here so that no run
    // ending later calls it after the function returns.
    window.folderClicks().onRunEnded = nullptr;
}

void MainWindowTest::layoutMatchesTheFixedDesign() {
    MainWindow window(state_, {});
    QCOMPARE(window.windowTitle(), QStringLiteral("Morvell"));
    // A fixed size of 832×385 with equal minimum and maximum sizes means the window cannot be
    // resized, which fits the missing maximize button.
    QCOMPARE(window.size(), QSize(832, 385));
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    // Each control is found by object name. Its accessible name must equal that object name as
    // well.
    for (const Geometry& g : kLayout) {
        QWidget* widget = Find(window, g.name);
        QVERIFY2(widget, g.name);
        QCOMPARE(widget->geometry(), g.rect);
        QCOMPARE(widget->accessibleName(), U(g.name));
    }
    // These four geometries in kLayout hold only if the group box is their parent.
    for (const char* inGroup : {"标签3", "Ｂ站标签", "西瓜标签", "标签2"})
        QCOMPARE(Find(window, inGroup)->parentWidget(), Find(window, "分组框1"));
    // 图片框1's pixmap has exactly the size of its 93×61 rect.
    QCOMPARE(Find<QLabel>(window, "图片框1")->pixmap().size(), QSize(93, 61));
}

void MainWindowTest::initialStateAndCaptions() {
    MainWindow window(state_, {});
    QCOMPARE(window.objectName(), U("MainWindow"));
    QCOMPARE(window.accessibleName(), U("Morvell"));
    // Captions and values start with a space, and the comparisons are exact, so the space is part
    // of what is checked.
    QCOMPARE(Find<QLineEdit>(window, "编辑框8")->text(), U(" 就绪"));
    QCOMPARE(Find<QLineEdit>(window, "原始夹路径框")->text(), QString());
    QCOMPARE(Find<QLineEdit>(window, "比对夹路径框")->text(), QString());
    // Boxes 1, 3, 5 and 7 hold captions. Boxes 2, 4 and 6 hold counts and stay empty until a run.
    const std::pair<const char*, const char*> captions[] = {{"编辑框1", " 原始文件数："},
                                                            {"编辑框3", " 比对文件数："},
                                                            {"编辑框5", " 匹配文件数："},
                                                            {"编辑框7", " 工作状态："},
                                                            {"编辑框2", ""},
                                                            {"编辑框4", ""},
                                                            {"编辑框6", ""}};
    for (auto [name, text] : captions) QCOMPARE(Find<QLineEdit>(window, name)->text(), U(text));
    const std::pair<const char*, const char*> buttons[] = {{"原始夹按钮", "原始文件夹"},
                                                           {"比对夹按钮", "比对文件夹"},
                                                           {"名目重构", "名目重构"},
                                                           {"输出结果", "输出比对结果"}};
    // All four buttons start enabled, before anything has been scanned.
    for (auto [name, text] : buttons) {
        auto* button = Find<QPushButton>(window, name);
        QCOMPARE(button->text(), U(text));
        QVERIFY(button->isEnabled());
    }
    auto* subfolders = Find<QCheckBox>(window, "包含子目录");
    QCOMPARE(subfolders->text(), U("包含子目录"));
    QVERIFY(subfolders->isChecked());
    auto* algorithms = Find<QComboBox>(window, "比对方式");
    QStringList items;
    // The item order is checked because other tests pick by index: index 0 (MD5) is the default,
    // and algorithmChangedAfterARun takes index 4 as SHA256.
    for (int i = 0; i < algorithms->count(); ++i) items << algorithms->itemText(i);
    QCOMPARE(items, QStringList({"MD5", "MD2", "MD4", "SHA1", "SHA256", "SHA384", "SHA512"}));
    QCOMPARE(algorithms->currentIndex(), 0);
    QVERIFY(!algorithms->isEditable());
    QCOMPARE(Find<QLabel>(window, "标签1")->text(), U("Hash算法："));
    QCOMPARE(Find<QGroupBox>(window, "分组框1")->title(), U(" 简要说明 "));
    QCOMPARE(Find<QLabel>(window, "Ｂ站标签")->text(), U("Ｂ站"));
    QCOMPARE(Find<QLabel>(window, "西瓜标签")->text(), U("西瓜"));
    QVERIFY(Find<QLabel>(window, "Ｂ站标签")->font().underline());
    QCOMPARE(Find<QLabel>(window, "标签3")->palette().color(QPalette::WindowText),
             QColor(255, 0, 0));
    // Only fragments of 标签2's longer text are checked, so the rest of its wording may change.
    QVERIFY(Find<QLabel>(window, "标签2")->text().contains(U("，0字节文件自动忽略。")));
    QVERIFY(
        Find<QLabel>(window, "标签2")->text().contains(U("可对不同文件夹内文件进行Hash值比对，")));

    auto* table = Find<QTableView>(window, "超级列表框");
    QCOMPARE(table->model()->rowCount(), 0);
    // The digest column's 220 pixels is the width at which cutCellTooltipAndCopyAfterARun expects
    // an MD5 digest to be cut.
    const char* titles[] = {"序号", "原始文件名称", "Hash值", "匹配", "匹配文件名称"};
    const int widths[] = {50, 220, 220, 50, 250};
    QCOMPARE(table->model()->columnCount(), 5);
    for (int c = 0; c < 5; ++c) {
        QCOMPARE(table->model()->headerData(c, Qt::Horizontal).toString(), U(titles[c]));
        QCOMPARE(table->horizontalHeader()->sectionSize(c), widths[c]);
    }
}

void MainWindowTest::textBoxesTakeNoInput() {
    MainWindow window(state_, {});
    // The window is shown so the mouse and key events below reach real widgets.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const char* name : {"原始夹路径框", "比对夹路径框", "编辑框1", "编辑框2", "编辑框3",
                             "编辑框4", "编辑框5", "编辑框6", "编辑框7", "编辑框8"}) {
        auto* box = Find<QLineEdit>(window, name);
        // Each box must be both read-only and disabled. The name goes into the failure message so
        // it tells which box failed.
        QVERIFY2(box->isReadOnly() && !box->isEnabled(), name);
        const QString before = box->text();
        QTest::mouseDClick(box, Qt::LeftButton);
        QTest::keyClicks(box, QStringLiteral("typed"));
        QCOMPARE(box->text(), before);
        QVERIFY(!box->hasSelectedText());
    }
}

void MainWindowTest::tableHeaderIsFixedAndSelectionIsWholeRow() {
    MainWindow window(state_, {});
    auto* table = Find<QTableView>(window, "超级列表框");
    QVERIFY(!table->horizontalHeader()->sectionsClickable());
    QVERIFY(!table->horizontalHeader()->sectionsMovable());
    QVERIFY(!table->isSortingEnabled());
    QVERIFY(table->showGrid());
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    // Attached before any row exists, so the tester checks the model's signals as AppendRow and
    // SetCell emit them. Under QtTest reporting, any inconsistency fails this test.
    QAbstractItemModelTester tester(table->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    window.controls().AppendRow("1");
    window.controls().SetCell(0, 1, "a.txt");
    // Made on the GUI thread, the write is in the model at once, so this reads it with no QTRY
    // wait.
    QCOMPARE(table->model()->data(table->model()->index(0, 1)).toString(), QStringLiteral("a.txt"));
}

void MainWindowTest::workerWritesArriveInFewBatches() {
    MainWindow window(state_, {});
    // BatchCount belongs to WindowControls, not to the Controls interface, hence the cast. A
    // reference dynamic_cast throws std::bad_cast if the window's controls are some other type.
    auto& controls = dynamic_cast<WindowControls&>(window.controls());
    constexpr int kRows = 100000;
    // Shared between the worker and the test thread, so both flags are atomics.
    std::atomic<bool> done{false};
    std::atomic<int> unseenWrites{0};
    // Each row makes five writes: two texts, the appended row, one cell and a scroll. For 100,000
    // rows that is the 500,000 writes counted below.
    std::thread worker([&] {
        for (int i = 0; i < kRows; ++i) {
            controls.SetText(control::kStatusLine, " 正在生成原始文件夹文件比对值");
            controls.SetText(control::kOriginalProgress, " " + std::to_string(i + 1));
            const int row = controls.AppendRow(std::to_string(i + 1));
            controls.SetCell(row, 1, "file" + std::to_string(i));
            // Counts any read-back that does not yet see the cell just written, even though that
            // write may not have reached the model.
            if (controls.Cell(row, 1) != "file" + std::to_string(i)) ++unseenWrites;
            controls.ScrollToRow(row);
        }
        controls.SetText(control::kStatusLine, " done");
        done = true;
    });
    // The worker is given up to 60 s. QTRY keeps the event loop running, so batches are applied to
    // the window while the worker is still writing.
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 60000);
    worker.join();
    QCOMPARE(unseenWrites.load(), 0);  // a job reads back its own writes at once
    // The worker may be done while queued batches have yet to reach the model, so the row count is
    // awaited.
    QTRY_COMPARE(window.model().rowCount(), kRows);
    QTRY_COMPARE(Find<QLineEdit>(window, "编辑框8")->text(), U(" done"));
    // No wait is needed: " done" was the last write, and the test relies on writes being applied
    // in the order they were made. The last progress text written was " 100000".
    QCOMPARE(Find<QLineEdit>(window, "编辑框2")->text(), QString(" %1").arg(kRows));
    QCOMPARE(window.model().data(window.model().index(kRows - 1, 1)).toString(),
             QString("file%1").arg(kRows - 1));
    // Writes ride on frame ticks: far fewer batches than the 500,000 writes made.
    QVERIFY2(controls.BatchCount() < 5000, qPrintable(QString::number(controls.BatchCount())));
}

void MainWindowTest::wholeRunThroughTheButtons() {
    test::TempTree original;
    // empty.bin is the 0-byte file to be dropped, and B.TXT sits in a subfolder with an upper-case
    // name. In the comparison tree, beta has two copies and delta matches nothing.
    original.Make(
        {{"a.txt", "alpha"}, {"Sub/B.TXT", "beta"}, {"empty.bin", ""}, {"c.txt", "gamma"}});
    test::TempTree comparison;
    comparison.Make({{"x/copy of a", "alpha"}, {"y", "beta"}, {"z", "beta"}, {"other", "delta"}});
    ScanState state;
    MainWindowOptions options;
    options.programFolder = exportDir_.Root();
    MainWindow window(state, options);
    test::AnswerFolderPicker({original.Root(), comparison.Root()});
    int runsEnded = 0;
    window.folderClicks().onRunEnded = [&] { ++runsEnded; };

    QTest::mouseClick(Find<QPushButton>(window, "原始夹按钮"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(runsEnded, 1, 20000);
    // Four files are listed and three rows are kept: the empty one is dropped.
    QCOMPARE(window.model().rowCount(), 3);
    QTest::mouseClick(Find<QPushButton>(window, "比对夹按钮"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(runsEnded, 2, 20000);
    SetFolderPicker({});

    auto cell = [&](int row, int column) {
        return window.model().data(window.model().index(row, column)).toString();
    };
    // Listing order: a.txt, c.txt, empty.bin (dropped), then Sub/b.txt.
    QCOMPARE(cell(0, 0), U("1"));
    QCOMPARE(cell(0, 1), U("a.txt"));
    QCOMPARE(cell(0, 2), QString::fromStdString(DigestBytes("alpha", kMd5)));
    QCOMPARE(cell(0, 3), U("1"));
    QCOMPARE(cell(0, 4), U("x/copy of a"));
    QCOMPARE(cell(1, 1), U("c.txt"));
    // A row with no match has an empty match column, not "0".
    QCOMPARE(cell(1, 3), QString());
    // The row number counts listed files, including the dropped one, so the rows read 1, 2, 4. The
    // name is shown lower-cased while the file is B.TXT.
    QCOMPARE(cell(2, 0), U("4"));
    QCOMPARE(cell(2, 1), U("Sub/b.txt"));
    QCOMPARE(cell(2, 3), U("2"));
    // Several matches are joined by '|' in listing order, y before z.
    QCOMPARE(cell(2, 4), U("y|z"));
    QCOMPARE(Find<QLineEdit>(window, "编辑框2")->text(), U(" 3(1)/4"));
    QCOMPARE(Find<QLineEdit>(window, "编辑框4")->text(), U(" 4/4"));
    // Two rows have a match, though Sub/b.txt alone has two, so the count and MatchedCount count
    // rows, not copies.
    QCOMPARE(Find<QLineEdit>(window, "编辑框6")->text(), U(" 2"));
    QVERIFY(Find<QLineEdit>(window, "编辑框8")->text().startsWith(U(" 比对操作执行完毕(")));
    QVERIFY(Find<QPushButton>(window, "原始夹按钮")->isEnabled());
    QVERIFY(Find<QComboBox>(window, "比对方式")->isEnabled());
    QCOMPARE(state.MatchedCount, 2);

    // Export: the file read back holds the table as shown.
    std::vector<std::pair<QString, int>> shown;
    QStringList titles;
    // Stands in for the real box. It records each box's text, style number and title, answers Yes
    // to style 36 (the rebuild's question) and Ok to anything else.
    SetMessageBoxRoutine([&](const QString& text, MessageBoxStyle style, const QString& title) {
        const int number = static_cast<int>(style);  // the Windows style number
        shown.emplace_back(text, number);
        titles << title;
        return number == 36 ? MessageBoxButton::Yes : MessageBoxButton::Ok;
    });
    QStringList opened;
    // Records each URL the window would open instead of opening it.
    SetUrlOpener([&](const QString& url) { opened << url; });
    // The export runs within the click, so its file and status are checked at once.
    QTest::mouseClick(Find<QPushButton>(window, "输出结果"), Qt::LeftButton);
    QDir outputs(QString::fromStdString(exportDir_.Root()));
    const QStringList files = outputs.entryList({U("*_输出数据.csv")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    // The saved file's full path, in full-width parentheses, ends both the status line and the
    // box's text.
    const QString where = U("（") + outputs.filePath(files[0]) + U("）");
    QCOMPARE(Find<QLineEdit>(window, "编辑框8")->text(), U(" 保存完毕，可使用Excel打开。") + where);
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].first, U("比对结果表单输出完毕，可使用Excel打开。") + where);
    QFile csv(outputs.filePath(files[0]));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    const QStringList lines = text.split(U("\r\n"));
    QCOMPARE(lines[2], U("比对方式：MD5"));
    QCOMPARE(lines[3], U("原始文件夹路径：") + QString::fromStdString(original.Root()));
    QCOMPARE(lines[7], U("\"1\",\"a.txt\",\"") + cell(0, 2) + U("\",\"1\",\"x/copy of a\""));
    // A row without a match ends after its digest, with no empty quoted fields after it.
    QCOMPARE(lines[8], U("\"2\",\"c.txt\",\"") + cell(1, 2) + U("\""));
    // The export numbers rows afresh (3), where the table shows 4 for this file.
    QCOMPARE(lines[9], U("\"3\",\"Sub/b.txt\",\"") + cell(2, 2) + U("\",\"2\",\"y|z\""));
    QVERIFY(lines.last().startsWith(U("保存时间：")));

    // Rebuild: each first match moves into a copy of the original tree inside the comparison
    // folder, under the original file's real name.
    QTest::mouseClick(Find<QPushButton>(window, "名目重构"), Qt::LeftButton);
    // The copy of the original tree is named after the last component of the original root. If the
    // root had no '/', rfind gives npos, npos + 1 wraps to 0, and the whole root is taken.
    const std::string target =
        comparison.Root() + "/" + original.Root().substr(original.Root().rfind('/') + 1);
    QCOMPARE(test::ReadFileBytes(target + "/a.txt"), std::string("alpha"));
    // The moved file takes the original's real name B.TXT, not the lower-cased name the table
    // shows.
    QCOMPARE(test::ReadFileBytes(target + "/Sub/B.TXT"), std::string("beta"));
    QVERIFY(!test::PathExists(comparison.Path("x/copy of a")));
    QVERIFY(!test::PathExists(comparison.Path("y")));
    QVERIFY(test::PathExists(comparison.Path("z")));  // a second match stays where it was
    // The original tree itself is left in place.
    QVERIFY(test::PathExists(original.Path("a.txt")));
    QCOMPARE(shown.back().second, 36);
    QCOMPARE(shown.back().first, U("目录结构与文件名称的重构已经完成，是否打开该目录查看？"));
    QCOMPARE(opened, QStringList{QString::fromStdString(target)});
    // Exactly two boxes were shown, one for the export and one for the rebuild, both with the same
    // title.
    QCOMPARE(titles, QStringList({U("提示信息"), U("提示信息")}));
    // Both routines are cleared so later tests get the real box and opener.
    SetMessageBoxRoutine({});
    SetUrlOpener({});
}

// Run from the folder it was installed into, the window saves into the user's documents folder,
// made for it, or into the home folder where that cannot be made; and says where.
void MainWindowTest::exportFromTheInstallFolderGoesToTheUsersDocuments() {
    test::TempTree original;
    test::TempTree comparison;
    MakeScreenshotFolders(original, comparison);
    test::TempTree homes;
    // This folder goes into installFolders below, so the window treats it as the folder it was
    // installed into.
    const std::string bin = homes.Dir("usr/bin");  // the user's to write, but installed into
    ScanState state;
    MainWindowOptions options;
    options.programFolder = bin;
    options.installFolders = {bin};
    MainWindow window(state, options);
    RunBothFolders(window, original.Root(), comparison.Root(), &QTest::qWaitForWindowExposed);
    if (QTest::currentTestFailed()) return;

    QStringList shown;
    // Every box is answered Ok, and its text is recorded.
    SetMessageBoxRoutine([&](const QString& text, MessageBoxStyle, const QString&) {
        shown << text;
        return MessageBoxButton::Ok;
    });
    // The user's folders as Qt finds them, put back however the test ends.
    struct Restore {
        const char* name;
        QByteArray value;
        // qgetenv returns a null array for an unset variable, so such a variable is unset again
        // and any other is given back its value. This runs on every return, including one made by
        // a failed QCOMPARE.
        ~Restore() { value.isNull() ? qunsetenv(name) : qputenv(name, value); }
    } savedHome{"HOME", qgetenv("HOME")},
        savedConfig{"XDG_CONFIG_HOME", qgetenv("XDG_CONFIG_HOME")};
    struct Case {
        const char* home;
        bool documentsBlocked;  // a file named Documents stands where the folder would be made
        const char* expectedFolder;
    };
    // Case a has no Documents folder, so one is made for the export. In case b a plain file takes
    // that name, so the export falls back to the home folder itself.
    for (const Case& c : {Case{"a", false, "a/Documents"}, Case{"b", true, "b"}}) {
        const std::string home = homes.Dir(c.home);
        if (c.documentsBlocked) homes.File(std::string(c.home) + "/Documents", "x");
        qputenv("HOME", QByteArray::fromStdString(home));
        // XDG_CONFIG_HOME points into the fake home too, so the user folders Qt reads from there
        // belong to the fake home, not the real user's.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home + "/.config"));
        // Cleared for each case, so each case expects exactly one box of its own.
        shown.clear();
        QTest::mouseClick(Find<QPushButton>(window, "输出结果"), Qt::LeftButton);

        QDir folder(QString::fromStdString(homes.Path(c.expectedFolder)));
        const QStringList files = folder.entryList({U("*_输出数据.csv")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QString where = U("（") + folder.filePath(files[0]) + U("）");
        QCOMPARE(Find<QLineEdit>(window, "编辑框8")->text(),
                 U(" 保存完毕，可使用Excel打开。") + where);
        QCOMPARE(shown, QStringList{U("比对结果表单输出完毕，可使用Excel打开。") + where});
    }
    SetMessageBoxRoutine({});
    // The install folder must stay empty after both exports.
    QCOMPARE(test::FilesIn(bin), std::vector<std::string>{});
}

// 比对方式 is enabled again after a run. A choice made since does not rename the table's digests in
// the export; a comparison folder chosen with it has the original rows digested again with it.
void MainWindowTest::algorithmChangedAfterARun() {
    test::TempTree original;
    test::TempTree comparison;
    MakeScreenshotFolders(original, comparison);
    test::TempTree exportDir;
    ScanState state;
    MainWindowOptions options;
    options.programFolder = exportDir.Root();
    MainWindow window(state, options);
    RunBothFolders(window, original.Root(), comparison.Root(), &QTest::qWaitForWindowExposed);
    if (QTest::currentTestFailed()) return;
    SetMessageBoxRoutine(
        [](const QString&, MessageBoxStyle, const QString&) { return MessageBoxButton::Ok; });
    auto exportedAlgorithmLine = [&] {
        QTest::mouseClick(Find<QPushButton>(window, "输出结果"), Qt::LeftButton);
        QDir outputs(QString::fromStdString(exportDir.Root()));
        const QStringList files = outputs.entryList({U("*_输出数据.csv")}, QDir::Files);
        if (files.size() != 1) return QString("%1 files").arg(files.size());
        QFile csv(outputs.filePath(files[0]));
        const QString line = csv.open(QIODevice::ReadOnly)
                                 ? QString::fromUtf8(csv.readAll()).split(U("\r\n"))[2]
                                 : QString();
        csv.remove();
        return line;
    };
    // Row 0 is notes.txt, which holds "n".
    auto digest = [&](int row) {
        return window.model().data(window.model().index(row, 2)).toString().toStdString();
    };

    // Index 4 is SHA256 by the item order checked in initialStateAndCaptions.
    Find<QComboBox>(window, "比对方式")->setCurrentIndex(4);  // SHA256
    // The export still names MD5, the algorithm the table's digests were made with.
    QCOMPARE(exportedAlgorithmLine(), U("比对方式：MD5"));
    QCOMPARE(digest(0), DigestBytes("n", kMd5));

    int runsEnded = 0;
    window.folderClicks().onRunEnded = [&] { ++runsEnded; };
    // A single answer, since only the comparison button is clicked.
    test::AnswerFolderPicker({comparison.Root()});
    QTest::mouseClick(Find<QPushButton>(window, "比对夹按钮"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(runsEnded, 1, 20000);
    window.folderClicks().onRunEnded = nullptr;
    // Still three rows, now digested again with the choice made after the first run.
    QCOMPARE(window.model().rowCount(), 3);
    QCOMPARE(digest(0), DigestBytes("n", kSha256));
    QCOMPARE(Find<QLineEdit>(window, "编辑框6")->text(), U(" 2"));
    const QString status = Find<QLineEdit>(window, "编辑框8")->text();
    QVERIFY2(status.startsWith(U(" 比对操作执行完毕(")) && status.endsWith(U("，已重算原始文件夹")),
             qPrintable(status));
    QCOMPARE(exportedAlgorithmLine(), U("比对方式：SHA256"));
    SetMessageBoxRoutine({});
}

void MainWindowTest::renderToPng() {
    test::TempTree original;
    test::TempTree comparison;
    MakeScreenshotFolders(original, comparison);
    ScanState state;
    MainWindow window(state, {});
    RunBothFolders(window, original.Root(), comparison.Root(), &QTest::qWaitForWindowExposed);
    if (QTest::currentTestFailed()) return;
    // The offscreen window is painted at its fixed 832×385.
    const QImage image = window.grab().toImage();
    QCOMPARE(image.size(), QSize(832, 385));
    // MORVELL_SCREENSHOT chooses where the picture goes, and window.png in the working folder is
    // the default.
    const QString out = qEnvironmentVariable("MORVELL_SCREENSHOT", QStringLiteral("window.png"));
    QVERIFY(image.save(out));
}

void MainWindowTest::cutCellTooltipAndCopyAfterARun() {
    test::TempTree original;
    original.Make({{"a.txt", "alpha"}, {"c.txt", "gamma"}});
    test::TempTree comparison;
    comparison.Make({{"x/copy of a", "alpha"}, {"y", "alpha"}});
    ScanState state;
    MainWindow window(state, {});
    // Active, not only exposed: the test needs keyboard focus for Ctrl+C and a window that can
    // open popups.
    RunBothFolders(window, original.Root(), comparison.Root(), &QTest::qWaitForWindowActive);
    if (QTest::currentTestFailed()) return;

    auto* table = Find<ResultTableView>(window, "超级列表框");
    QVERIFY(table);
    const QAbstractItemModel& model = *table->model();
    const QString digest = QString::fromStdString(DigestBytes("alpha", kMd5));
    const QModelIndex digestCell = model.index(0, kDigestColumn);
    QCOMPARE(digestCell.data().toString(), digest);

    // An MD5 digest is cut at the column's 220 pixels: hovering it shows the whole digest.
    QCOMPARE(digestCell.data(Qt::ToolTipRole).toString(), digest);
    Hover(*table, digestCell);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), digest);
    // The row's number fits: it has no tooltip, and hovering it takes the digest's away.
    const QModelIndex numberCell = model.index(0, kNumberColumn);
    // An invalid QVariant means the cell has no tooltip.
    QVERIFY(!numberCell.data(Qt::ToolTipRole).isValid());
    Hover(*table, numberCell);
    QTRY_VERIFY(!QToolTip::isVisible());
    // In a column wide enough, the digest is whole and has no tooltip either.
    table->horizontalHeader()->resizeSection(kDigestColumn, 400);
    QVERIFY(!digestCell.data(Qt::ToolTipRole).isValid());
    table->horizontalHeader()->resizeSection(kDigestColumn, 220);
    QCOMPARE(digestCell.data(Qt::ToolTipRole).toString(), digest);

    // Nothing selected: nothing to copy, and Ctrl+C leaves the clipboard alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    table->setFocus();
    QVERIFY(!table->CopyRowsAction()->isEnabled());
    QTest::keySequence(table, QKeySequence::Copy);
    QCOMPARE(Clipboard(), QStringLiteral("before"));

    // Click the first row, Ctrl+C: its cells, whole, tab-separated.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(model.index(0, kNameColumn)).center());
    QCOMPARE(table->SelectedRows(), std::vector<int>{0});
    QVERIFY(table->hasFocus());
    QTest::keySequence(table, QKeySequence::Copy);
    // y comes before x/copy of a: as the listing order in wholeRunThroughTheButtons shows, files
    // in a folder come before its subfolders' files.
    QCOMPARE(Clipboard(), U("1\ta.txt\t") + digest + U("\t2\ty|x/copy of a"));

    // The context menu: 复制 (Ctrl+C) and 复制Hash值, which copies the digest alone.
    QGuiApplication::clipboard()->clear();
    const QPoint at = table->visualRect(digestCell).center();
    // A mouse-reason context-menu event at the digest cell, sent to the viewport as the platform
    // would send it.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &menuEvent);
    QMenu* menu = table->ContextMenu();
    QTRY_VERIFY(menu->isVisible());
    const QList<QAction*> entries = menu->actions();
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0]->text(), U("复制"));
    QCOMPARE(entries[0]->shortcut(), QKeySequence(QKeySequence::Copy));
    QCOMPARE(entries[1]->text(), U("复制Hash值"));
    QCOMPARE(entries[2]->text(), U("复制未匹配文件名称"));
    QVERIFY(entries[0]->isEnabled() && entries[1]->isEnabled());
    // The entry is triggered by keyboard, setting it active and pressing Return, so no screen
    // position within the menu is needed.
    menu->setActiveAction(entries[1]);
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(Clipboard(), digest);
}

void MainWindowTest::tooltipExactlyWhereThePaintedTextIsCut() {
    // Each text in columns from far narrower to far wider than it, a pixel at a time: a cell has a
    // tooltip exactly when the view paints less than its whole text, which shows as a difference
    // from the same cell painted in a column wide enough for anything.
    MainWindow window(state_, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* table = Find<ResultTableView>(window, "超级列表框");
    QHeaderView* header = table->horizontalHeader();
    window.controls().AppendRow("1");
    const QModelIndex cell = table->model()->index(0, kNameColumn);
    for (const char* text :
         {"Folder12/报告 草稿/IMG_0001 (copy).jpeg", "7B8B965AD4BCA0E41AB51DE7B31363A1",
          "源文件/照片/二〇二四年春节.png"}) {
        window.controls().SetCell(0, kNameColumn, text);
        header->resizeSection(kNameColumn, 1000);
        // The cell painted in a 1000-pixel column, wide enough for any of the three texts.
        const QImage wide = table->viewport()->grab(table->visualRect(cell)).toImage();
        int cut = 0, whole = 0;
        // The widths run from 120 to 320 pixels, one pixel at a time.
        for (int width = 120; width <= 320; ++width) {
            header->resizeSection(kNameColumn, width);
            const QRect rect = table->visualRect(cell);
            // The narrow cell is compared with the left part of the wide cell's picture of the
            // same size. Equal pictures mean the whole text was painted.
            const bool painted = table->viewport()->grab(rect).toImage() ==
                                 wide.copy(0, 0, rect.width(), rect.height());
            const bool hasTip = cell.data(Qt::ToolTipRole).isValid();
            QVERIFY2(hasTip == !painted,
                     qPrintable(QStringLiteral("%1 at %2").arg(U(text)).arg(width)));
            ++(hasTip ? cut : whole);
        }
        // Each text must be cut at some widths and whole at others, so the sweep crosses the point
        // where the tip begins.
        QVERIFY(cut > 0 && whole > 0);
    }
    // Back to the design's 220 pixels.
    header->resizeSection(kNameColumn, 220);
}

void MainWindowTest::awkwardNamesOnTheClipboardAndInTooltips_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("copied");
    QTest::addColumn<QString>("tooltip");  // as shown; null: none
    // 80 letters, enough to be cut in the name column's 220 pixels.
    const QByteArray longTail(80, 'n');
    const QString tail = QString::fromLatin1(longTail);
    QTest::newRow("fits") << QByteArray("a.txt") << U("a.txt") << QString();
    QTest::newRow("cut") << longTail << tail << tail;
    QTest::newRow("quotes") << QByteArray(R"(say "hi" it's.txt)") << U(R"(say "hi" it's.txt)")
                            << QString();
    // On the clipboard, a tab becomes a space so it cannot split the tab-separated fields. The
    // tooltip keeps the tab.
    QTest::newRow("tab") << "a\t" + longTail << "a " + tail << "a\t" + tail;
    // A name of two lines shows one in its row: cut however short it is.
    QTest::newRow("line feed") << QByteArray("first\nsecond") << U("first second")
                               << U("first\nsecond");
    // Each of CR and LF becomes its own space, giving two.
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << U("a  b") << U("a\r\nb");
    QTest::newRow("line separator") << QByteArray("a\u2028b") << U("a b") << U("a\u2028b");
    QTest::newRow("next line") << "a\u0085" + longTail << "a " + tail << U("a\u0085") + tail;
    // Not UTF-8: as the table shows it, never the raw bytes.
    QTest::newRow("not UTF-8") << QByteArray("bad\xff\xfe.txt") << U("bad\uFFFD\uFFFD.txt")
                               << QString();
    // The expected text gives the first three bytes as one character and the two leftover bytes as
    // two U+FFFD. The result fits its column, so there is no tooltip.
    QTest::newRow("cut short") << QByteArray("\xe6\x8a\xa5\xe5\x91") << U("报\uFFFD\uFFFD")
                               << QString();
    QTest::newRow("not UTF-8, cut")
        << "\xc0" + longTail << U("\uFFFD") + tail << U("\uFFFD") + tail;
    // A tooltip would draw this as markup; it shows the name as it is.
    const QByteArray markup = "<b>" + longTail + "</b>";
    // The tooltip must show the tags as text, which ShownTip checks by rendering the markup the
    // way a tooltip would.
    QTest::newRow("markup") << markup << QString::fromLatin1(markup) << QString::fromLatin1(markup);
}

void MainWindowTest::awkwardNamesOnTheClipboardAndInTooltips() {
    QFETCH(QByteArray, name);
    QFETCH(QString, copied);
    QFETCH(QString, tooltip);
    MainWindow window(state_, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* table = Find<ResultTableView>(window, "超级列表框");
    // The name as the raw bytes a scan would write into a cell.
    const std::string bytes = name.toStdString();
    const std::string digest = DigestBytes("x", kSha256);
    Controls& controls = window.controls();
    controls.AppendRow("1");
    controls.SetCell(0, kNameColumn, bytes);
    controls.SetCell(0, kDigestColumn, digest);
    controls.SetCell(0, kMatchCountColumn, "1");
    // The same bytes in the match-names column, so the clipboard cleaning is checked in both name
    // columns.
    controls.SetCell(0, kMatchNamesColumn, bytes);
    // A selected row enables both copy actions. Triggering the actions directly needs no focus.
    table->selectRow(0);

    table->CopyRowsAction()->trigger();
    const QString d = QString::fromStdString(digest);
    QCOMPARE(Clipboard(), U("1\t") + copied + U("\t") + d + U("\t1\t") + copied);
    table->CopyDigestsAction()->trigger();
    QCOMPARE(Clipboard(), d);

    const QVariant tip = table->model()->index(0, kNameColumn).data(Qt::ToolTipRole);
    // A null expected tooltip means the cell must have none.
    if (tooltip.isNull()) {
        QVERIFY2(!tip.isValid(), qPrintable(tip.toString()));
    } else {
        QCOMPARE(ShownTip(tip.toString()), tooltip);
    }
}

void MainWindowTest::copyTakesTheSelectedRowsInTableOrder() {
    MainWindow window(state_, {});
    auto* table = Find<ResultTableView>(window, "超级列表框");
    Controls& controls = window.controls();
    // Four rows named f0 to f3, numbered 1 to 4.
    for (int i = 0; i < 4; ++i) {
        controls.AppendRow(std::to_string(i + 1));
        controls.SetCell(i, kNameColumn, "f" + std::to_string(i));
        // The third file could not be digested: no digest, an empty line of its own.
        if (i != 2) controls.SetCell(i, kDigestColumn, DigestBytes(std::to_string(i), kMd5));
    }
    const QAbstractItemModel& model = *table->model();
    auto digestOf = [](int i) {
        return QString::fromStdString(DigestBytes(std::to_string(i), kMd5));
    };
    // Selected last row first, and the second range over two rows.
    QItemSelection selection;
    // Row 3 is selected first, then rows 1 and 2 as one range.
    selection.select(model.index(3, 0), model.index(3, kColumnCount - 1));
    selection.select(model.index(1, 0), model.index(2, kColumnCount - 1));
    table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // SelectedRows comes back in table order, whatever the order of selection.
    QCOMPARE(table->SelectedRows(), (std::vector<int>{1, 2, 3}));
    table->CopyRowsAction()->trigger();
    // Rows are joined by '\n' with no newline at the end. Empty cells still take their field, so
    // row 2 reads "3\tf2" followed by three tabs.
    QCOMPARE(Clipboard(), U("2\tf1\t") + digestOf(1) + U("\t\t\n3\tf2\t\t\t\n4\tf3\t") +
                              digestOf(3) + U("\t\t"));
    table->CopyDigestsAction()->trigger();
    // One digest per line; the row without a digest gives an empty line.
    QCOMPARE(Clipboard(), digestOf(1) + U("\n\n") + digestOf(3));
    // A new run empties the table and the selection with it.
    controls.ClearTable();
    QVERIFY(!table->CopyRowsAction()->isEnabled());
    QVERIFY(!table->CopyDigestsAction()->isEnabled());
}

void MainWindowTest::renderMenuAndTooltipToPng() {
    test::TempTree original;
    test::TempTree comparison;
    MakeScreenshotFolders(original, comparison);
    ScanState state;
    MainWindow window(state, {});
    // Chosen by item text before the run, so the table holds the longer SHA256 digests.
    Find<QComboBox>(window, "比对方式")->setCurrentText(QStringLiteral("SHA256"));
    RunBothFolders(window, original.Root(), comparison.Root(), &QTest::qWaitForWindowActive);
    if (QTest::currentTestFailed()) return;

    auto* table = Find<ResultTableView>(window, "超级列表框");
    const QModelIndex digestCell = table->model()->index(1, kDigestColumn);
    // Selects row 1 so both pictures show a selected row.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->model()->index(1, kNameColumn)).center());
    QString base = qEnvironmentVariable("MORVELL_SCREENSHOT", QStringLiteral("window.png"));
    // The base name without .png, so the two pictures are saved as -tooltip.png and -menu.png
    // beside window.png.
    if (base.endsWith(QStringLiteral(".png"))) base.chop(4);

    Hover(*table, digestCell);
    QTRY_VERIFY(VisibleToolTip());
    QVERIFY(WithPopup(window, *VisibleToolTip()).save(base + QStringLiteral("-tooltip.png")));
    // Hidden first so the tooltip does not appear in the menu's picture.
    QToolTip::hideText();

    const QPoint at = table->visualRect(digestCell).center() + QPoint(0, 4);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &menuEvent);
    QTRY_VERIFY(table->ContextMenu()->isVisible());
    QVERIFY(WithPopup(window, *table->ContextMenu()).save(base + QStringLiteral("-menu.png")));
    // Closed so the menu does not outlive the window.
    table->ContextMenu()->close();
}

// The real box of each style: its icon, its buttons, and the pressed button as the answer.
void MainWindowTest::messageBoxOfEachStyle() {
    struct Case {
        MessageBoxStyle style;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton press;
        MessageBoxButton answer;
    };
    const QMessageBox::StandardButtons yesNo = QMessageBox::Yes | QMessageBox::No;
    const Case cases[] = {
        {kStyleOkExclamation, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok,
         MessageBoxButton::Ok},
        {kStyleOkInformation, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok,
         MessageBoxButton::Ok},
        {kStyleYesNoQuestion, QMessageBox::Question, yesNo, QMessageBox::Yes,
         MessageBoxButton::Yes},
        {kStyleYesNoQuestion, QMessageBox::Question, yesNo, QMessageBox::No, MessageBoxButton::No},
    };
    // Clears the routine, so ShowMessageBox puts up a real QMessageBox.
    SetMessageBoxRoutine({});
    for (const Case& c : cases) {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QString title;
        QString text;
        // Answers the box once it is up.
        QTimer answerer;
        // ShowMessageBox does not return until a button is pressed, so a timer firing every 10 ms
        // inside the box's event loop presses it.
        answerer.setInterval(10);
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            QMessageBox* box = nullptr;
            // Takes a visible QMessageBox among the top-level widgets. The timer fires again until
            // one is up.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* shown = qobject_cast<QMessageBox*>(widget); shown && shown->isVisible())
                    box = shown;
            if (!box) return;
            // Stopped before the click, so the timer cannot fire again while the box closes.
            answerer.stop();
            icon = box->icon();
            buttons = box->standardButtons();
            title = box->windowTitle();
            text = box->text();
            box->button(c.press)->click();
        });
        answerer.start();
        // Returns only after the timer has pressed c.press, and by then icon, buttons, title and
        // text have been read from the real box.
        const MessageBoxButton answer = ShowMessageBox(U("正文"), c.style, U("提示信息"));
        QCOMPARE(icon, c.icon);
        QCOMPARE(buttons, c.buttons);
        QCOMPARE(title, U("提示信息"));
        QCOMPARE(text, U("正文"));
        QCOMPARE(answer, c.answer);
    }
}

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
