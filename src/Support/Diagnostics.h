#pragma once

#include "Core/Instant.h"
#include "Support/SaveDialog.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

class LogStore;

// The plain-text report a user attaches to a bug report: the app and system
// versions and the locale, then this process's own log entries of the
// recent past. It is only ever written to a file the user picks.
class Diagnostics {
public:
    // What the report is made of; `current()` reads the running process,
    // tests give their own.
    struct Context {
        Instant now;
        std::optional<QString> shortVersion; // "?" in the report when absent
        std::optional<QString> buildNumber; // likewise
        QString systemVersion; // the OS's human-readable name and version
        QLocale locale;
        QTimeZone zone; // of the entries' times and the file name
        const LogStore *logStore = nullptr; // none: the log section says it could not be read

        static Context current();
    };

    static constexpr double exportWindowSeconds = 3600;

    // Builds the report of the last hour and asks where to save it. Nothing
    // when it was written or the user cancelled, else the reason it was not.
    static std::optional<QString> presentSavePanel(SaveDialog &dialog);
    static std::optional<QString> presentSavePanel(const Context &context, SaveDialog &dialog);

    // The whole report over the last `windowSeconds`.
    static QString report(double windowSeconds, const Context &context);
    // "ponderly-diagnostics-2025-03-01-0905.txt", in the context's local time.
    static QString suggestedFileName(const Context &context);

    Diagnostics() = delete;

private:
    static QString header(const Context &context);
    static QString logLines(double windowSeconds, const Context &context);
};
