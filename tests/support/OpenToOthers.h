#pragma once

#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

// The folder itself and every entry below it that an account other than
// the user's may read, write or enter, each as its path and octal mode.
// Links are not followed.
inline QStringList openToOthers(const QString &folder)
{
    QStringList open;
    const auto look = [&](const QString &path) {
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISLNK(status.st_mode)
            && (status.st_mode & (S_IRWXG | S_IRWXO)))
            open << QStringLiteral("%1 %2").arg(path).arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    };
    look(folder);
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        look(entries.next());
    return open;
}
