/*
 * Reads a regular file's device, inode, size and nanosecond modification and status-change times
 * with stat(), and turns that identity into five colon-separated decimal numbers and back, so it
 * can be stored as text and compared exactly later.
 */
#include "Platform/FileIdentity.h"

#include <QFile>
#include <QStringList>

#include <sys/stat.h>

std::optional<FileIdentity> FileIdentity::of(const QString &path)
{
    struct stat status {};
    // A failed stat and anything but a regular file, such as a directory or socket, both give no
    // identity.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const auto nanoseconds = [](const timespec &time) { return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec; };
    return FileIdentity{quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
                        nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

QString FileIdentity::toText() const
{
    return QStringLiteral("%1:%2:%3:%4:%5").arg(device).arg(inode).arg(size).arg(modifiedNs).arg(changedNs);
}

std::optional<FileIdentity> FileIdentity::fromText(const QString &text)
{
    const QStringList parts = text.split(':');
    if (parts.size() != 5)
        return std::nullopt;
    bool ok[5] = {};
    FileIdentity identity{parts[0].toULongLong(&ok[0]), parts[1].toULongLong(&ok[1]), parts[2].toLongLong(&ok[2]),
                          parts[3].toLongLong(&ok[3]), parts[4].toLongLong(&ok[4])};
    // Every field must parse: "1:2:x:4:5" rejects the whole text rather than leaving one field at
    // zero.
    for (bool each : ok) {
        if (!each)
            return std::nullopt;
    }
    return identity;
}
