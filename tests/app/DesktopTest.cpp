// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a desktop program: its texts in the user's language, folders dropped onto it from
// the file manager, the folder picker that opens where each side's folder was chosen last, and the
// table's entry that copies the names of the rows without a copy.
#include <unistd.h>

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
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Dialogs.h"
#include "FindControl.h"
#include "Language.h"
#include "MainWindow.h"
#include "PickerAnswers.h"
#include "ResultTableView.h"
#include "TempTree.h"
#include "digest/Digest.h"
#include "window/FolderClicks.h"

using namespace morvell;

namespace {

using test::Find;
using test::U;

QString Status(QWidget& window) {
    return Find<QLineEdit>(window, "编辑框8")->text();
}

// The variables the window's language is chosen by, set as given (null: unset) while it lives and
// put back as they were when it goes.
class LanguageVariables {
  public:
    LanguageVariables(const QByteArray& forced, const QByteArray& languages,
                      const QByteArray& lcAll, const QByteArray& lang) {
        Set("MORVELL_LANGUAGE", forced);
        Set("LANGUAGE", languages);
        Set("LC_ALL", lcAll);
        Set("LC_MESSAGES", {});
        Set("LANG", lang);
    }
    ~LanguageVariables() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            it->second.isNull() ? qunsetenv(it->first) : qputenv(it->first, it->second);
    }

  private:
    void Set(const char* name, const QByteArray& value) {
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    std::vector<std::pair<const char*, QByteArray>> saved_;
};

// The window in English, as an English locale makes it.
struct EnglishWindow {
    LanguageVariables variables{{}, {}, "en_US.UTF-8", {}};
    WindowTranslation translation{LanguageFromEnvironment()};
};

// A drag of the items `urls` (in their encoded form, so that any bytes of a name can be given).
std::unique_ptr<QMimeData> Dragged(const std::vector<QByteArray>& urls) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> list;
    for (const QByteArray& url : urls) list << QUrl::fromEncoded(url);
    data->setUrls(list);
    return data;
}

// The encoded file URL of a local path, byte for byte.
QByteArray FileUrl(const std::string& path) {
    return "file://" + QByteArray::fromStdString(path).toPercentEncoding("/");
}

// Drags `data` over the shown window onto the middle of the control `target` and drops it there.
// The events go to the window's QWindow, as the desktop hands them over: the window itself finds
// what lies under the point. Returns whether the drop was taken.
bool DropOn(MainWindow& window, const char* target, const QMimeData& data) {
    QWidget* widget = Find(window, target);
    if (!widget || !window.windowHandle()) return false;
    const QPointF at = widget->mapTo(&window, widget->rect().center());
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.windowHandle(), &enter);
    QDragMoveEvent move(at.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.windowHandle(), &move);
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.windowHandle(), &drop);
    return move.isAccepted() && drop.isAccepted();
}

// Runs `start` and waits until the run it started has ended; false when none ended.
bool RunEnds(MainWindow& window, const std::function<void()>& start) {
    int ended = 0;
    window.folderClicks().onRunEnded = [&] { ++ended; };
    start();
    const bool started = window.folderClicks().Running();
    if (started) (void)QTest::qWaitFor([&] { return ended == 1; }, 20000);
    window.folderClicks().onRunEnded = nullptr;
    return started && ended == 1;
}

// A picker that answers `answers` in order (then cancels) and keeps the folder each call opened at.
struct RecordingPicker {
    std::deque<std::string> answers;
    std::vector<std::pair<QString, std::string>> opened;  // prompt, start folder
    void Install() {
        SetFolderPicker([this](QWidget*, const QString& prompt, const std::string& start) {
            opened.emplace_back(prompt, start);
            if (answers.empty()) return std::string();
            std::string answer = answers.front();
            answers.pop_front();
            return answer;
        });
    }
};

// Opens the table's menu over its first cell and returns its entries.
QList<QAction*> OpenTableMenu(ResultTableView& table) {
    const QPoint at = table.viewport()->rect().topLeft() + QPoint(10, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, table.viewport()->mapToGlobal(at));
    QApplication::sendEvent(table.viewport(), &event);
    return table.ContextMenu()->actions();
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init() { test::AnswerFolderPicker({}); }
    void cleanup() { test::AnswerFolderPicker({}); }
    void languageOfTheWindow_data();
    void languageOfTheWindow();
    void englishTextsFitTheirControls();
    void englishRunAndExport();
    void folderDroppedOnEachSide_data();
    void folderDroppedOnEachSide();
    void dropsThatChooseNothing();
    void droppedFolderMeetsTheClicksChecks();
    void droppedFolderKeepsTheBytesOfItsName();
    void pickerOpensWhereTheSideWasChosenLast();
    void copyNamesWithoutCopy();
    void renderEnglishToPng();

  private:
    // This run's settings, never the user's.
    QTemporaryDir settings_;
};

void DesktopTest::initTestCase() {
    QVERIFY(settings_.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_.path());
}

void DesktopTest::languageOfTheWindow_data() {
    QTest::addColumn<QByteArray>("forced");  // MORVELL_LANGUAGE
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<bool>("english");
    QTest::newRow("C.UTF-8, as every test")
        << QByteArray() << QByteArray("C.UTF-8") << QByteArray("en_US.UTF-8") << false;
    QTest::newRow("LANG=en_US.UTF-8")
        << QByteArray() << QByteArray() << QByteArray("en_US.UTF-8") << true;
    QTest::newRow("German") << QByteArray() << QByteArray("de_DE.UTF-8") << QByteArray() << true;
    QTest::newRow("Chinese") << QByteArray() << QByteArray() << QByteArray("zh_CN.UTF-8") << false;
    QTest::newRow("MORVELL_LANGUAGE=en in C")
        << QByteArray("en") << QByteArray("C.UTF-8") << QByteArray() << true;
    QTest::newRow("MORVELL_LANGUAGE=zh_CN in English")
        << QByteArray("zh_CN") << QByteArray("en_US.UTF-8") << QByteArray() << false;
}

void DesktopTest::languageOfTheWindow() {
    QFETCH(QByteArray, forced);
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lang);
    QFETCH(bool, english);
    LanguageVariables variables(forced, {}, lcAll, lang);
    WindowTranslation translation(LanguageFromEnvironment());
    QCOMPARE(translation.TextsInstalled(), english);
    ScanState state;
    MainWindow window(state, {});

    struct Expected {
        const char* name;     // the object name, in every language
        const char* chinese;  // the text today, and the accessible name is the object name
        const char* text;     // in English
        const char* spoken;   // the accessible name in English
    };
    const Expected controls[] = {
        {"原始夹按钮", "原始文件夹", "Original…", "Original folder"},
        {"比对夹按钮", "比对文件夹", "Compare…", "Comparison folder"},
        {"名目重构", "名目重构", "Rebuild", "Rebuild the original layout"},
        {"输出结果", "输出比对结果", "Export CSV", "Export the results"},
        {"包含子目录", "包含子目录", "Recursive", "Include subfolders"},
        {"标签1", "Hash算法：", "Digest:", "Digest algorithm"},
        {"编辑框1", " 原始文件数：", " Originals:", "Original files caption"},
        {"编辑框8", " 就绪", " Ready", "Status"},
        {"Ｂ站标签", "Ｂ站", "Bilibili", "Bilibili"},
    };
    for (const Expected& c : controls) {
        QWidget* widget = Find(window, c.name);
        QVERIFY2(widget, c.name);
        QString text;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        if (auto* box = qobject_cast<QLineEdit*>(widget)) text = box->text();
        QCOMPARE(text, U(english ? c.text : c.chinese));
        QCOMPARE(widget->accessibleName(), U(english ? c.spoken : c.name));
    }
    // Every control speaks: in English no accessible name is left a layout name.
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->objectName().isEmpty() || widget->accessibleName().isEmpty()) continue;
        QCOMPARE(widget->accessibleName() == widget->objectName(), !english);
    }
    QCOMPARE(Find<QGroupBox>(window, "分组框1")->title(), english ? U(" About ") : U(" 简要说明 "));
    QCOMPARE(window.model().headerData(kMatchNamesColumn, Qt::Horizontal).toString(),
             english ? U("Matching files") : U("匹配文件名称"));
    QCOMPARE(Find<QLabel>(window, "标签2")->text().contains(U("Empty files are skipped.")),
             english);
    QCOMPARE(OpenTableMenu(*Find<ResultTableView>(window, "超级列表框"))[2]->text(),
             english ? U("Copy names without a copy") : U("复制未匹配文件名称"));
    Find<ResultTableView>(window, "超级列表框")->ContextMenu()->close();
}

// In English, every fixed text shows whole in its control, and the status line's texts (with
// large numbers) in the status line.
void DesktopTest::englishTextsFitTheirControls() {
    EnglishWindow english;
    ScanState state;
    MainWindow window(state, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto fits = [](int needed, int room, const QString& what) {
        if (needed > room)
            QTest::qFail(
                qPrintable(
                    QStringLiteral("%1 needs %2 px, has %3").arg(what).arg(needed).arg(room)),
                __FILE__, __LINE__);
        return needed <= room;
    };
    for (const char* name : {"原始夹按钮", "比对夹按钮", "名目重构", "输出结果"}) {
        auto* button = Find<QPushButton>(window, name);
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        if (!fits(button->fontMetrics().horizontalAdvance(button->text()), room.width(),
                  button->text()))
            return;
    }
    auto* subfolders = Find<QCheckBox>(window, "包含子目录");
    QStyleOptionButton box;
    box.initFrom(subfolders);
    box.text = subfolders->text();
    if (!fits(subfolders->fontMetrics().horizontalAdvance(subfolders->text()),
              subfolders->style()
                  ->subElementRect(QStyle::SE_CheckBoxContents, &box, subfolders)
                  .width(),
              subfolders->text()))
        return;
    auto* algorithm = Find<QLabel>(window, "标签1");
    if (!fits(algorithm->fontMetrics().horizontalAdvance(algorithm->text()),
              algorithm->contentsRect().width(), algorithm->text()))
        return;
    // A text box draws its text 2 pixels inside its contents.
    auto lineRoom = [](QLineEdit* line) { return line->contentsRect().width() - 2 * 2 - 2; };
    for (const char* name : {"编辑框1", "编辑框3", "编辑框5", "编辑框7"}) {
        auto* caption = Find<QLineEdit>(window, name);
        if (!fits(caption->fontMetrics().horizontalAdvance(caption->text()), lineRoom(caption),
                  caption->text()))
            return;
    }
    QLineEdit* status = Find<QLineEdit>(window, "编辑框8");
    const std::pair<const char*, const char*> statusTexts[] = {
        {"WindowTexts", " 正在生成原始文件夹文件比对值"},
        {"WindowTexts", " 正在生成比对文件夹文件比对值"},
        {"WindowTexts", " 原始比对值生成完毕(%1s)"},
        {"WindowTexts", " 比对值生成完毕(%1s)"},
        {"WindowTexts", " 正在比对文件，比对进度%1/%2"},
        {"WindowTexts", " 当前文件计算缓慢 (体积：%1GB)"},
        {"RebuildClick", " 重构完毕：已移动 %1 个文件，%2 个未移动"},
        {"CsvExport", " 正在向程序目录保存当前表格数据"},
    };
    for (auto [context, source] : statusTexts) {
        const QString text = QCoreApplication::translate(context, source)
                                 .arg(QStringLiteral("99999"), QStringLiteral("99999"));
        if (!fits(status->fontMetrics().horizontalAdvance(text), lineRoom(status), text)) return;
    }
    const QString redone = QCoreApplication::translate("WindowTexts", " 比对操作执行完毕(%1s)")
                               .arg(QStringLiteral("999")) +
                           QCoreApplication::translate("FolderClicks", "，已重算原始文件夹");
    if (!fits(status->fontMetrics().horizontalAdvance(redone), lineRoom(status), redone)) return;

    QHeaderView* header = window.findChild<QTableView*>(U("超级列表框"))->horizontalHeader();
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int column = 0; column < kColumnCount; ++column) {
        const QString title = window.model().headerData(column, Qt::Horizontal).toString();
        if (!fits(header->fontMetrics().horizontalAdvance(title) + 2 * margin,
                  header->sectionSize(column), title))
            return;
    }
    // The notes: each paragraph on one line of the notes label, the welcome row within it.
    auto* notes = Find<QLabel>(window, "标签2");
    for (const char* paragraph :
         {"可对不同文件夹内文件进行Hash值比对，可用于大批量检测文件是否遭到篡改，确保完整性，支持超"
          "大"
          "型文件检测。",
          "如果Hash值后面会带有*号，则该值仅作为内部比对参数，并非该文件实际Hash值，0字节文件自动忽"
          "略。"}) {
        const QString text = QCoreApplication::translate("MainWindow", paragraph);
        if (!fits(notes->fontMetrics().horizontalAdvance(text), notes->width(), text)) return;
    }
    auto* welcome = Find<QLabel>(window, "标签3");
    QVERIFY(welcome->geometry().right() <= notes->geometry().right());
    auto* first = Find<QLabel>(window, "Ｂ站标签");
    auto* second = Find<QLabel>(window, "西瓜标签");
    QVERIFY(
        fits(first->fontMetrics().horizontalAdvance(first->text()), first->width(), first->text()));
    QVERIFY(fits(second->fontMetrics().horizontalAdvance(second->text()), second->width(),
                 second->text()));
    QVERIFY(first->geometry().right() < second->geometry().left());
}

// A run in English: the status texts and the CSV file, its name and captions, in English.
void DesktopTest::englishRunAndExport() {
    EnglishWindow english;
    test::TempTree original;
    original.Make({{"a.txt", "alpha"}, {"c.txt", "gamma"}});
    test::TempTree comparison;
    comparison.Make({{"copy of a", "alpha"}});
    test::TempTree exportDir;
    ScanState state;
    MainWindowOptions options;
    options.programFolder = exportDir.Root();
    MainWindow window(state, options);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    RecordingPicker picker{{original.Root(), comparison.Root()}, {}};
    picker.Install();
    QVERIFY(RunEnds(window, [&] { Find<QPushButton>(window, "原始夹按钮")->click(); }));
    QVERIFY2(Status(window).startsWith(U(" Original folder digested (")),
             qPrintable(Status(window)));
    QVERIFY(RunEnds(window, [&] { Find<QPushButton>(window, "比对夹按钮")->click(); }));
    QVERIFY2(Status(window).startsWith(U(" Compared (")), qPrintable(Status(window)));
    QCOMPARE(picker.opened[0].first, U("Original folder"));
    QCOMPARE(picker.opened[1].first, U("Comparison folder"));

    std::vector<std::pair<QString, QString>> shown;  // title, text
    SetMessageBoxRoutine([&](const QString& text, MessageBoxStyle, const QString& title) {
        shown.emplace_back(title, text);
        return MessageBoxButton::Ok;
    });
    Find<QPushButton>(window, "输出结果")->click();
    SetMessageBoxRoutine({});
    QDir outputs(QString::fromStdString(exportDir.Root()));
    const QStringList files = outputs.entryList({U("*_results.csv")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString path = outputs.filePath(files[0]);
    QCOMPARE(Status(window), U(" Saved; opens in a spreadsheet (") + path + U(")"));
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].first, U("Morvell"));
    QVERIFY(shown[0].second.endsWith(U("(") + path + U(")")));
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(U("\r\n"));
    QVERIFY(lines[0].startsWith(U("Note: a digest ending in *")));
    QCOMPARE(lines[2], U("Algorithm: MD5"));
    QCOMPARE(lines[3], U("Original folder: ") + QString::fromStdString(original.Root()));
    QCOMPARE(lines[4], U("Comparison folder: ") + QString::fromStdString(comparison.Root()));
    QCOMPARE(lines[6], U(R"(" No."," Original file"," Digest"," Found"," Comparison files")"));
    QCOMPARE(lines[7], U("\"1\",\"a.txt\",\"") +
                           QString::fromStdString(DigestBytes("alpha", kMd5)) +
                           U("\",\"1\",\"copy of a\""));
    // "Saved: 2024-05-06 07:08:09"
    QVERIFY2(QRegularExpression(U(R"(^Saved: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)"))
                 .match(lines.last())
                 .hasMatch(),
             qPrintable(lines.last()));
}

void DesktopTest::folderDroppedOnEachSide_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("original");
    QTest::newRow("original path box") << U("原始夹路径框") << true;
    QTest::newRow("original button") << U("原始夹按钮") << true;
    QTest::newRow("comparison path box") << U("比对夹路径框") << false;
    QTest::newRow("comparison button") << U("比对夹按钮") << false;
}

// A folder dropped onto a side's box (disabled, display-only) or button is chosen there as the
// picker's answer would be: no picker, the box shows it, that side's job runs.
void DesktopTest::folderDroppedOnEachSide() {
    QFETCH(QString, target);
    QFETCH(bool, original);
    test::TempTree tree;
    tree.Make({{"folder/a.txt", "alpha"}, {"folder/b.txt", "beta"}});
    ScanState state;
    MainWindow window(state, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    RecordingPicker picker;
    picker.Install();
    const auto data = Dragged({FileUrl(tree.Path("folder"))});
    bool dropped = false;
    QVERIFY(RunEnds(window, [&] { dropped = DropOn(window, target.toUtf8().constData(), *data); }));
    QVERIFY(dropped);
    QVERIFY(picker.opened.empty());
    const std::string_view box = original ? control::kOriginalPathBox : control::kComparisonPathBox;
    const std::string_view other =
        original ? control::kComparisonPathBox : control::kOriginalPathBox;
    QCOMPARE(window.controls().Text(box), tree.Path("folder"));
    QCOMPARE(window.controls().Text(other), std::string());
    QCOMPARE(window.model().rowCount(), original ? 2 : 0);
    QCOMPARE(Find<QLineEdit>(window, original ? "编辑框2" : "编辑框4")->text(), U(" 2/2"));
    // The drop counts as the side's choice: its picker opens there next.
    Find<QPushButton>(window, original ? "原始夹按钮" : "比对夹按钮")->click();
    QCOMPARE(picker.opened.size(), std::size_t(1));
    QCOMPARE(picker.opened[0].second, tree.Path("folder"));
}

// What a drop cannot choose leaves the window as it was: files, several items, what is not a local
// folder, a place that is not a side, and anything while a run goes on.
void DesktopTest::dropsThatChooseNothing() {
    test::TempTree tree;
    tree.Make({{"one/a.txt", "alpha"}, {"two/b.txt", "beta"}, {"file.txt", "x"}});
    ScanState state;
    MainWindow window(state, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QByteArray one = FileUrl(tree.Path("one"));
    struct Case {
        const char* what;
        std::vector<QByteArray> urls;
        const char* target;
    };
    const Case cases[] = {
        {"a file", {FileUrl(tree.Path("file.txt"))}, "原始夹按钮"},
        {"two folders", {one, FileUrl(tree.Path("two"))}, "原始夹按钮"},
        {"a folder that is gone", {FileUrl(tree.Path("gone"))}, "比对夹路径框"},
        {"a web page", {"https://example.invalid/folder"}, "原始夹路径框"},
        {"a folder on another host",
         {"file://elsewhere" + FileUrl(tree.Path("one")).mid(7)},
         "原始夹按钮"},
        {"onto the table", {one}, "超级列表框"},
        {"onto the export button", {one}, "输出结果"},
        {"onto the algorithm box", {one}, "比对方式"},
    };
    for (const Case& c : cases) {
        const auto data = Dragged(c.urls);
        QVERIFY2(!DropOn(window, c.target, *data), c.what);
        QVERIFY2(!window.folderClicks().Running(), c.what);
        QCOMPARE(window.controls().Text(control::kOriginalPathBox), std::string());
        QCOMPARE(window.controls().Text(control::kComparisonPathBox), std::string());
    }
    // While the run of a first drop goes on, a second drop does nothing, as a click would.
    int ended = 0;
    window.folderClicks().onRunEnded = [&] { ++ended; };
    const auto first = Dragged({one});
    QVERIFY(DropOn(window, "原始夹按钮", *first));
    QVERIFY(window.folderClicks().Running());
    const auto second = Dragged({FileUrl(tree.Path("two"))});
    QVERIFY(!DropOn(window, "比对夹按钮", *second));
    // Even handed to the click's path directly, it would start nothing.
    window.folderClicks().OnComparisonDropped(tree.Path("two"));
    QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 20000);
    window.folderClicks().onRunEnded = nullptr;
    QCOMPARE(window.controls().Text(control::kOriginalPathBox), tree.Path("one"));
    QCOMPARE(window.controls().Text(control::kComparisonPathBox), std::string());
    QCOMPARE(window.model().rowCount(), 1);
}

// The other side's folder, under another spelling, dropped: the click's message, no run.
void DesktopTest::droppedFolderMeetsTheClicksChecks() {
    test::TempTree tree;
    tree.Make({{"folder/a.txt", "alpha"}});
    QVERIFY(::symlink(tree.Path("folder").c_str(), tree.Path("link").c_str()) == 0);
    ScanState state;
    MainWindow window(state, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto folder = Dragged({FileUrl(tree.Path("folder"))});
    QVERIFY(RunEnds(window, [&] { QVERIFY(DropOn(window, "原始夹路径框", *folder)); }));
    QStringList shown;
    SetMessageBoxRoutine([&](const QString& text, MessageBoxStyle, const QString& title) {
        shown << title + U(": ") + text;
        return MessageBoxButton::Ok;
    });
    const auto link = Dragged({FileUrl(tree.Path("link") + "/")});
    QVERIFY(DropOn(window, "比对夹按钮", *link));
    SetMessageBoxRoutine({});
    QVERIFY(!window.folderClicks().Running());
    QCOMPARE(shown, QStringList{U("提示信息: 相同文件夹无需比对")});
    // The box shows what was dropped, its trailing slash taken off, as a pick would.
    QCOMPARE(window.controls().Text(control::kComparisonPathBox), tree.Path("link"));
    QCOMPARE(state.ComparisonDigests.size(), std::size_t(0));
}

// A folder whose name is not UTF-8 is chosen by its own bytes, and remembered by them.
void DesktopTest::droppedFolderKeepsTheBytesOfItsName() {
    test::TempTree tree;
    const std::string name = "d\xff\xfe-\xe6\x8a";
    tree.Make({{name + "/File.TXT", "x"}});
    ScanState state;
    MainWindow window(state, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto data = Dragged({FileUrl(tree.Path(name))});
    QVERIFY(RunEnds(window, [&] { QVERIFY(DropOn(window, "原始夹按钮", *data)); }));
    QCOMPARE(window.controls().Text(control::kOriginalPathBox), tree.Path(name));
    QCOMPARE(window.model().rowCount(), 1);
    QCOMPARE(std::string(state.OriginalName(0)), std::string("File.TXT"));
    RecordingPicker picker;
    picker.Install();
    Find<QPushButton>(window, "原始夹按钮")->click();
    QCOMPARE(picker.opened.size(), std::size_t(1));
    QCOMPARE(picker.opened[0].second, tree.Path(name));
}

// Each side's picker opens at the folder chosen last on that side, in a later window too (the
// user's settings, here this test's own). A cancelled pick forgets nothing.
void DesktopTest::pickerOpensWhereTheSideWasChosenLast() {
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    // Put back however the test ends: the later tests must not write into a removed folder.
    const std::unique_ptr<void, std::function<void(void*)>> putBack(this, [this](void*) {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_.path());
    });
    test::TempTree tree;
    tree.Make({{"a/1.txt", "1"}, {"b/2.txt", "2"}, {"c/3.txt", "3"}});
    RecordingPicker picker{{tree.Path("a"), tree.Path("b")}, {}};
    picker.Install();
    {
        ScanState state;
        MainWindow window(state, {});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(RunEnds(window, [&] { Find<QPushButton>(window, "原始夹按钮")->click(); }));
        QVERIFY(RunEnds(window, [&] { Find<QPushButton>(window, "比对夹按钮")->click(); }));
    }
    {
        ScanState state;
        MainWindow window(state, {});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Find<QPushButton>(window, "原始夹按钮")->click();  // cancelled
        Find<QPushButton>(window, "原始夹按钮")->click();  // cancelled again
        const auto c = Dragged({FileUrl(tree.Path("c"))});
        QVERIFY(RunEnds(window, [&] { QVERIFY(DropOn(window, "比对夹路径框", *c)); }));
        Find<QPushButton>(window, "比对夹按钮")->click();  // cancelled
    }
    using Opened = std::vector<std::pair<QString, std::string>>;
    const QString original = U("原始文件夹路径"), comparison = U("比对文件夹路径");
    QCOMPARE(picker.opened, (Opened{{original, ""},
                                    {comparison, ""},
                                    {original, tree.Path("a")},
                                    {original, tree.Path("a")},
                                    {comparison, tree.Path("c")}}));
    // Kept in this test's settings folder, as bytes.
    QSettings kept(QSettings::IniFormat, QSettings::UserScope, U("morvell"), U("morvell"));
    QVERIFY(kept.fileName().startsWith(settings.path()));
    QCOMPARE(kept.value(U("folders/original")).toByteArray(),
             QByteArray::fromStdString(tree.Path("a")));
    QCOMPARE(kept.value(U("folders/comparison")).toByteArray(),
             QByteArray::fromStdString(tree.Path("c")));
}

// The menu's third entry: the real names of the rows without a copy, one a line, only while the
// rows are the ones a finished matching went through.
void DesktopTest::copyNamesWithoutCopy() {
    test::TempTree original;
    original.Make({{"Notes.TXT", "n"},
                   {"Sub/Report.DOCX", "r"},
                   {"a\nb.txt", "x"},
                   {"bad\xff.txt", "y"},
                   {"kept.bin", "k"},
                   {"empty", ""},
                   {"tab\there", "t"}});
    test::TempTree comparison;
    comparison.Make({{"copy-of-report", "r"}, {"k", "k"}});
    test::TempTree everything;
    everything.Make({{"all/r", "r"},
                     {"all/k", "k"},
                     {"all/n", "n"},
                     {"all/x", "x"},
                     {"all/y", "y"},
                     {"all/t", "t"}});
    ScanState state;
    MainWindow window(state, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* table = Find<ResultTableView>(window, "超级列表框");
    QAction* entry = table->CopyNamesWithoutCopyAction();
    QCOMPARE(OpenTableMenu(*table).value(2), entry);
    table->ContextMenu()->close();

    RecordingPicker picker{{original.Root(), comparison.Root(), everything.Path("all")}, {}};
    picker.Install();
    QVERIFY(RunEnds(window, [&] { Find<QPushButton>(window, "原始夹按钮")->click(); }));
    // No comparison yet: nothing to copy.
    OpenTableMenu(*table);
    QVERIFY(!entry->isEnabled());
    table->ContextMenu()->close();

    QVERIFY(RunEnds(window, [&] { Find<QPushButton>(window, "比对夹按钮")->click(); }));
    QGuiApplication::clipboard()->setText(U("before"));
    OpenTableMenu(*table);
    QTRY_VERIFY(table->ContextMenu()->isVisible());
    QVERIFY(entry->isEnabled());
    table->ContextMenu()->setActiveAction(entry);
    QTest::keyClick(table->ContextMenu(), Qt::Key_Return);
    QTRY_VERIFY(!table->ContextMenu()->isVisible());
    // In table order, each name as it is on disk (not the table's lower-cased form); a tab stays,
    // what text cannot carry on one line is U+FFFD.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             U("a\uFFFDb.txt\nbad\uFFFD.txt\nNotes.TXT\ntab\there"));
    QCOMPARE(window.model().data(window.model().index(3, kNameColumn)).toString(), U("notes.txt"));

    // Every row found a copy: nothing to copy, and the clipboard stays.
    QVERIFY(RunEnds(window, [&] { Find<QPushButton>(window, "比对夹按钮")->click(); }));
    QCOMPARE(Find<QLineEdit>(window, "编辑框6")->text(), U(" 6"));
    OpenTableMenu(*table);
    QVERIFY(!entry->isEnabled());
    table->ContextMenu()->close();
    table->CopyNamesWithoutCopy();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             U("a\uFFFDb.txt\nbad\uFFFD.txt\nNotes.TXT\ntab\there"));

    // A new original folder: the last matching took every comparison file, so none follows and
    // the new rows have not been matched.
    picker.answers = {comparison.Root()};
    QVERIFY(RunEnds(window, [&] { Find<QPushButton>(window, "原始夹按钮")->click(); }));
    QCOMPARE(window.model().rowCount(), 2);
    QVERIFY(!window.folderClicks().RowsMatched());
    OpenTableMenu(*table);
    QVERIFY(!entry->isEnabled());
    table->ContextMenu()->close();
}

// The English window after a comparison, to look at: nothing may be cut off.
void DesktopTest::renderEnglishToPng() {
    EnglishWindow english;
    test::TempTree original;
    original.Make({{"报告.docx", "report"}, {"photos/IMG_0001.JPG", "jpeg"}, {"notes.txt", "n"}});
    test::TempTree comparison;
    comparison.Make({{"backup/report-copy.docx", "report"}, {"IMG_0001 (1).jpg", "jpeg"}});
    ScanState state;
    MainWindow window(state, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    RecordingPicker picker{{original.Root(), comparison.Root()}, {}};
    picker.Install();
    QVERIFY(RunEnds(window, [&] { Find<QPushButton>(window, "原始夹按钮")->click(); }));
    QVERIFY(RunEnds(window, [&] { Find<QPushButton>(window, "比对夹按钮")->click(); }));
    const QString out =
        qEnvironmentVariable("MORVELL_SCREENSHOT_EN", QStringLiteral("window-en.png"));
    QImage image = window.grab().toImage();
    QCOMPARE(image.size(), QSize(832, 385));
    QVERIFY(image.save(out));
    auto* table = Find<ResultTableView>(window, "超级列表框");
    OpenTableMenu(*table);
    QTRY_VERIFY(table->ContextMenu()->isVisible());
    QImage withMenu = window.grab().toImage();
    {
        QPainter painter(&withMenu);
        painter.drawPixmap(window.mapFromGlobal(table->ContextMenu()->mapToGlobal(QPoint(0, 0))),
                           table->ContextMenu()->grab());
    }
    table->ContextMenu()->close();
    QString menuOut = out;
    menuOut.replace(QStringLiteral(".png"), QStringLiteral("-menu.png"));
    QVERIFY(withMenu.save(menuOut));
}

QTEST_MAIN(DesktopTest)
#include "DesktopTest.moc"
