#pragma once

#include <QString>

#include <optional>

// What the file system says about a file without reading it: device, inode,
// size, and the times of its last content and status change. A file whose
// identity is the one recorded when its content was last hashed still holds
// that content, short of damage below the file system; any write, truncation,
// replacement or rename gives it another identity.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    // The identity of the regular file at `path`, if there is one.
    static std::optional<FileIdentity> of(const QString &path);

    // One line of text, exact for every value (JSON numbers are not).
    QString toText() const;
    static std::optional<FileIdentity> fromText(const QString &text);

    bool operator==(const FileIdentity &) const = default;
};
