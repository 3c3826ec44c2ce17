// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <clocale>
#include <csignal>

#include "Language.h"
#include "MainWindow.h"
#include "digest/ConsoleRunner.h"
#include "scan/ScanState.h"
#include "window/ExportFolder.h"

namespace {

std::string ExecutablePath() {
    const QByteArray path = QFile::encodeName(QCoreApplication::applicationFilePath());
    return std::string(path.constData(), static_cast<std::size_t>(path.size()));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "");
    // Past a file-size limit a write then fails with EFBIG, which the export reports, instead of
    // the signal ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication::setApplicationName(QStringLiteral("Morvell"));
    QApplication::setApplicationVersion(QStringLiteral(MORVELL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("morvell"));

    morvell::SetHelperDirectory(morvell::FindHelperDirectory(ExecutablePath()));
    // English for every language but Chinese; the program's own Chinese texts for Chinese and the
    // C locale. MORVELL_LANGUAGE=<locale> chooses another.
    const morvell::WindowTranslation language(morvell::LanguageFromEnvironment());

    // The run state lives for the whole process; a job may still be using it when the window
    // closes, so it is never torn down.
    static auto* state = new morvell::ScanState();

    morvell::MainWindowOptions options;
    const QByteArray dir = QFile::encodeName(QCoreApplication::applicationDirPath());
    options.programFolder = morvell::CanonicalFolder(
        std::string(dir.constData(), static_cast<std::size_t>(dir.size())));
    // Run from where it was installed, the program saves its file into the user's documents.
    for (const char* installed : {MORVELL_INSTALL_BINDIR, MORVELL_PACKAGE_BINDIR})
        if (*installed) options.installFolders.push_back(morvell::CanonicalFolder(installed));

    morvell::MainWindow window(*state, options);
    window.setWindowIcon(QIcon(morvell::MainWindow::BadgePicture()));
    morvell::EndProcessOnClose(window);
    window.centreOnScreen();
    window.show();
    return app.exec();
}
