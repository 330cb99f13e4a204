/*
 * Registers a program in the user's XDG autostart directory. status() first checks that the
 * executable exists, then reads the entry's main group and compares its Exec with execValue of
 * that executable. setEnabled asks status first and then writes the entry through QSaveFile when
 * enabling or deletes the file when disabling. A second call in the same state therefore changes
 * nothing. Only the one entryPath file is ever read, written or removed.
 */
#include "Support/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

QString runningExecutable()
{
    return QCoreApplication::applicationFilePath();
}

// A path counts only when it names an existing regular file with execute permission; an empty path
// never does.
bool found(const QString &executable)
{
    const QFileInfo info(executable);
    return !executable.isEmpty() && info.isFile() && info.isExecutable();
}

// turnedOff is set by either key that keeps an existing entry from running.
struct Entry {
    QString exec;
    bool turnedOff = false;
};

// Only the keys that decide whether the entry runs, from its main group.
std::optional<Entry> readEntry(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    Entry entry;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Any group header switches groups, and keys count only between "[Desktop Entry]" and the
        // next header, so an Exec in another group is ignored.
        if (line.startsWith(u'[')) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        // Lines without "=" are skipped; the split is at the first "=", so a value may itself
        // contain "=".
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Exec"))
            entry.exec = value;
        else if ((key == QLatin1String("Hidden") && value == QLatin1String("true"))
                 || (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false")))
            entry.turnedOff = true;
    }
    return entry;
}

} // namespace

QString LoginItem::Error::description() const
{
    switch (kind) {
    case Kind::writeFailed:
        return QStringLiteral("Could not add Ponderly to the programs started at login: ") + detail;
    case Kind::removeFailed:
        return QStringLiteral("Could not remove Ponderly from the programs started at login: ") + detail;
    }
    return detail;
}

QString LoginItem::entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/app.ponderly.Ponderly.desktop");
}

QString LoginItem::execValue(const QString &executable)
{
    // Quoting rule first: inside double quotes, " ` $ and \ take a
    // backslash. Then the string rule: every backslash is doubled, and the
    // field-code sign % is doubled.
    QString quoted;
    // Example: /opt/a"b becomes /opt/a\"b here, and the second pass wraps it in quotes and doubles
    // the backslash, giving "/opt/a\\"b"; $HOME likewise ends as "\\$HOME".
    for (const QChar c : executable) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    QString value;
    // This pass also turns newline, tab and carriage return into escape sequences, so the value
    // stays on one line of the file.
    for (const QChar c : u'"' + quoted + u'"') {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'%')
            value += QStringLiteral("%%");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

std::optional<QString> LoginItem::hint(Status status)
{
    if (status == Status::notFound)
        return QStringLiteral("Available once Ponderly is installed.");
    return std::nullopt;
}

LoginItem::Status LoginItem::status()
{
    return status(runningExecutable());
}

std::optional<LoginItem::Error> LoginItem::setEnabled(bool enabled)
{
    return setEnabled(enabled, runningExecutable());
}

LoginItem::Status LoginItem::status(const QString &executable)
{
    if (!found(executable))
        return Status::notFound;
    const std::optional<Entry> entry = readEntry(entryPath());
    // Any Exec that differs from execValue, even another quoting of the same path, counts as not
    // registered.
    if (!entry || entry->turnedOff || entry->exec != execValue(executable))
        return Status::notRegistered;
    return Status::enabled;
}

std::optional<LoginItem::Error> LoginItem::setEnabled(bool enabled, const QString &executable)
{
    const Status current = status(executable);
    if (enabled) {
        if (current == Status::enabled || current == Status::notFound)
            return std::nullopt;
        const QString path = entryPath();
        // The autostart directory may not exist yet; mkpath creates it along with any missing
        // parents.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return Error{Error::Kind::writeFailed, QStringLiteral("cannot create ") + QFileInfo(path).absolutePath()};
        QSaveFile file(path);
        const QByteArray content = QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=Ponderly\nExec=")
                                   + execValue(executable).toUtf8() + QByteArrayLiteral("\nTerminal=false\n");
        // A failed open, short write or failed commit leaves any previous entry untouched, because
        // an uncommitted QSaveFile discards its temporary file.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
            return Error{Error::Kind::writeFailed, file.errorString()};
        return std::nullopt;
    }
    // Only an active entry for this executable is removed; a turned-off entry or one for another
    // program stays.
    if (current != Status::enabled)
        return std::nullopt;
    QFile file(entryPath());
    if (!file.remove())
        return Error{Error::Kind::removeFailed, file.errorString()};
    return std::nullopt;
}
