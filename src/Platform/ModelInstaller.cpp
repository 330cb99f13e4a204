/*
 * Copies a model folder the system ships into a destination and decides whether a copy there can
 * be used. install() hashes each source file while copying it into a partial folder, writes a
 * ModelManifest there and renames it into place. isComplete() accepts a folder only when its
 * manifest lists every required file, gives each file a SHA-256, and confirm() matches it against
 * the disk. check() and install() share m_checked, the absolute paths of folders already found
 * complete, under m_mutex.
 */
#include "Platform/ModelInstaller.h"

#include "Platform/EngineError.h"
#include "Platform/ModelManifest.h"
#include "Platform/PrivateFiles.h"
#include "Platform/StreamingDigest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

ModelInstaller::ModelInstaller(QString sourceFolder, QStringList requiredFiles)
    : m_source(std::move(sourceFolder))
    , m_requiredFiles(std::move(requiredFiles))
{
}

namespace {

const QLatin1String partialSuffix(".partial");

// Relative paths of every file below `folder`, hidden and nested ones included, sorted.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

qint64 ModelInstaller::sourceSize() const
{
    qint64 total = 0;
    for (const QString &file : filesBelow(m_source))
        total += QFileInfo(m_source + "/" + file).size();
    return total;
}

bool ModelInstaller::isComplete(const QString &folder) const
{
    std::optional<ModelManifest> manifest = ModelManifest::read(folder);
    if (!manifest)
        return false;
    // Each required path must be listed; a listed file missing from the disk is caught by
    // confirm() below.
    for (const QString &file : m_requiredFiles) {
        if (!manifest->lists(file))
            return false;
    }
    // A copy is checked against the SHA-256 it was written with, never by size alone.
    if (std::any_of(manifest->files.begin(), manifest->files.end(),
                    [](const ModelManifest::File &file) { return file.sha256.isEmpty(); }))
        return false;
    const ModelManifest before = *manifest;
    if (!manifest->confirm(folder))
        return false;
    // confirm() sets each file's verified identity as it checks, so a difference from the copy
    // taken before means new identities. They are saved, and a failed write is ignored because the
    // folder is still complete.
    if (manifest->files != before.files) {
        // Only a cost: without the identities, the next launch hashes again.
        try {
            manifest->write(folder);
        } catch (const EngineError &) {
        }
    }
    return true;
}

void ModelInstaller::noteChecked(const QString &folder) const
{
    QMutexLocker lock(&m_mutex);
    m_checked.insert(QFileInfo(folder).absoluteFilePath());
}

// isComplete() runs outside the lock, so hashing one folder never blocks cache lookups; two
// concurrent checks of one folder may both hash it.
void ModelInstaller::check(const QString &folder) const
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_checked.contains(QFileInfo(folder).absoluteFilePath()))
            return;
    }
    if (!isComplete(folder))
        throw EngineError(QStringLiteral("The model in %1 is damaged or incomplete.").arg(folder));
    noteChecked(folder);
}

namespace {

bool sourceHolds(const QString &source, const QStringList &requiredFiles)
{
    return std::all_of(requiredFiles.begin(), requiredFiles.end(),
                       [&](const QString &file) { return QFileInfo(source + "/" + file).isFile(); });
}

} // namespace

QList<MeteredFiles> ModelInstaller::meteredFiles(const QString &name, const QString &destinationBase)
{
    const QString target = destinationBase + "/" + name;
    return {{target, {}}, {target + partialSuffix, {}}};
}

QString ModelInstaller::install(const QString &name, const QString &destinationBase,
                                const ProgressHandler &progress) const
{
    const QString target = destinationBase + "/" + name;
    const QStringList files = filesBelow(m_source);
    const qint64 fileCount = files.size();

    {
        QMutexLocker lock(&m_mutex);
        // Forgets an earlier result so a folder about to be replaced is never trusted from the
        // cache.
        m_checked.remove(QFileInfo(target).absoluteFilePath());
    }
    // A copy that already passes is reused and reported as done in one step, e.g. {1.0, 4, 4} for
    // a source of four files.
    if (isComplete(target)) {
        noteChecked(target);
        if (progress)
            progress({1.0, fileCount, fileCount});
        return target;
    }
    if (!sourceHolds(m_source, m_requiredFiles))
        throw EngineError(QStringLiteral("The model files are missing from %1.").arg(m_source));

    const QString partial = target + partialSuffix;
    // Leftovers of an interrupted copy are dropped, and a target that failed isComplete() is
    // removed so the rename below has a free name.
    QDir(partial).removeRecursively();
    if (QFileInfo::exists(target) && !QDir(target).removeRecursively())
        throw EngineError(QStringLiteral("Could not replace the incomplete model in %1.").arg(target));

    // At least 1 so an empty source does not divide by zero; with 4 MiB in total, the first 1 MiB
    // chunk reports 0.25.
    const qint64 totalBytes = std::max<qint64>(sourceSize(), 1);
    qint64 copiedBytes = 0;
    qint64 copiedFiles = 0;
    if (progress)
        progress({0.0, 0, fileCount});

    QByteArray chunk;
    ModelManifest manifest;
    for (const QString &file : files) {
        const QString from = m_source + "/" + file;
        const QString to = partial + "/" + file;
        if (PrivateFiles::makeFolders(QFileInfo(to).path()))
            throw EngineError(QStringLiteral("Could not create %1.").arg(QFileInfo(to).path()));
        QFile in(from);
        QFile out(to);
        if (!in.open(QIODevice::ReadOnly))
            throw EngineError(QStringLiteral("Could not read %1: %2").arg(from, in.errorString()));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate, PrivateFiles::ownerOnly))
            throw EngineError(QStringLiteral("Could not write %1: %2").arg(to, out.errorString()));
        // The digest is of what was read from the source, so a copy damaged
        // on its way to the disk fails its first check.
        StreamingDigest digest(StreamingDigest::Algorithm::sha256);
        qint64 fileBytes = 0;
        while (!in.atEnd()) {
            chunk = in.read(1 << 20);
            if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
                throw EngineError(QStringLiteral("Could not read %1: %2").arg(from, in.errorString()));
            if (out.write(chunk) != chunk.size())
                throw EngineError(QStringLiteral("Could not write %1: %2").arg(to, out.errorString()));
            digest.add(chunk);
            fileBytes += chunk.size();
            copiedBytes += chunk.size();
            // copiedFiles counts only finished files, so while the third of four files is copying
            // the units read 2 of 4.
            if (progress)
                progress({double(copiedBytes) / double(totalBytes), copiedFiles, fileCount});
        }
        if (!out.flush())
            throw EngineError(QStringLiteral("Could not write %1: %2").arg(to, out.errorString()));
        // No git blob id is recorded for a local copy; the SHA-256 alone backs later checks.
        manifest.files.append({file, fileBytes, digest.hex(), std::nullopt});
        ++copiedFiles;
    }
    // The manifest goes into the partial folder before the rename, so the folder appears under its
    // final name only once it is complete.
    manifest.write(partial);
    if (!QDir().rename(partial, target))
        throw EngineError(QStringLiteral("Could not move the model into %1.").arg(target));
    noteChecked(target);
    if (progress)
        progress({1.0, fileCount, fileCount});
    return target;
}
