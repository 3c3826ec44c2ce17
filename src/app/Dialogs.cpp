// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dialogs.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace morvell {

namespace {
// Each override lives in a function-local static and stays empty until its setter is called; an
// empty one tests false, so the real dialog is used.
MessageBoxRoutine& MessageBoxOverride() {
    static MessageBoxRoutine routine;
    return routine;
}
FolderPicker& FolderPickerOverride() {
    static FolderPicker picker;
    return picker;
}
UrlOpener& UrlOpenerOverride() {
    static UrlOpener opener;
    return opener;
}

// Any button not listed, Ok or NoButton among them, comes back as Ok.
MessageBoxButton ButtonOf(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Cancel:
            return MessageBoxButton::Cancel;
        case QMessageBox::Abort:
            return MessageBoxButton::Abort;
        case QMessageBox::Retry:
            return MessageBoxButton::Retry;
        case QMessageBox::Ignore:
            return MessageBoxButton::Ignore;
        case QMessageBox::Yes:
            return MessageBoxButton::Yes;
        case QMessageBox::No:
            return MessageBoxButton::No;
        default:
            return MessageBoxButton::Ok;
    }
}

struct MessageBoxLook {
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
};

// The icon and buttons of a style. The style's Windows number says both: its low four bits the
// buttons (0 OK, 4 Yes/No), the next four the icon (0x20 question, 0x30 exclamation, 0x40
// information).
MessageBoxLook LookOf(MessageBoxStyle style) {
    switch (style) {
        case MessageBoxStyle::kOkExclamation:
            return {QMessageBox::Warning, QMessageBox::Ok};
        case MessageBoxStyle::kOkInformation:
            return {QMessageBox::Information, QMessageBox::Ok};
        case MessageBoxStyle::kYesNoQuestion:
            return {QMessageBox::Question, QMessageBox::Yes | QMessageBox::No};
    }
    // A style outside those listed falls through to no icon and a single OK button.
    return {QMessageBox::NoIcon, QMessageBox::Ok};
}
}  // namespace

MessageBoxButton ShowMessageBox(const QString& text, MessageBoxStyle style, const QString& title) {
    // With an override set no box is built and its answer is returned unchanged.
    if (MessageBoxOverride()) return MessageBoxOverride()(text, style, title);
    const MessageBoxLook look = LookOf(style);
    // No owner window, modal for the whole application.
    QMessageBox box(look.icon, title, text, look.buttons);
    box.setWindowModality(Qt::ApplicationModal);
    // exec returns the pressed standard button as an int, which is cast back to map it.
    return ButtonOf(static_cast<QMessageBox::StandardButton>(box.exec()));
}

void SetMessageBoxRoutine(MessageBoxRoutine routine) {
    MessageBoxOverride() = std::move(routine);
}

std::string PickFolderWithDialog(QWidget* parent, const QString& prompt,
                                 const std::string& startFolder) {
    if (FolderPickerOverride()) return FolderPickerOverride()(parent, prompt, startFolder);
    // The start folder's bytes are decoded the way the file system names them.
    const QString start = QFile::decodeName(
        QByteArray(startFolder.data(), static_cast<qsizetype>(startFolder.size())));
    // A cancelled dialog gives an empty folder, so an empty string is returned.
    const QString folder = QFileDialog::getExistingDirectory(
        parent, prompt, start, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // The file system's own bytes, so that a name that is not valid UTF-8 still names the folder.
    const QByteArray bytes = QFile::encodeName(folder);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void SetFolderPicker(FolderPicker picker) {
    FolderPickerOverride() = std::move(picker);
}

void OpenWithDesktop(const QString& url) {
    if (UrlOpenerOverride()) return UrlOpenerOverride()(url);
    // A string starting with '/' is taken as a local path and made a file URL, so characters such
    // as spaces are encoded; anything else is parsed as a URL as it stands.
    const QUrl target = url.startsWith(u'/') ? QUrl::fromLocalFile(url) : QUrl(url);
    QDesktopServices::openUrl(target);
}

void SetUrlOpener(UrlOpener opener) {
    UrlOpenerOverride() = std::move(opener);
}

}  // namespace morvell
