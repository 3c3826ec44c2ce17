// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>

namespace morvell::test {

// Object names and texts are UTF-8 in the sources.
inline QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The window's control of that object name.
template <class W = QWidget>
W* Find(QWidget& window, const char* name) {
    return window.findChild<W*>(U(name));
}

}  // namespace morvell::test
