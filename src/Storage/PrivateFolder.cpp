/*
 * Creates the application's folders and removes group and other access from them and everything
 * inside, so only the owning user can reach them. secure() runs make() and then tighten().
 * tighten() follows the top folder if it is a link, and tightenEntries() walks the tree with
 * lstat, skipping links and descending into folders. restrict() changes only entries that had
 * group or other bits, and each change is counted.
 */
#include "Storage/PrivateFolder.h"

#include "Core/Log.h"
#include "Platform/PrivateFiles.h"
#include "Storage/PreferenceStore.h"
#include "Storage/SessionStore.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFolder {

namespace {

constexpr mode_t groupAndOther = S_IRWXG | S_IRWXO;

// Counts a change only when the mode really was wider.
int restrict(const QByteArray &path, mode_t mode)
{
    if ((mode & groupAndOther) == 0)
        return 0;
    // Masking with 07777 drops the file-type bits of st_mode and keeps the setuid, setgid and
    // sticky bits, so 0755 becomes 0700 and 0644 becomes 0600.
    return ::chmod(path.constData(), mode & ~groupAndOther & 07777) == 0 ? 1 : 0;
}

int tightenEntries(const QString &folder)
{
    int changed = 0;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QByteArray path = QFile::encodeName(entry.filePath());
        struct stat status {};
        if (::lstat(path.constData(), &status) != 0 || S_ISLNK(status.st_mode))
            continue;
        changed += restrict(path, status.st_mode);
        if (S_ISDIR(status.st_mode))
            changed += tightenEntries(entry.filePath());
    }
    return changed;
}

} // namespace

bool make(const QString &path)
{
    // An empty error_code converts to false, so success yields true.
    return !PrivateFiles::makeFolders(path);
}

void createFile(const QString &path)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor >= 0)
        ::close(descriptor);
}

int tighten(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // The folder itself may be a link (to another disk, say): the folder it
    // names is what holds the files.
    struct stat status {};
    if (::stat(encoded.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return 0;
    return restrict(encoded, status.st_mode) + tightenEntries(path);
}

void secure(const QString &path)
{
    if (!make(path)) {
        qCCritical(lcSessionStore, "could not create the folder %s", qUtf8Printable(path));
        return;
    }
    if (const int changed = tighten(path); changed > 0)
        qCInfo(lcSessionStore, "made %d item(s) in %s readable by this user only", changed, qUtf8Printable(path));
}

void secureApplicationFolders()
{
    secure(SessionStore::defaultDirectory());
    secure(QFileInfo(PreferenceStore::defaultPath()).absolutePath());
}

} // namespace PrivateFolder
