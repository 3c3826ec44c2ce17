#include "Dialogs.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace morvell {

namespace {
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
}  // namespace

MessageBoxButton ShowMessageBox(const QString& text, int style, const QString& title) {
    if (MessageBoxOverride()) return MessageBoxOverride()(text, style, title);
    // Low nibble: the buttons; next nibble: the icon (Windows style numbers).
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (style & 0x0F) {
        case 1: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
        case 2: buttons = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore; break;
        case 3: buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
        case 4: buttons = QMessageBox::Yes | QMessageBox::No; break;
        case 5: buttons = QMessageBox::Retry | QMessageBox::Cancel; break;
        default: break;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (style & 0xF0) {
        case 0x10: icon = QMessageBox::Critical; break;
        case 0x20: icon = QMessageBox::Question; break;
        case 0x30: icon = QMessageBox::Warning; break;
        case 0x40: icon = QMessageBox::Information; break;
        default: break;
    }
    // No owner window, modal for the whole application.
    QMessageBox box(icon, title, text, buttons);
    box.setWindowModality(Qt::ApplicationModal);
    return ButtonOf(static_cast<QMessageBox::StandardButton>(box.exec()));
}

void SetMessageBoxRoutine(MessageBoxRoutine routine) { MessageBoxOverride() = std::move(routine); }

std::string PickFolderWithDialog(QWidget* parent, const QString& prompt) {
    if (FolderPickerOverride()) return FolderPickerOverride()(parent, prompt);
    const QString folder = QFileDialog::getExistingDirectory(
        parent, prompt, QString(), QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // The file system's own bytes, so that a name that is not valid UTF-8 still names the folder.
    const QByteArray bytes = QFile::encodeName(folder);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void SetFolderPicker(FolderPicker picker) { FolderPickerOverride() = std::move(picker); }

void OpenWithDesktop(const QString& url) {
    if (UrlOpenerOverride()) return UrlOpenerOverride()(url);
    const QUrl target = url.startsWith(u'/') ? QUrl::fromLocalFile(url) : QUrl(url);
    QDesktopServices::openUrl(target);
}

void SetUrlOpener(UrlOpener opener) { UrlOpenerOverride() = std::move(opener); }

}  // namespace morvell
