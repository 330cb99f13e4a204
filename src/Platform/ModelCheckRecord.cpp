#include "Platform/ModelCheckRecord.h"

#include "Platform/ModelManifest.h"
#include "Platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <optional>

namespace {

// A snapshot keeps its files in the repository's folders below the manifest.
constexpr int folderLevels = 8;

// The manifest that lists `file`, its JSON and the entry's index.
struct Listing {
    QString manifestPath;
    QJsonObject json;
    qsizetype entry = -1;
};

std::optional<Listing> listingOf(const QString &file)
{
    const QString absolute = QFileInfo(file).absoluteFilePath();
    QDir folder = QFileInfo(absolute).absoluteDir();
    for (int level = 0; level < folderLevels; ++level) {
        QFile manifest(folder.filePath(QString::fromLatin1(ModelManifest::fileName)));
        if (manifest.open(QIODevice::ReadOnly)) {
            // The nearest manifest is the file's, whether it lists it or not.
            Listing listing{manifest.fileName(), QJsonDocument::fromJson(manifest.readAll()).object(), -1};
            const QString path = folder.relativeFilePath(absolute);
            const QJsonArray files = listing.json["files"].toArray();
            for (qsizetype i = 0; i < files.size(); ++i) {
                if (files[i].toObject()["path"].toString() == path) {
                    listing.entry = i;
                    return listing;
                }
            }
            return std::nullopt;
        }
        if (!folder.cdUp())
            break;
    }
    return std::nullopt;
}

QJsonObject passOf(const FileIdentity &checker, const FileIdentity &identity)
{
    return {{"file", identity.toText()}, {"checker", checker.toText()}};
}

QMutex &recordLock()
{
    static QMutex lock;
    return lock;
}

} // namespace

bool ModelCheckRecord::passed(const QString &file, const QString &check, const FileIdentity &checker,
                              const FileIdentity &identity)
{
    QMutexLocker locker(&recordLock());
    const std::optional<Listing> listing = listingOf(file);
    if (!listing)
        return false;
    const QJsonObject entry = listing->json["files"].toArray()[listing->entry].toObject();
    return entry[field].toObject()[check].toObject() == passOf(checker, identity);
}

QString ModelCheckRecord::recordPass(const QString &file, const QString &check, const FileIdentity &checker,
                                     const FileIdentity &identity)
{
    QMutexLocker locker(&recordLock());
    std::optional<Listing> listing = listingOf(file);
    if (!listing)
        return {};
    QJsonArray files = listing->json["files"].toArray();
    QJsonObject entry = files[listing->entry].toObject();
    QJsonObject passes = entry[field].toObject();
    passes[check] = passOf(checker, identity);
    entry[field] = passes;
    files[listing->entry] = entry;
    listing->json["files"] = files;
    // Everything else in the manifest is kept as it was written.
    if (QString error; !PrivateFiles::replace(listing->manifestPath, QJsonDocument(listing->json).toJson(), &error))
        return QStringLiteral("Could not write %1: %2").arg(listing->manifestPath, error);
    return {};
}
