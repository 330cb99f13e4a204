#include "ModelPreparation/DownloadMeter.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

DownloadMeter::DownloadMeter(QList<MeteredFiles> files)
    : m_files(std::move(files))
{
}

namespace {

// `relative`: the path of `folder` below the metered folder, "" or ending in "/".
qint64 sizeBelow(const MeteredFiles &files, const QString &folder, const QString &relative, int depth)
{
    // Symbolic links are not followed; a depth limit guards against
    // pathological trees.
    if (depth > 64)
        return 0;
    qint64 total = 0;
    const QDir dir(folder);
    const QFileInfoList items = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo &item : items) {
        if (item.fileName().startsWith(QLatin1Char('.')))
            continue;
        struct stat status;
        if (::lstat(QFile::encodeName(item.filePath()).constData(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            total += sizeBelow(files, item.filePath(), relative + item.fileName() + u'/', depth + 1);
            continue;
        }
        if (!files.holds(relative + item.fileName()))
            continue;
        // What the file takes on disk, known from lstat even when it is
        // nothing at all (a sparse or not yet written file).
        total += qint64(status.st_blocks) * 512;
    }
    return total;
}

} // namespace

qint64 DownloadMeter::directorySize(const QString &folder)
{
    return sizeOf({folder, {}});
}

qint64 DownloadMeter::sizeOf(const MeteredFiles &files)
{
    return sizeBelow(files, files.folder, {}, 0);
}

ModelDownloadProgress DownloadMeter::sample(const EngineDownloadProgress &progress, Instant now)
{
    QMutexLocker locker(&m_lock);
    qint64 bytes = m_lastBytes;
    if (!m_lastAt || now - *m_lastAt >= minimumInterval) {
        bytes = 0;
        for (const MeteredFiles &files : m_files)
            bytes += sizeOf(files);
        if (m_lastAt && bytes >= m_lastBytes) {
            const double elapsed = now - *m_lastAt;
            if (elapsed > 0) {
                const double instant = double(bytes - m_lastBytes) / elapsed;
                m_rate = m_rate == 0 ? instant : m_rate + (instant - m_rate) * smoothing;
            }
        }
        // A folder that shrank below the baseline (a partial copy removed)
        // starts this download's count again from there.
        m_baselineBytes = std::min(m_baselineBytes.value_or(bytes), bytes);
        m_lastBytes = bytes;
        m_lastAt = now;
    }

    ModelDownloadProgress snapshot;
    snapshot.fraction = std::isnan(progress.fractionCompleted) ? 0 : std::clamp(progress.fractionCompleted, 0.0, 1.0);
    snapshot.completedFiles = int(std::clamp<qint64>(progress.completedUnitCount, 0, INT32_MAX));
    snapshot.totalFiles = int(std::clamp<qint64>(progress.totalUnitCount, 0, INT32_MAX));
    snapshot.downloadedBytes = bytes;
    snapshot.bytesPerSecond = m_rate;
    snapshot.attempt = m_attempt;
    snapshot.baselineBytes = m_baselineBytes.value_or(0);
    m_last = snapshot;
    return snapshot;
}

void DownloadMeter::noteRetry(int attempt)
{
    QMutexLocker locker(&m_lock);
    m_attempt = attempt;
    m_rate = 0;
    m_lastAt.reset();
}

ModelDownloadProgress DownloadMeter::retrying(int attempt, double wait, const QString &reason)
{
    noteRetry(attempt);
    QMutexLocker locker(&m_lock);
    ModelDownloadProgress waiting = m_last;
    waiting.attempt = attempt;
    waiting.bytesPerSecond = 0;
    waiting.retryWait = wait;
    waiting.retryReason = reason;
    return waiting;
}
