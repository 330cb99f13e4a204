/*
 * Reads and writes check results in the manifest of the nearest folder above a model file that
 * holds one. listingOf() finds that manifest and the file's entry, and passOf() builds the object
 * a result is compared by. The readers compare the stored object with it; the writers go through
 * record(), which changes the entry and writes the manifest back. One process-wide lock covers
 * every lookup and write, so two read-modify-writes of a manifest never interleave.
 */
#include "Platform/ModelCheckRecord.h"

#include "Platform/EngineError.h"
#include "Platform/ModelManifest.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

#include <functional>
#include <optional>

namespace {

// A snapshot keeps its files in the repository's folders below the manifest.
constexpr int folderLevels = 8;

// The manifest that lists `file`, where it is, and the file's path in it.
struct Listing {
    QString folder;
    ModelManifest manifest;
    QString path;

    // Valid only because listingOf() returns a listing just when the manifest lists `path`.
    ModelManifest::File &entry() { return *manifest.find(path); }
};

std::optional<Listing> listingOf(const QString &file)
{
    const QString absolute = QFileInfo(file).absoluteFilePath();
    QDir folder = QFileInfo(absolute).absoluteDir();
    // Levels 0 to 7: the file's own folder and up to seven above it, fewer when the root comes
    // first.
    for (int level = 0; level < folderLevels; ++level) {
        if (QFileInfo::exists(folder.filePath(QString::fromLatin1(ModelManifest::fileName)))) {
            // The nearest manifest is the file's, whether it lists it or not.
            std::optional<ModelManifest> manifest = ModelManifest::read(folder.path());
            const QString path = folder.relativeFilePath(absolute);
            // An unreadable manifest, or one that does not list the file, ends the search; no
            // manifest further up is tried.
            if (!manifest || !manifest->lists(path))
                return std::nullopt;
            return Listing{folder.path(), std::move(*manifest), path};
        }
        if (!folder.cdUp())
            break;
    }
    return std::nullopt;
}

QJsonObject passOf(const FileIdentity &checker, const FileIdentity &identity, const std::optional<FileIdentity> &with)
{
    // A result matches only when every field does, so a changed file, another checker build or
    // another `with` file no longer finds it.
    QJsonObject pass{{"file", identity.toText()}, {"checker", checker.toText()}};
    if (with)
        pass["with"] = with->toText();
    return pass;
}

QMutex &recordLock()
{
    static QMutex lock;
    return lock;
}

// Changes the entry of a file some manifest lists and writes the manifest;
// why it could not be written, else empty.
QString record(const QString &file, const std::function<void(ModelManifest::File &)> &change)
{
    QMutexLocker locker(&recordLock());
    std::optional<Listing> listing = listingOf(file);
    // A file no manifest lists is no error: nothing is written and no reason is returned.
    if (!listing)
        return {};
    change(listing->entry());
    try {
        listing->manifest.write(listing->folder);
    } catch (const EngineError &error) {
        return error.description();
    }
    return {};
}

} // namespace

bool ModelCheckRecord::passed(const QString &file, const QString &check, const FileIdentity &checker,
                              const FileIdentity &identity, const std::optional<FileIdentity> &with)
{
    QMutexLocker locker(&recordLock());
    std::optional<Listing> listing = listingOf(file);
    // A check never recorded reads as an empty object, which no pass object equals.
    return listing && listing->entry().passedChecks.value(check).toObject() == passOf(checker, identity, with);
}

QString ModelCheckRecord::recordPass(const QString &file, const QString &check, const FileIdentity &checker,
                                     const FileIdentity &identity, const std::optional<FileIdentity> &with)
{
    return record(file, [&](ModelManifest::File &entry) {
        // A pass replaces any refusal of the same check, so this check is left with only the pass.
        entry.refusedChecks.remove(check);
        entry.passedChecks[check] = passOf(checker, identity, with);
    });
}

std::optional<QString> ModelCheckRecord::refusal(const QString &file, const QString &check, const FileIdentity &checker,
                                                 const FileIdentity &identity, const std::optional<FileIdentity> &with)
{
    QMutexLocker locker(&recordLock());
    std::optional<Listing> listing = listingOf(file);
    if (!listing)
        return std::nullopt;
    QJsonObject refused = listing->entry().refusedChecks.value(check).toObject();
    const QString why = refused.take("reason").toString();
    // The reason is taken out before comparing, so the rest must equal the pass object; a refusal
    // with an empty reason counts as none.
    if (refused != passOf(checker, identity, with) || why.isEmpty())
        return std::nullopt;
    return why;
}

QString ModelCheckRecord::recordRefusal(const QString &file, const QString &check, const FileIdentity &checker,
                                        const FileIdentity &identity, const QString &why,
                                        const std::optional<FileIdentity> &with)
{
    return record(file, [&](ModelManifest::File &entry) {
        entry.passedChecks.remove(check);
        QJsonObject refused = passOf(checker, identity, with);
        refused["reason"] = why;
        entry.refusedChecks[check] = refused;
    });
}
