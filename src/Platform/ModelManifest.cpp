/*
 * Reads and writes the JSON manifest kept as fileName in a model folder, and checks its files
 * against the disk. read() turns each entry into a File with fileFrom(), which takes the known
 * keys out of the JSON object; whatever remains is kept in otherFields and written back by
 * entryOf() and write(). One bad entry rejects the whole manifest. confirm() hands each file's
 * expected size and digests to FileVerification and stores the identity it returns.
 */
#include "Platform/ModelManifest.h"

#include "Platform/EngineError.h"
#include "Platform/PrivateFiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

// A digest is its hex text of a fixed length, or nothing.
bool isDigestOrEmpty(const QByteArray &hex, qsizetype length)
{
    // Checks length alone: 64 characters for SHA-256, 40 for a git blob id.
    return hex.isEmpty() || hex.size() == length;
}

// Known fields are taken out of `entry`; what stays is written back as it was.
std::optional<ModelManifest::File> fileFrom(QJsonObject entry)
{
    ModelManifest::File file;
    file.path = entry.take("path").toString();
    file.size = entry.take("size").toInteger(-1);
    file.sha256 = entry.take("sha256").toString().toLatin1();
    file.verified = FileIdentity::fromText(entry.take("verified").toString());
    file.gitBlobId = entry.take("gitBlobId").toString().toLatin1();
    file.passedChecks = entry.take(ModelManifest::passedChecksField).toObject();
    file.refusedChecks = entry.take(ModelManifest::refusedChecksField).toObject();
    file.otherFields = entry;
    // Example: "weights/a.bin" with size 10 passes, while "../a.bin", a missing size (read as -1)
    // or a 63-character sha256 rejects the entry.
    if (!ModelManifest::isSafeRelativePath(file.path) || file.size < 0 || !isDigestOrEmpty(file.sha256, 64)
        || !isDigestOrEmpty(file.gitBlobId, 40))
        return std::nullopt;
    return file;
}

QJsonObject entryOf(const ModelManifest::File &file)
{
    // Known keys are set after the copy, so they win over any same-named leftover; sha256 is
    // always written, even when empty, and the optional keys only when set.
    QJsonObject entry = file.otherFields;
    entry["path"] = file.path;
    entry["size"] = file.size;
    entry["sha256"] = QString::fromLatin1(file.sha256);
    if (!file.gitBlobId.isEmpty())
        entry["gitBlobId"] = QString::fromLatin1(file.gitBlobId);
    if (file.verified)
        entry["verified"] = file.verified->toText();
    if (!file.passedChecks.isEmpty())
        entry[ModelManifest::passedChecksField] = file.passedChecks;
    if (!file.refusedChecks.isEmpty())
        entry[ModelManifest::refusedChecksField] = file.refusedChecks;
    return entry;
}

} // namespace

ModelManifest::File::File(QString path, qint64 size, QByteArray sha256, std::optional<FileIdentity> verified)
    : path(std::move(path))
    , size(size)
    , sha256(std::move(sha256))
    , verified(std::move(verified))
{
}

ModelManifest::File ModelManifest::File::listed(const ModelHubFile &listing, std::optional<FileIdentity> verified)
{
    File file(listing.path, listing.size, listing.sha256.toLatin1(), std::move(verified));
    file.gitBlobId = listing.gitBlobId.toLatin1();
    return file;
}

ModelHubFile ModelManifest::File::listing() const
{
    return {path, size, QString::fromLatin1(sha256), QString::fromLatin1(gitBlobId)};
}

FileVerification::Expected ModelManifest::File::expected() const
{
    // Lowercased, so FileVerification gets lowercase hex whatever case the manifest holds.
    return {size, sha256.toLower(), gitBlobId.toLower()};
}

bool ModelManifest::isSafeRelativePath(const QString &path)
{
    // Backslashes are refused so a Windows-style separator cannot hide a ".." from the split on
    // "/" below.
    if (path.isEmpty() || path.startsWith('/') || path.contains('\\') || path.contains(QChar(0)))
        return false;
    // Empty parts catch "a//b" and a trailing "/"; "." and ".." parts are refused even where
    // "a/../a" would stay inside.
    const QStringList parts = path.split('/');
    return std::none_of(parts.begin(), parts.end(),
                        [](const QString &part) { return part.isEmpty() || part == "." || part == ".."; });
}

std::optional<ModelManifest> ModelManifest::read(const QString &folder)
{
    QFile file(folder + "/" + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Unparsable text or a non-object document gives an empty object, which has no "files" array.
    QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    if (!json["files"].isArray())
        return std::nullopt;
    ModelManifest manifest;
    for (const QJsonValue &value : json.take("files").toArray()) {
        // Any invalid entry rejects the whole manifest, so the folder reads as unfinished rather
        // than partly trusted.
        std::optional<File> listed = fileFrom(value.toObject());
        if (!listed)
            return std::nullopt;
        manifest.files.append(std::move(*listed));
    }
    // A source is read only when "repository" is present; a missing revision or patterns key
    // becomes empty.
    if (json.contains("repository")) {
        Source source{json.take("repository").toString(), json.take("revision").toString(), {}};
        for (const QJsonValue &pattern : json.take("patterns").toArray())
            source.patterns << pattern.toString();
        manifest.source = std::move(source);
    }
    manifest.otherFields = json;
    return manifest;
}

void ModelManifest::write(const QString &folder) const
{
    QJsonArray list;
    for (const File &file : files)
        list.append(entryOf(file));
    QJsonObject json = otherFields;
    if (source) {
        json["repository"] = source->repository;
        json["revision"] = source->revision;
        json["patterns"] = QJsonArray::fromStringList(source->patterns);
    }
    json["files"] = list;
    const QString path = folder + "/" + fileName;
    QString error;
    if (!PrivateFiles::replace(path, QJsonDocument(json).toJson(), &error))
        throw EngineError(QStringLiteral("Could not write %1: %2").arg(path, error));
}

bool ModelManifest::confirm(const QString &folder)
{
    // An empty list never confirms, so a manifest of nothing cannot mark a folder complete.
    if (files.isEmpty())
        return false;
    for (File &file : files) {
        file.verified = FileVerification::confirm(folder + "/" + file.path, file.expected(), file.verified);
        // Stops at the first mismatch; files before it keep their new identities, and later ones
        // keep their old.
        if (!file.verified)
            return false;
    }
    return true;
}

bool ModelManifest::hasRefusedFile() const
{
    return std::any_of(files.begin(), files.end(), [](const File &file) { return !file.refusedChecks.isEmpty(); });
}

bool ModelManifest::lists(const QString &path) const
{
    return find(path) != nullptr;
}

const ModelManifest::File *ModelManifest::find(const QString &path) const
{
    const auto found = std::find_if(files.begin(), files.end(), [&](const File &file) { return file.path == path; });
    return found == files.end() ? nullptr : &*found;
}

ModelManifest::File *ModelManifest::find(const QString &path)
{
    // Through mutable iterators: a list shared with a copy is detached first.
    const auto found = std::find_if(files.begin(), files.end(), [&](const File &file) { return file.path == path; });
    return found == files.end() ? nullptr : &*found;
}
