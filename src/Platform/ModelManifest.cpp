#include "Platform/ModelManifest.h"

#include "Platform/EngineError.h"
#include "Platform/FileVerification.h"
#include "Platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Only plain relative paths: a manifest must not point outside its folder.
bool isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith('/') || path.contains('\\'))
        return false;
    const QStringList parts = path.split('/');
    return std::none_of(parts.begin(), parts.end(),
                        [](const QString &part) { return part.isEmpty() || part == "." || part == ".."; });
}

} // namespace

std::optional<ModelManifest> ModelManifest::read(const QString &folder)
{
    QFile file(folder + "/" + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    if (!json["files"].isArray())
        return std::nullopt;
    ModelManifest manifest;
    for (const QJsonValue &value : json["files"].toArray()) {
        const QJsonObject entry = value.toObject();
        File listed{entry["path"].toString(), entry["size"].toInteger(-1), entry["sha256"].toString().toLatin1(),
                    FileIdentity::fromText(entry["verified"].toString())};
        if (!isSafeRelativePath(listed.path) || listed.size < 0 || listed.sha256.size() != 64)
            return std::nullopt;
        manifest.files.append(std::move(listed));
    }
    return manifest;
}

void ModelManifest::write(const QString &folder) const
{
    QJsonArray list;
    for (const File &file : files) {
        QJsonObject entry{{"path", file.path}, {"size", file.size}, {"sha256", QString::fromLatin1(file.sha256)}};
        if (file.verified)
            entry["verified"] = file.verified->toText();
        list.append(entry);
    }
    const QString path = folder + "/" + fileName;
    QString error;
    if (!PrivateFiles::replace(path, QJsonDocument(QJsonObject{{"files", list}}).toJson(), &error))
        throw EngineError(QStringLiteral("Could not write %1: %2").arg(path, error));
}

bool ModelManifest::confirm(const QString &folder)
{
    if (files.isEmpty())
        return false;
    for (File &file : files) {
        file.verified = FileVerification::confirm(folder + "/" + file.path, {file.size, file.sha256, {}}, file.verified);
        if (!file.verified)
            return false;
    }
    return true;
}

bool ModelManifest::lists(const QString &path) const
{
    return std::any_of(files.begin(), files.end(), [&](const File &file) { return file.path == path; });
}
