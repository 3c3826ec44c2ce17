// SPDX-License-Identifier: GPL-3.0-or-later
#include "Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace morvell {

namespace {

// Reads one environment variable as UTF-8 bytes; an unset variable gives an empty string.
std::string Variable(const char* name) {
    return qEnvironmentVariable(name).toStdString();
}

// The translator handed to SetTextTranslator, so the Qt-free window texts are looked up in
// whatever QTranslators the application has installed.
std::string TranslateWithQt(const char* context, const char* source) {
    return QCoreApplication::translate(context, source).toStdString();
}

}  // namespace

// Only gathers the variables; ChooseWindowLanguage decides which one wins, with MORVELL_LANGUAGE
// passed as the forced choice.
LanguageChoice LanguageFromEnvironment() {
    LanguageEnvironment environment;
    environment.forced = Variable("MORVELL_LANGUAGE");
    environment.language = Variable("LANGUAGE");
    environment.lcAll = Variable("LC_ALL");
    environment.lcMessages = Variable("LC_MESSAGES");
    environment.lang = Variable("LANG");
    return ChooseWindowLanguage(environment);
}

WindowTranslation::WindowTranslation(const LanguageChoice& choice) {
    SetTextTranslator(&TranslateWithQt);
    // A translator is installed only if its file loaded, and the flags record that, so a missing
    // file leaves the built-in Chinese texts or Qt's defaults in place.
    if (choice.language == WindowLanguage::kEnglish) {
        // Built into the program by the build (translations/morvell_en.ts).
        textsInstalled_ = texts_.load(QStringLiteral(":/i18n/morvell_en.qm")) &&
                          QCoreApplication::installTranslator(&texts_);
    } else if (!choice.locale.empty()) {
        // The Chinese buttons of Qt's message boxes and folder picker, where the system has them.
        qtInstalled_ =
            qt_.load(QLocale(QString::fromStdString(choice.locale)), QStringLiteral("qtbase"),
                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
            QCoreApplication::installTranslator(&qt_);
    }
}

WindowTranslation::~WindowTranslation() {
    // Removal runs before the QTranslator members are destroyed, so the application never keeps a
    // pointer to a dead translator.
    if (textsInstalled_) QCoreApplication::removeTranslator(&texts_);
    if (qtInstalled_) QCoreApplication::removeTranslator(&qt_);
}

}  // namespace morvell
