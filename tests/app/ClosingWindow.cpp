// SPDX-License-Identifier: GPL-3.0-or-later
// A real window closed part-way through a run: started by CloseDuringJobsTest as a separate
// process, since closing ends the process. Arguments: the stage the test closes it in ("original",
// "comparison", "matching", or "never" when it kills it instead), the original folder, the
// comparison folder, and the tier limit in bytes. Files above the limit go to the real external
// tool. The window runs the original folder, then the comparison folder.
//
// The test, not the clock, says when: a line "close" on standard input makes the window print the
// stage it is in ("original", "comparison", "matching" or "idle") and close. In the stage
// "matching" the matching job is held on its first progress text, and the window prints
// "in matching" once it is, so however slow the machine the test acts while the matching runs.
// The external tool's stages last as long as the test keeps the tool stopped.
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <string>

#include "Dialogs.h"
#include "MainWindow.h"
#include "WindowControls.h"
#include "digest/ConsoleRunner.h"
#include "window/FolderClicks.h"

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
    morvell::SetFolderPicker([&](QWidget*, const QString& prompt, const std::string&) {
        return prompt == QString::fromUtf8("原始文件夹路径") ? originalFolder : comparisonFolder;
    });

    std::atomic<bool> inMatching{false};
    if (stage == "matching") {
        auto& controls = dynamic_cast<morvell::WindowControls&>(window.controls());
        controls.SetWorkerTextWatcher([&](std::string_view control, const std::string& text) {
            if (control != morvell::control::kStatusLine || !text.starts_with(" 正在比对文件"))
                return;
            inMatching = true;
            std::puts("in matching");
            std::fflush(stdout);
            // The matching stays here until the window closes, which ends the process.
            for (;;) ::pause();
        });
    }

    window.show();
    auto* originalButton = window.findChild<QPushButton*>(QString::fromUtf8("原始夹按钮"));
    auto* comparisonButton = window.findChild<QPushButton*>(QString::fromUtf8("比对夹按钮"));
    int runsEnded = 0;
    window.folderClicks().onRunEnded = [&] {
        if (++runsEnded == 1) comparisonButton->click();
    };
    QTimer::singleShot(0, &window, [&] { originalButton->click(); });

    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        // Anything, or the end of the input (the test has gone), closes the window.
        char line[64];
        [[maybe_unused]] const ssize_t got = ::read(STDIN_FILENO, line, sizeof line);
        const char* where = inMatching                         ? "matching"
                            : !window.folderClicks().Running() ? "idle"
                            : runsEnded == 0                   ? "original"
                                                               : "comparison";
        std::puts(where);
        std::fflush(stdout);
        window.close();
    });
    app.exec();
    return 4;  // not reached: closing ends the process
}
