// SPDX-License-Identifier: GPL-3.0-or-later
// Real folder jobs through the real window and its batched controls, with the window painting and
// reading the table while the worker (and its digesting threads) write it: the thread hand-over
// that the ThreadSanitizer build watches. The table ends exactly as the files say, and the input
// controls stay disabled from each click until its matching has ended.
#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "Dialogs.h"
#include "MainWindow.h"
#include "PickerAnswers.h"
#include "TempTree.h"
#include "WindowControls.h"
#include "digest/Digest.h"
#include "window/FolderClicks.h"

using namespace morvell;

class ThreadedJobTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { test::AnswerFolderPicker({}); }
    void cleanup() { test::AnswerFolderPicker({}); }
    void foldersOfManyFilesWhileTheWindowPaints();
};

void ThreadedJobTest::foldersOfManyFilesWhileTheWindowPaints() {
    constexpr int kFiles = 1500;
    test::TempTree original;
    test::TempTree comparison;
    std::map<std::string, std::string> digestOf;  // shown name -> digest
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        const std::string content = "content " + std::to_string(i);
        original.File(name, content);
        digestOf[name] = DigestBytes(content, kSha256);
        // Every third file has a copy in the comparison folder.
        if (i % 3 == 0) comparison.File("copies/c" + std::to_string(i), content);
    }

    ScanState state;
    MainWindow window(state, {});
    QAbstractItemModelTester tester(&window.model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    window.findChild<QComboBox*>(QString::fromUtf8("比对方式"))
        ->setCurrentText(QStringLiteral("SHA256"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    test::AnswerFolderPicker({original.Root(), comparison.Root()});
    int runsEnded = 0;
    window.folderClicks().onRunEnded = [&] { ++runsEnded; };

    // While a run goes on, the window's thread keeps reading what the worker writes, and the
    // inputs must stay disabled.
    auto* originalButton = window.findChild<QPushButton*>(QString::fromUtf8("原始夹按钮"));
    int samples = 0, enabledWhileRunning = 0;
    // Each click's job waits on its first text until the window's thread has sampled the run, so
    // that a busy machine cannot let a whole run pass unsampled.
    std::mutex holdMutex;
    std::condition_variable sampled;
    bool holdNextText = false;
    int samplesTaken = 0;
    dynamic_cast<WindowControls&>(window.controls())
        .SetWorkerTextWatcher([&](std::string_view, const std::string&) {
            std::unique_lock lock(holdMutex);
            if (!holdNextText) return;
            holdNextText = false;
            const int before = samplesTaken;
            sampled.wait(lock, [&] { return samplesTaken > before; });
        });
    auto holdTheNextRun = [&] {
        std::lock_guard lock(holdMutex);
        holdNextText = true;
    };
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!window.folderClicks().Running()) return;
        ++samples;
        {
            std::lock_guard lock(holdMutex);
            samplesTaken = samples;
        }
        sampled.notify_all();
        if (originalButton->isEnabled()) ++enabledWhileRunning;
        const int rows = window.model().rowCount();
        if (rows > 0) window.model().data(window.model().index(rows - 1, 2));
        window.repaint();
    });
    sampler.start(1);

    holdTheNextRun();
    QTest::mouseClick(originalButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(runsEnded, 1, 120000);
    QCOMPARE(window.model().rowCount(), kFiles);
    const int samplesOfTheFirstRun = samples;
    holdTheNextRun();
    QTest::mouseClick(window.findChild<QPushButton*>(QString::fromUtf8("比对夹按钮")),
                      Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(runsEnded, 2, 120000);
    sampler.stop();
    SetFolderPicker({});

    QVERIFY(samplesOfTheFirstRun > 0);
    QVERIFY(samples > samplesOfTheFirstRun);
    QCOMPARE(enabledWhileRunning, 0);
    QVERIFY(originalButton->isEnabled());
    auto cell = [&](int row, int column) {
        return window.model().data(window.model().index(row, column)).toString().toStdString();
    };
    int matched = 0;
    for (int row = 0; row < kFiles; ++row) {
        const std::string name = cell(row, 1);
        QCOMPARE(cell(row, 2), digestOf.at(name));
        const int number = std::stoi(name.substr(name.find("/f") + 2));
        if (number % 3 == 0) {
            QCOMPARE(cell(row, 3), std::string("1"));
            QCOMPARE(cell(row, 4), "copies/c" + std::to_string(number));
            ++matched;
        } else {
            QCOMPARE(cell(row, 3), std::string());
        }
    }
    QCOMPARE(state.MatchedCount, matched);
}

QTEST_MAIN(ThreadedJobTest)
#include "ThreadedJobTest.moc"
