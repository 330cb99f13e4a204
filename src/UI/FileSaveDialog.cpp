/*
 * Runs a save dialog synchronously for one request, in front of the other windows, and keeps a
 * single shared instance of the saver.
 */
#include "UI/FileSaveDialog.h"

#include <QFileDialog>

std::optional<QString> FileSaveDialog::exec(const Request &request)
{
    QFileDialog dialog(nullptr, request.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowModality(Qt::ApplicationModal);
    // With no content types the dialog shows no filter.
    if (!request.contentTypes.isEmpty())
        dialog.setMimeTypeFilters(request.contentTypes);
    dialog.selectFile(request.suggestedName);
    // A tray application has no window of its own in front: bring the
    // dialog there.
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    // Cancelling gives nullopt. Accepting with no selection gives an empty string, so callers can
    // tell the two apart.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

FileSaveDialog &FileSaveDialog::system()
{
    // Made on the first call and shared by every later one.
    static FileSaveDialog dialog;
    return dialog;
}
