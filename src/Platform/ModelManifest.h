#pragma once

#include "Platform/FileIdentity.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What a model folder held when it was installed: every file with its size
// and SHA-256. Written last (and atomically) into the folder, so a folder
// without a manifest is an unfinished copy, and one whose files no longer
// match it is damaged. The same file serves every model the application keeps.
class ModelManifest {
public:
    struct File {
        QString path; // relative to the folder, "/"-separated
        qint64 size = 0;
        QByteArray sha256; // lower-case hex
        // The file's identity when its content last matched.
        std::optional<FileIdentity> verified;
        bool operator==(const File &) const = default;
    };

    static constexpr char fileName[] = ".snapshot-manifest.json";

    QList<File> files;

    // The manifest of `folder`, if it has a readable one.
    static std::optional<ModelManifest> read(const QString &folder);
    // Throws EngineError.
    void write(const QString &folder) const;

    // Whether every listed file is in `folder` with its recorded size and
    // digest. Reads every byte of each file whose identity is not the one it
    // had when it last matched (the one check that finds a damaged copy),
    // and records the identities of the files that match.
    bool confirm(const QString &folder);
    bool lists(const QString &path) const;
};
