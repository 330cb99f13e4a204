#pragma once

// GNOME 43's own Wayland stack, headless: gnome-shell --headless --wayland
// --no-x11 on a private session bus (which starts dconf and the
// accessibility bus on demand) and a private system bus, and gsd-media-keys,
// which runs the commands of the custom keyboard shortcuts. Keys are pressed
// through Mutter's RemoteDesktop D-Bus API, as a keyboard would press them.

#include "Portal/PortalFixture.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

class GnomeDesktop {
public:
    static inline const QString shellPath = QStringLiteral("/usr/bin/gnome-shell");
    static inline const QString mediaKeysPath = QStringLiteral("/usr/libexec/gsd-media-keys");
    static inline const QString socketName = QStringLiteral("wayland-ponderly");

    GnomeDesktop() = default;
    GnomeDesktop(const GnomeDesktop &) = delete;
    GnomeDesktop &operator=(const GnomeDesktop &) = delete;
    ~GnomeDesktop() { stop(); }

    // What is missing for the stack, or empty when it can run here.
    static QString missing()
    {
        QStringList absent;
        for (const QString &path : {shellPath, mediaKeysPath})
            if (!QFile::exists(path))
                absent << path;
        return absent.isEmpty() ? QString()
                                : QStringLiteral("GNOME's packages are not installed (scripts/setup): ")
                + absent.join(QStringLiteral(", "));
    }

    void start()
    {
        ASSERT_TRUE(folder.isValid());
        const QString runtime = folder.filePath(QStringLiteral("run"));
        const QString home = folder.filePath(QStringLiteral("home"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(home + QStringLiteral("/.config"));
        environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "GNOME_KEYRING_CONTROL"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("dconf"));

        // The services the session bus starts (dconf among them) live in
        // these folders too, never in the real home.
        systemBus.startBus(environment, false, "system");
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBus.address);
        sessionBus.startBus(environment, true);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus.address);
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(sessionBus.address, QStringLiteral("gnome-test")));
        ASSERT_TRUE(bus->isConnected());

        shell.setProcessEnvironment(environment);
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.setStandardOutputFile(folder.filePath(QStringLiteral("gnome-shell.log")));
        shell.start(shellPath, {QStringLiteral("--headless"), QStringLiteral("--wayland"), QStringLiteral("--no-x11"),
                                QStringLiteral("--wayland-display=") + socketName,
                                QStringLiteral("--virtual-monitor"), QStringLiteral("1024x768")});
        ASSERT_TRUE(shell.waitForStarted(20000));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return QFile::exists(runtime + u'/' + socketName)
                && bus->interface()->isServiceRegistered(QStringLiteral("org.gnome.Mutter.RemoteDesktop")).value();
        }, 120000)) << "gnome-shell listens and offers RemoteDesktop; its log: " << shellLog().toStdString();
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName);

        QProcessEnvironment mediaKeysEnvironment = environment;
        mediaKeysEnvironment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        mediaKeys.setProcessEnvironment(mediaKeysEnvironment);
        mediaKeys.setProcessChannelMode(QProcess::MergedChannels);
        mediaKeys.setStandardOutputFile(folder.filePath(QStringLiteral("gsd-media-keys.log")));
        mediaKeys.start(mediaKeysPath, {});
        ASSERT_TRUE(mediaKeys.waitForStarted(20000));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return bus->interface()->isServiceRegistered(QStringLiteral("org.gnome.SettingsDaemon.MediaKeys")).value();
        }, 60000)) << "gsd-media-keys is on the bus";
    }

    void stop()
    {
        endKeyboard();
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("gnome-test"));
        for (QProcess *process : {&mediaKeys, &shell}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        sessionBus.stop();
        systemBus.stop();
    }

    QString shellLog() const
    {
        QFile log(folder.filePath(QStringLiteral("gnome-shell.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(4000)) : QString();
    }

    // Presses the keys (Linux input event codes) together, then lets go,
    // through a RemoteDesktop session that lives as long as this connection.
    bool press(const QList<uint> &keys)
    {
        const QString rd = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
        if (m_keyboard.isEmpty()) {
            const QDBusMessage created = bus->call(
                QDBusMessage::createMethodCall(rd, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), rd,
                                               QStringLiteral("CreateSession")),
                QDBus::Block, 30000);
            if (created.type() != QDBusMessage::ReplyMessage || created.signature() != QLatin1String("o"))
                return false;
            m_keyboard = created.arguments().first().value<QDBusObjectPath>().path();
            if (!sessionCall(QStringLiteral("Start"), {}))
                return false;
        }
        for (const uint key : keys) {
            if (!sessionCall(QStringLiteral("NotifyKeyboardKeycode"), {key, true}))
                return false;
        }
        for (auto key = keys.crbegin(); key != keys.crend(); ++key) {
            if (!sessionCall(QStringLiteral("NotifyKeyboardKeycode"), {*key, false}))
                return false;
        }
        return true;
    }

    QTemporaryDir folder;
    PortalDesktop systemBus;
    PortalDesktop sessionBus;
    QProcessEnvironment environment;
    QProcess shell;
    QProcess mediaKeys;
    std::unique_ptr<QDBusConnection> bus;

private:
    bool sessionCall(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), m_keyboard,
                                                           QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                                                           method);
        call.setArguments(arguments);
        return bus->call(call, QDBus::Block, 30000).type() == QDBusMessage::ReplyMessage;
    }

    void endKeyboard()
    {
        if (!m_keyboard.isEmpty() && bus)
            sessionCall(QStringLiteral("Stop"), {});
        m_keyboard.clear();
    }

    QString m_keyboard;
};
