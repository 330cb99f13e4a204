/*
 * Creates owner-only folders and replaces files whole with owner-only copies, using POSIX calls on
 * Qt paths. makeFolders walks the cleaned absolute path one component at a time, creating each
 * missing folder 0700 and stopping at the first component that exists but is not a folder. replace
 * writes a sibling temporary file, flushes and fsyncs it, then renames it over the target.
 */
#include "Platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {

std::error_code makeFolders(const QString &path)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    // For "/home/u/x" the parts are home, u and x, and prefix grows to "/home", "/home/u", then
    // "/home/u/x". Each level is checked or made in that order.
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (const QString &part : parts) {
        prefix += QLatin1Char('/') + part;
        const QByteArray encoded = QFile::encodeName(prefix);
        struct stat status {};
        // stat, not lstat, follows symbolic links, so the S_ISDIR test sees the target.
        if (::stat(encoded.constData(), &status) == 0) {
            if (!S_ISDIR(status.st_mode))
                return std::make_error_code(std::errc::not_a_directory);
            continue;
        }
        // Another process may make it between the two calls.
        if (::mkdir(encoded.constData(), S_IRWXU) != 0
            && !(errno == EEXIST && ::stat(encoded.constData(), &status) == 0 && S_ISDIR(status.st_mode)))
            return std::error_code(errno, std::generic_category());
    }
    // An empty error_code means success. A path of "/" has no parts and returns here without a
    // system call.
    return {};
}

bool replace(const QString &path, const QByteArray &bytes, QString *error)
{
    // QTemporaryFile creates its file 0600; QSaveFile gives a new file the
    // umask's mode until it is told otherwise.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!file.open())
        return fail(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush())
        return fail(file.errorString());
    if (::fsync(file.handle()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // The temporary name is `path` plus a suffix, so it sits in the same folder and rename swaps
    // in the new file in one step.
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // This runs only once the rename succeeded. On every earlier failure the temporary file is
    // removed when `file` goes out of scope.
    file.setAutoRemove(false);
    return true;
}

} // namespace PrivateFiles
