#pragma once

#include <QString>

// One file of a model repository as the hub lists it.
struct ModelHubFile {
    QString path; // relative to the repository root, "/"-separated
    qint64 size = 0;
    // Hex digests the hub vouches for: SHA-256 for large (LFS) files, the
    // git blob id (SHA-1 over "blob <size>\0" and the content) for the rest.
    QString sha256;
    QString gitBlobId;

    bool operator==(const ModelHubFile &) const = default;
};
