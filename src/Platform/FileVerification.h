#pragma once

#include "Platform/FileIdentity.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Checks that a model file holds exactly the content it was listed with.
// Reading every byte is the only check that finds a file damaged without a
// change of size, and it costs a second or more per gigabyte; a file whose
// identity is the one recorded when it last passed is taken as it is.
class FileVerification {
public:
    struct Expected {
        qint64 size = -1;
        QByteArray sha256; // lower-case hex, or empty
        QByteArray gitBlobId; // lower-case hex, or empty: SHA-1 over "blob <size>\0" and the content
    };

    // The file's identity when it holds `expected` (hashed unless its
    // identity is `trusted`); nullopt when it is missing, of another size or
    // of other content. A file with neither digest listed is checked by size.
    static std::optional<FileIdentity> confirm(const QString &path, const Expected &expected,
                                               const std::optional<FileIdentity> &trusted);
};
