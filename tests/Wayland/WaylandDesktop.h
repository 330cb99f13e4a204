#pragma once

// What the desktops' own Wayland stacks share when the tests run them
// headless: a folder of their own for the runtime folder and the home, the
// session's environment, the compositor and the processes started beside
// it, the display of the compositor's Xwayland, and pictures of its screen.

#include "support/UIScreenshot.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <initializer_list>

class WaylandDesktop {
public:
    static inline const QString socketName = QStringLiteral("wayland-ponderly");

    WaylandDesktop(const WaylandDesktop &) = delete;
    WaylandDesktop &operator=(const WaylandDesktop &) = delete;
    virtual ~WaylandDesktop() = default;

    // Which of `paths` are not there, in a sentence naming the desktop;
    // empty when the stack can run here.
    static QString missing(const QString &desktop, const QStringList &paths)
    {
        QStringList absent;
        for (const QString &path : paths)
            if (!QFile::exists(path))
                absent << path;
        return absent.isEmpty() ? QString()
                                : desktop + QStringLiteral("'s packages are not installed (scripts/setup): ")
                                      + absent.join(QStringLiteral(", "));
    }

    QString runtimeFolder() const { return folder.filePath(QStringLiteral("run")); }
    QString homeFolder() const { return folder.filePath(QStringLiteral("home")); }

    // The X display (":2") the compositor's Xwayland takes clients on, as
    // the compositor gave it to its Xwayland, or else the X11 socket the
    // compositor itself listens on (a server started on demand). Empty
    // when it has none.
    QString xwaylandDisplay() const
    {
        static const QRegularExpression displayName(QStringLiteral(R"(^:\d+$)"));
        for (const QByteArray &argument : xwaylandArguments())
            if (displayName.match(QString::fromLatin1(argument)).hasMatch())
                return QString::fromLatin1(argument);
        const QString fds = QStringLiteral("/proc/%1/fd").arg(compositor.processId());
        QSet<QString> held;
        for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            if (const QString target = fd.symLinkTarget().section(u'/', -1);
                target.startsWith(QLatin1String("socket:[")))
                held.insert(target.mid(8).chopped(1));
        QFile sockets(QStringLiteral("/proc/net/unix"));
        if (!sockets.open(QIODevice::ReadOnly))
            return {};
        static const QRegularExpression x11Socket(
            QStringLiteral(R"(^\S+: \S+ \S+ \S+ \S+ \S+ (\d+) @?/tmp/\.X11-unix/X(\d+)$)"));
        while (!sockets.atEnd()) {
            const QRegularExpressionMatch match = x11Socket.match(QString::fromLatin1(sockets.readLine()).trimmed());
            if (match.hasMatch() && held.contains(match.captured(1)))
                return u':' + match.captured(2);
        }
        return {};
    }

    // The cookie file the compositor's Xwayland checks clients against;
    // empty while none runs.
    QString xwaylandAuthority() const
    {
        const QList<QByteArray> arguments = xwaylandArguments();
        const qsizetype auth = arguments.indexOf("-auth");
        return auth >= 0 ? QString::fromLocal8Bit(arguments.value(auth + 1)) : QString();
    }

    // The command line of the compositor's Xwayland server; empty while
    // none runs.
    QList<QByteArray> xwaylandArguments() const
    {
        for (const QFileInfo &entry : QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(entry.filePath() + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (comm) state ppid …"
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            if (close < 0 || !line.left(close).endsWith("(Xwayland")
                || line.mid(close + 2).split(' ').value(1).toLongLong() != compositor.processId())
                continue;
            QFile commandLine(entry.filePath() + QStringLiteral("/cmdline"));
            if (commandLine.open(QIODevice::ReadOnly))
                return commandLine.readAll().split('\0');
        }
        return {};
    }

    // Where X11 clients of the session reach its Xwayland.
    void addXwayland(QProcessEnvironment &client) const
    {
        client.insert(QStringLiteral("DISPLAY"), xwaylandDisplay());
        if (const QString authority = xwaylandAuthority(); !authority.isEmpty())
            client.insert(QStringLiteral("XAUTHORITY"), authority);
    }

    virtual QString sessionBusAddress() const = 0;
    // Presses the keys (Linux input event codes) together, then lets go.
    virtual bool press(const QList<int> &keys) = 0;
    // What the compositor shows now; a null image where it would not say.
    virtual QImage screenshot() = 0;

    // The screen once it has stopped changing and, when `before` is given,
    // differs from it in an area at least `change` large (a window, not a
    // clock's tick); a null image when it does not come to that.
    QImage settledScreenshot(const QImage &before = {}, const QSize &change = {1, 1})
    {
        QImage last;
        const bool settled = QTest::qWaitFor(
            [&] {
                const QImage now = screenshot();
                const bool same = !now.isNull() && now == last;
                last = now;
                if (!same || before.isNull())
                    return same;
                const QRect changed = changedArea(before, now, now.rect());
                return changed.width() >= change.width() && changed.height() >= change.height();
            },
            60000);
        return settled ? last : QImage();
    }

    // The same, saved as build/artifacts/ui/<name>.png.
    QImage saveSettledScreenshot(const QString &name, const QImage &before, const QSize &change = {1, 1})
    {
        const QImage settled = settledScreenshot(before, change);
        EXPECT_FALSE(settled.isNull()) << name.toStdString() << ": the screen shows something new and holds still";
        const QString path = QDir(UIScreenshot::directory()).filePath(name + QStringLiteral(".png"));
        EXPECT_TRUE(settled.isNull() || settled.save(path)) << path.toStdString();
        return settled;
    }

    // Where two screens differ within `area`; empty where they do not.
    static QRect changedArea(const QImage &before, const QImage &after, const QRect &area)
    {
        QRect changed;
        if (before.size() != after.size())
            return changed;
        const QRect inside = area & before.rect();
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                if (before.pixel(x, y) != after.pixel(x, y))
                    changed |= QRect(x, y, 1, 1);
        return changed;
    }

    bool isOnBus(const QString &name) const { return isOnBus(sessionBusAddress(), name); }
    static bool isOnBus(const QString &address, const QString &name)
    {
        const QString connection = QStringLiteral("desktop-probe");
        QDBusConnection probe = QDBusConnection::connectToBus(address, connection);
        const bool found = probe.isConnected() && probe.interface()->isServiceRegistered(name).value();
        QDBusConnection::disconnectFromBus(connection);
        return found;
    }

    QTemporaryDir folder;
    QProcessEnvironment environment;
    QProcess compositor;

protected:
    WaylandDesktop() = default;

    // The session's folders and variables: no display of the machine's,
    // everything the desktop and its services write below `folder`.
    void prepareSession(const QString &desktop)
    {
        ASSERT_TRUE(folder.isValid());
        QDir().mkpath(runtimeFolder());
        QFile::setPermissions(runtimeFolder(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(homeFolder() + QStringLiteral("/.config"));
        environment = QProcessEnvironment::systemEnvironment();
        for (const char *name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "GNOME_KEYRING_CONTROL"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
        environment.insert(QStringLiteral("HOME"), homeFolder());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), homeFolder() + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), homeFolder() + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), homeFolder() + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
    }

    // Starts a process of the desktop, its output in `log` below the
    // folder (or nowhere but its errors, when `log` is empty).
    void startProcess(QProcess &process, const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &processEnvironment, const QString &log = {})
    {
        process.setProcessEnvironment(processEnvironment);
        if (log.isEmpty()) {
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.setStandardOutputFile(QProcess::nullDevice());
        } else {
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.setStandardOutputFile(folder.filePath(log));
        }
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForStarted(20000)) << program.toStdString();
    }

    bool compositorListens() const { return QFile::exists(runtimeFolder() + u'/' + socketName); }

    // Ends the processes in the order given.
    static void stopAll(std::initializer_list<QProcess *> processes)
    {
        for (QProcess *process : processes) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
};
