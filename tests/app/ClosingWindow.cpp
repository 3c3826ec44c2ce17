// A real window closed part-way through a run: started by CloseDuringJobsTest as a separate
// process, since closing ends the process. Arguments: the stage to close in ("original",
// "comparison" or "matching"), the original folder, the comparison folder, and the tier limit in
// bytes. Files above the limit go to the real external tool. The window prints the stage it was in
// when it closed, then closes; with the stage "never" it prints "busy" and waits to be killed.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <string>

#include "Dialogs.h"
#include "MainWindow.h"
#include "digest/ConsoleRunner.h"
#include "scan/FolderClicks.h"

int main(int argc, char** argv) {
    if (argc < 5) return 3;
    QApplication app(argc, argv);
    const std::string stage = argv[1];
    const std::string originalFolder = argv[2], comparisonFolder = argv[3];
    morvell::SetHelperDirectory(morvell::FindHelperDirectory(argv[0]));
    static morvell::ScanState state;
    morvell::MainWindowOptions options;
    options.digestBase.tierLimit = std::stoull(argv[4]);
    morvell::MainWindow window(state, options);
    morvell::EndProcessOnClose(window);
    morvell::SetFolderPicker([&](QWidget*, const QString& prompt) {
        return prompt == QString::fromUtf8("原始文件夹路径") ? originalFolder : comparisonFolder;
    });
    window.show();
    auto* originalButton = window.findChild<QPushButton*>(QString::fromUtf8("原始夹按钮"));
    auto* comparisonButton = window.findChild<QPushButton*>(QString::fromUtf8("比对夹按钮"));
    int runsEnded = 0;
    window.folderClicks().onRunEnded = [&] {
        if (++runsEnded == 1) comparisonButton->click();
    };
    QTimer::singleShot(0, &window, [&] { originalButton->click(); });

    // Watches the status line from the window's thread; closes once the stage has run for a while
    // (the external tool is well under way), or at once for matching, which is short.
    auto status = [&] { return window.controls().Text(morvell::control::kStatusLine); };
    auto inStage = [&] {
        if (!window.folderClicks().Running()) return false;
        const std::string text = status();
        if (stage == "matching") return text.rfind(" 正在比对文件", 0) == 0;
        const bool slowNote = text.rfind(" 当前文件计算缓慢", 0) == 0;
        return slowNote && (stage == "never" || (stage == "original") == (runsEnded == 0));
    };
    qint64 seenAt = -1;
    QElapsedTimer clock;
    clock.start();
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (seenAt < 0 && inStage()) seenAt = clock.elapsed();
        if (seenAt < 0) {
            if (runsEnded == 2 || clock.elapsed() > 60000) {
                std::puts("missed");
                std::fflush(stdout);
                window.close();
            }
            return;
        }
        if (stage != "matching" && clock.elapsed() - seenAt < 1000) return;
        std::puts(stage == "never" ? "busy" : stage.c_str());
        std::fflush(stdout);
        watcher.stop();
        if (stage != "never") window.close();
    });
    watcher.start(0);
    app.exec();
    return 4;  // not reached: closing ends the process
}
