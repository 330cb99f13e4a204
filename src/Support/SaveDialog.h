#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The file-save dialog behind SavePanel, so tests can answer it instead
// of a person (the desktop's own is the windows' FileSaveDialog).
class SaveDialog {
public:
    struct Request {
        QString title;
        QString suggestedName;
        // MIME types such as "text/plain"; empty leaves the dialog's default.
        QStringList contentTypes;
    };

    virtual ~SaveDialog() = default;

    // Runs modally. Nothing when the user cancelled; otherwise the chosen
    // path, which may be empty when the dialog gave no location.
    virtual std::optional<QString> exec(const Request &request) = 0;
};
