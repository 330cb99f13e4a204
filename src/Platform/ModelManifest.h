#pragma once

#include "Platform/FileIdentity.h"
#include "Platform/FileVerification.h"
#include "Platform/ModelHubFile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What a model folder held when it was installed or downloaded: every file
// with its size and digest. Written last (and atomically) into the folder,
// so a folder without a manifest is an unfinished copy, and one whose files
// no longer match it is damaged. The same file serves every model the
// application keeps, and this is its one reader and writer: fields it does
// not know (an older or newer build's) are written back as they were read.
class ModelManifest {
public:
    struct File {
        File() = default;
        File(QString path, qint64 size, QByteArray sha256, std::optional<FileIdentity> verified);

        QString path; // relative to the folder, "/"-separated
        qint64 size = 0;
        QByteArray sha256; // hex, or empty
        // The file's identity when its content last matched.
        std::optional<FileIdentity> verified;
        QByteArray gitBlobId; // hex, or empty
        // The engine checks the file passed, as ModelCheckRecord keeps them.
        QJsonObject passedChecks;
        // The engine checks that refused it, with the engine's reasons.
        QJsonObject refusedChecks;
        QJsonObject otherFields;

        static File listed(const ModelHubFile &listing, std::optional<FileIdentity> verified);
        ModelHubFile listing() const;
        FileVerification::Expected expected() const;
        bool operator==(const File &) const = default;
    };
    // The hub's repository a snapshot was taken from; none for a copy of a
    // model the system ships.
    struct Source {
        QString repository;
        QString revision;
        QStringList patterns;
        bool operator==(const Source &) const = default;
    };

    static constexpr char fileName[] = ".snapshot-manifest.json";
    // The key of a file's passed checks.
    static constexpr char passedChecksField[] = "passedChecks";
    // The key of the checks that refused a file.
    static constexpr char refusedChecksField[] = "refusedChecks";

    std::optional<Source> source;
    QList<File> files;
    QJsonObject otherFields;

    // The manifest of `folder`, if it has a readable one whose every file
    // lies inside the folder.
    static std::optional<ModelManifest> read(const QString &folder);
    // Throws EngineError.
    void write(const QString &folder) const;

    // Whether every listed file is in `folder` with its recorded size and
    // digest. Reads every byte of each file whose identity is not the one it
    // had when it last matched (the one check that finds a damaged copy),
    // and records the identities of the files that match.
    bool confirm(const QString &folder);
    bool lists(const QString &path) const;
    const File *find(const QString &path) const;
    File *find(const QString &path);

    // Only plain relative paths: nothing listed may point outside its folder.
    static bool isSafeRelativePath(const QString &path);

    // Whether a check refused a listed file: the snapshot then asks the hub
    // whether it holds another.
    bool hasRefusedFile() const;

    bool operator==(const ModelManifest &) const = default;
};
