/*
 * Runs the injected dialog and then the caller's write step on the chosen path; writeText writes
 * UTF-8 through QSaveFile. A cancel returns nothing, and a write failure is logged and returned.
 */
#include "Support/SavePanel.h"

#include "Core/Log.h"

#include <QSaveFile>

std::optional<QString> SavePanel::run(const QString &title, const QString &suggestedName,
                                      const QStringList &contentTypes, const WriteStep &write, SaveDialog &dialog)
{
    const std::optional<QString> path = dialog.exec({title, suggestedName, contentTypes});
    if (!path)
        return std::nullopt;
    // An accepted dialog with no location is an error; the write step never receives an empty
    // path.
    if (path->isEmpty())
        return QStringLiteral("The save panel returned no location.");
    if (std::optional<QString> error = write(*path)) {
        qCCritical(lcSavePanel).noquote() << QStringLiteral("[Ponderly] save failed: ") + *error;
        return error;
    }
    return std::nullopt;
}

std::optional<QString> SavePanel::writeText(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Could not write “%1”: %2").arg(path, file.errorString());
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        // Cancelling makes the file's destruction discard the temporary file, so the existing file
        // stays as it was.
        file.cancelWriting();
        return QStringLiteral("Could not write “%1”: %2").arg(path, reason);
    }
    if (!file.commit())
        return QStringLiteral("Could not write “%1”: %2").arg(path, file.errorString());
    return std::nullopt;
}
