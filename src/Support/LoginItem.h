#pragma once

#include <QString>

#include <optional>

// Starting Ponderly when the user logs in, as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/app.ponderly.Ponderly.desktop.
class LoginItem {
public:
    enum class Status {
        notRegistered, // no entry, one the user turned off, or one for another program
        enabled, // our entry starts this executable
        notFound, // the running executable cannot be found to register
    };

    struct Error {
        enum class Kind { writeFailed, removeFailed };
        Kind kind;
        QString detail; // the file system's own message
        QString description() const;
    };

    // What the user is told about a status that keeps the entry off
    // without an error; nothing for the others.
    static std::optional<QString> hint(Status status);

    static Status status();
    // Enables: writes the entry unless it is already enabled. Disables:
    // removes the entry only when it is enabled. An executable that cannot
    // be found is not registered, and no error is reported for it: status()
    // tells the caller.
    static std::optional<Error> setEnabled(bool enabled);

    // The same for another executable than the running one.
    static Status status(const QString &executable);
    static std::optional<Error> setEnabled(bool enabled, const QString &executable);

    static QString entryPath();
    // The Exec value that starts `executable`, quoted and escaped as the
    // Desktop Entry Specification asks.
    static QString execValue(const QString &executable);

private:
    LoginItem() = delete;
};
