// SPDX-License-Identifier: GPL-3.0-or-later
// A real window made busy, then closed: started by CloseDuringJobTest as a separate process.
// The original folder holds one file above a tiny tier limit, so the job asks the external tool,
// here a shell that sleeps for a long time. A line on standard input (sent once the test sees the
// sleeping child) makes the window print whether a job runs, and close.
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

#include "Dialogs.h"
#include "MainWindow.h"
#include "digest/ConsoleRunner.h"
#include "window/FolderClicks.h"

int main(int argc, char** argv) {
    if (argc < 3) return 3;
    QApplication app(argc, argv);
    const std::string folder = argv[1];
    const std::string marker = argv[2];  // the sleeping child's argument, for the test to find it
    static morvell::ScanState state;
    morvell::MainWindowOptions options;
    options.digestBase.tierLimit = 1;
    options.digestBase.externalDigest = [marker](const std::string&, const std::string&) {
        const morvell::Outcome<std::string> slept = morvell::RunConsoleCommand("sleep " + marker);
        return slept ? *slept : std::string();
    };
    morvell::MainWindow window(state, options);
    morvell::EndProcessOnClose(window);
    morvell::SetFolderPicker(
        [folder](QWidget*, const QString&, const std::string&) { return folder; });
    window.show();
    QTimer::singleShot(0, &window, [&] {
        window.findChild<QPushButton*>(QString::fromUtf8("原始夹按钮"))->click();
    });
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        // Anything, or the end of the input (the test has gone), closes the window.
        char line[64];
        [[maybe_unused]] const ssize_t got = ::read(STDIN_FILENO, line, sizeof line);
        std::puts(window.folderClicks().Running() ? "busy" : "idle");
        std::fflush(stdout);
        window.close();
    });
    app.exec();
    return 4;  // not reached: closing ends the process
}
