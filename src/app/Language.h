// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTranslator>

#include "window/Language.h"

namespace morvell {

// The window's language as the process environment asks for it (ChooseWindowLanguage over
// MORVELL_LANGUAGE, LANGUAGE, LC_ALL, LC_MESSAGES and LANG).
LanguageChoice LanguageFromEnvironment();

// The window's language installed for the whole program while it lives: the translation of the
// window's texts (built into the program) for English, Qt's own for its dialogs' buttons where the
// system has them, and Qt's translation as the one the Qt-free texts of src/window go through.
// Chinese installs no translation of the window's texts: they are written in it.
class WindowTranslation {
  public:
    explicit WindowTranslation(const LanguageChoice& choice);
    ~WindowTranslation();
    WindowTranslation(const WindowTranslation&) = delete;
    WindowTranslation& operator=(const WindowTranslation&) = delete;

    // Whether the choice's translation of the window's texts was found and installed.
    bool TextsInstalled() const { return textsInstalled_; }

  private:
    QTranslator texts_;
    QTranslator qt_;
    bool textsInstalled_ = false;
    bool qtInstalled_ = false;
};

}  // namespace morvell
