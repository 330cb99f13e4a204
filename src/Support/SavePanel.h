#pragma once

#include "Support/SaveDialog.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Asks the user where to save a file and runs the caller's writing step on
// the chosen path. Main thread only; returns once the dialog has closed and
// the step has finished.
class SavePanel {
public:
    // Writes the file at the path; returns the error's description on failure.
    using WriteStep = std::function<std::optional<QString>(const QString &path)>;

    // Nothing when the file was written or the user cancelled, otherwise a
    // message for the user.
    static std::optional<QString> run(const QString &title, const QString &suggestedName,
                                      const QStringList &contentTypes, const WriteStep &write, SaveDialog &dialog);

    // A writing step's usual body: the text as UTF-8, replacing the file
    // atomically so a failed write leaves the old file whole.
    static std::optional<QString> writeText(const QString &path, const QString &text);
};
