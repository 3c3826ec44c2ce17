// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "window/Controls.h"

class QWidget;

namespace morvell {

// The one message-box routine: text, style (OK + exclamation, OK + information, Yes/No +
// question), title; returns the pressed button. Tests replace it.
using MessageBoxRoutine = std::function<MessageBoxButton(const QString& text, MessageBoxStyle style,
                                                         const QString& title)>;
MessageBoxButton ShowMessageBox(const QString& text, MessageBoxStyle style, const QString& title);
void SetMessageBoxRoutine(MessageBoxRoutine routine);  // empty: Qt's QMessageBox again

// The one folder picker: Qt's directory dialog, folders only, a path can be typed, opened at
// `startFolder` (the file system's bytes; where Qt likes when empty or gone). Returns the folder's
// path as the file system's bytes, or empty when cancelled. Tests replace it.
using FolderPicker = std::function<std::string(QWidget* parent, const QString& prompt,
                                               const std::string& startFolder)>;
std::string PickFolderWithDialog(QWidget* parent, const QString& prompt,
                                 const std::string& startFolder);
void SetFolderPicker(FolderPicker picker);  // empty: Qt's QFileDialog again

// Opens a web page or a folder with the desktop's handler. Tests replace it.
using UrlOpener = std::function<void(const QString& url)>;
void OpenWithDesktop(const QString& url);
void SetUrlOpener(UrlOpener opener);  // empty: QDesktopServices again

}  // namespace morvell
